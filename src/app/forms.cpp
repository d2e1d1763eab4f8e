/*
 * Creates the program's three windows together, destroys them in reverse order, and holds the
 * global pointers through which they are reached.
 */
#include "app/forms.h"

#include <QApplication>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/accessibility.h"
#include "app/desktop.h"
#include "app/title.h"

namespace tramsel::app {

TForm1* Form1 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;

void CreateForms() {
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
  AnnounceWindowsAsFrames();
  Form1 = new TForm1;
  Form2 = new TForm2;
  Form3 = new TForm3;
  for (QWidget* window : std::initializer_list<QWidget*>{Form1, Form2, Form3})
    NameControlsByCaption(window);
}

void DestroyForms() {
  delete Form3;
  delete Form2;
  delete Form1;
  // The pointers keep their old addresses while the destructors run and are cleared only here;
  // deleting null does nothing, so a second call has no effect.
  Form1 = nullptr;
  Form2 = nullptr;
  Form3 = nullptr;
}

}  // namespace tramsel::app
