/*
 * Turns a failure message into display text and hands it to the installed hook or, without one, to
 * a modal box; ShowError then returns only once the box is closed.
 */
#include "app/error_box.h"

#include <QMessageBox>
#include <QWidget>

#include "app/text_decoding.h"
#include "app/title.h"

namespace tramsel::app {

namespace {
ErrorBoxHook& Hook() {
  static ErrorBoxHook hook;
  return hook;
}
}  // namespace

QString ErrorBoxText(std::string_view message) {
  QString text = DisplayName(message);
  // "Datei fehlt" ends in 0x65 and gains a dot, "Halt!" ends in 0x21 and does not. The cast keeps
  // UTF-8 bytes from 0x80 up from comparing as negative.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > 0x2E)
    text += QLatin1Char('.');
  return text;
}

void SetErrorBoxHook(ErrorBoxHook hook) { Hook() = std::move(hook); }

void ShowError(std::string_view message) {
  const QString text = ErrorBoxText(message);
  if (Hook()) {
    Hook()(text);
    return;
  }
  // A widget still grabbing the mouse would keep clicks from reaching the box.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), text,
                  QMessageBox::Ok);
  // A path may hold "<b>" or "&amp;": shown as typed, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace tramsel::app
