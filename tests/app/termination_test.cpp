// The end of a session: SIGTERM, SIGINT and SIGHUP end the program as closing the main window
// does, placement stored; a batch first finishes the file in hand.
#include <signal.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app_fixture.h"
#include "child_process.h"

namespace tramsel::app::testing {
namespace {

constexpr int kBatchFiles = 12'000;

// Sends the signal from another thread after a while, as a session manager would.
void SignalLater(int signal, int milliseconds) {
  std::thread([signal, milliseconds] {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    kill(getpid(), signal);
  }).detach();
}

// The main window shown and moved by the user; then, while the program idles, or with the
// Info window open, or in the middle of a replacement batch, the signal comes.
const Scene endedBySignal("ended by a signal", [] {
  SetErrorBoxHook([](const QString& text) { ReportFact("error", text.toStdString()); });
  const std::string when = getenv("TRAMSEL_TEST_WHEN");
  const int signal = std::atoi(getenv("TRAMSEL_TEST_SIGNAL"));
  CreateForms();
  Form1->show();
  if (!QTest::qWaitForWindowExposed(Form1)) ReportFact("error", "not shown");
  Form1->move(33, 44);
  if (when == "idle") {
    SignalLater(signal, 100);
  } else if (when == "info open") {
    QTimer::singleShot(0, [signal] {
      SignalLater(signal, 100);
      Form1->BitBtn2->click();
      ReportFact("info closed", "yes");
    });
  } else if (when == "batch") {
    const std::string folder = getenv("TRAMSEL_TEST_FOLDER");
    Form1->DirectoryListBox1->SetDirectory(folder);
    QTest::keyClicks(Form1->Edit1, "txt");
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    QTest::keyClicks(Form1->Edit5, "alt");
    QTest::keyClicks(Form1->Edit4, "neu");
    QTimer::singleShot(0, [signal] {
      SignalLater(signal, 100);
      QTest::mouseClick(Form1->Button2, Qt::LeftButton);
      ReportFact("left in the list", std::to_string(Form1->ListBox1->Lines()->Size()));
    });
  }
  ReportFact("exit", std::to_string(QApplication::exec()));
  DestroyForms();
});

class TerminationTest : public WindowsTest {
 protected:
  ChildRun Run(const std::string& when, int signal, const std::string& folder = "") {
    ChildRun run = RunScene("ended by a signal",
                            {"XDG_CONFIG_HOME=" + config_, "TRAMSEL_TEST_WHEN=" + when,
                             "TRAMSEL_TEST_SIGNAL=" + std::to_string(signal),
                             "TRAMSEL_TEST_FOLDER=" + folder, "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.facts.count("error"), 0u) << run.output;
    EXPECT_EQ(Fact(run, "exit"), std::to_string(128 + signal)) << run.output;
    return run;
  }
  void ExpectPlacementStored() {
    const std::string text = ReadFile(config_ + "/app_tests.INI");
    EXPECT_NE(text.find("\nNormPos=33,44,702,644\n"), std::string::npos) << text;
  }
};

TEST_F(TerminationTest, ThePlacementIsStored) {
  struct Case {
    const char* when;
    int signal;
  };
  const Case cases[] = {
      {"idle", SIGTERM}, {"idle", SIGINT}, {"idle", SIGHUP}, {"info open", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.when) + ", signal " + std::to_string(c.signal));
    std::filesystem::remove_all(config_);
    const ChildRun run = Run(c.when, c.signal);
    ExpectPlacementStored();
    if (std::string(c.when) == "info open") {
      EXPECT_EQ(Fact(run, "info closed"), "yes");
    }
  }
}

TEST_F(TerminationTest, ABatchEndsOnceTheFileInHandIsWhole) {
  const std::string folder = root_ + "/files";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < kBatchFiles; ++i)
    WriteFile(folder + "/" + std::to_string(i) + ".txt", "alt alt alt\n");
  const ChildRun run = Run("batch", SIGTERM, folder);
  ExpectPlacementStored();
  // The batch stopped early, and every file is either as it was or wholly rewritten (without
  // matching case, the replacement goes in upper case).
  const int left = std::atoi(Fact(run, "left in the list").c_str());
  EXPECT_GT(left, 0) << run.output;
  EXPECT_LT(left, kBatchFiles) << run.output;
  int rewritten = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string text = ReadFile(entry.path());
    if (text == "NEU NEU NEU\r\n")
      ++rewritten;
    else
      EXPECT_EQ(text, "alt alt alt\n") << entry.path();
  }
  EXPECT_EQ(rewritten, kBatchFiles - left);
}

}  // namespace
}  // namespace tramsel::app::testing
