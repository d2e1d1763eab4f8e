// The entry: the command line, title, the three windows in order, then the message loop until
// the main window closes.
#include <signal.h>

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <optional>

#include "app/Unit1.h"
#include "app/command_line.h"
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
  using tramsel::app::CommandLine;
  // A save past the file-size limit must fail with an error, not end the program.
  signal(SIGXFSZ, SIG_IGN);
  if (const std::optional<int> status = tramsel::app::AnswerWithoutWindow(argc, argv))
    return *status;
  std::optional<TApplication> application;
  {
    const tramsel::app::DisplayGuard guard;
    application.emplace(argc, argv);
  }
  // QApplication has taken its own options out; the rest is the program's.
  const CommandLine line =
      tramsel::app::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.action == CommandLine::Action::kUsageError) {
    std::fputs(tramsel::app::UsageErrorText(line.error).c_str(), stderr);
    return 2;
  }
  tramsel::app::LoadQtTranslations();
  QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(tramsel::app::kApplicationId)));
  tramsel::app::CreateForms();
  if (line.folder)
    tramsel::app::OpenGivenFolder(*tramsel::app::Form1->DirectoryListBox1, *line.folder);
  tramsel::app::Form1->show();
  const int result = QApplication::exec();
  tramsel::app::DestroyForms();
  return result;
}
