#include "Unit3.h"

#include "glyphs.h"
#include "shell.h"

namespace tramsel::app {

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("Info"));
  setAttribute(Qt::WA_QuitOnClose, false);
  BitBtn1 = new QPushButton(AbortGlyph(), QStringLiteral("Schließen"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(230, 368, 89, 25);
  connect(BitBtn1, &QPushButton::clicked, this, Handler([this] { BitBtn1Click(); }));
}

void TForm3::BitBtn1Click() { close(); }

void TForm3::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  exec();
}

}  // namespace tramsel::app
