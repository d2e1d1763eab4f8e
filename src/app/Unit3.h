#pragma once
// The Info window: a fixed page of text that explains the tool, shown modally.
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace tramsel::app {

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent = nullptr);

  QPushButton* BitBtn1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label11;
  QLabel* Label12;
  QLabel* Label13;
  QLabel* Label14;
  QLabel* Label15;

  void BitBtn1Click();
  // Shows the window modally: the other windows take no input until it is closed. Centred
  // at its first showing, where it was left at later ones.
  void ShowModal();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CentreOnScreen(const QMargins& frame);

  bool placed_ = false;
};

}  // namespace tramsel::app
