/*
 * Sets a window's title from bytes decoded as a name, with Qt's placeholder escaped by doubling
 * it.
 */
#include "app/title.h"

#include <QString>
#include <QWidget>

#include "app/text_decoding.h"

namespace tramsel::app {

void SetCaption(QWidget* window, std::string_view bytes) {
  QString caption = DisplayName(bytes);
  // "[*][*]" shows as "[*]".
  caption.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  window->setWindowTitle(caption);
}

}  // namespace tramsel::app
