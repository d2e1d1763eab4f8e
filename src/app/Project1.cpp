// The entry: title, the three windows in order, then the message loop until the main window
// closes.
#include <signal.h>

#include <QApplication>
#include <QIcon>

#include "app/Unit1.h"
#include "app/desktop.h"
#include "app/dispatch.h"
#include "app/forms.h"

namespace {

// Every handler is connected through Dispatch; this only guards what might still slip past.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    bool handled = false;
    tramsel::app::Dispatch([&] { handled = QApplication::notify(receiver, event); });
    return handled;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  // A save past the file-size limit must fail with an error, not end the program.
  signal(SIGXFSZ, SIG_IGN);
  TApplication application(argc, argv);
  tramsel::app::LoadQtTranslations();
  QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(tramsel::app::kApplicationId)));
  tramsel::app::CreateForms();
  tramsel::app::Form1->show();
  const int result = QApplication::exec();
  tramsel::app::DestroyForms();
  return result;
}
