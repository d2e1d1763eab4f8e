// The entry: title, the three windows in order, then the message loop until the main window
// closes.
#include <QApplication>

#include "Unit1.h"
#include "forms.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  tramsel::app::CreateForms();
  tramsel::app::Form1->show();
  const int result = QApplication::exec();
  tramsel::app::DestroyForms();
  return result;
}
