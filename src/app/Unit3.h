#pragma once
// The Info window.
#include <QDialog>
#include <QPushButton>

namespace tramsel::app {

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent = nullptr);

  QPushButton* BitBtn1;

  void BitBtn1Click();
  // Shows the window modally: the other windows take no input until it is closed.
  void ShowModal();
};

}  // namespace tramsel::app
