// The main window and the Info window on a real X server under a window manager (Openbox,
// which frames a window with 1, 1, 20 and 5 pixels), and under a Wayland compositor: the outer
// rectangle is what is stored and applied.
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "child_process.h"

namespace tramsel::app::testing {
namespace {

std::string Rect(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

// The outer rectangle as the platform reports it now.
std::string Outer(const QWidget* w) { return Rect(w->windowHandle()->frameGeometry()); }

// Waits until the window manager has framed the window and answered every placement.
void Settle(QWidget* w) {
  if (!QTest::qWaitForWindowExposed(w)) ReportFact("error", "not shown");
  QRect last;
  for (int still = 0, i = 0; still < 3 && i < 50; ++i) {
    QTest::qWait(100);
    const QRect now = w->windowHandle()->frameGeometry();
    still = now == last ? still + 1 : 0;
    last = now;
  }
}

// One run of the program: shown, optionally dragged by its title bar (a real drag, done by the
// window manager) and the Info window opened, then closed by the user.
const Scene mainWindowOnADesktop("main window on a desktop", [] {
  SetErrorBoxHook([](const QString& text) { ReportFact("error", text.toStdString()); });
  CreateForms();
  Form1->show();
  Settle(Form1);
  ReportFact("outer", Outer(Form1));
  ReportFact("list width", std::to_string(Form1->ListBox1->width()));
  if (const char* drag = getenv("TRAMSEL_TEST_DRAG")) {
    const QRect frame = Form1->windowHandle()->frameGeometry();
    const int dx = std::atoi(drag), dy = std::atoi(std::strchr(drag, ',') + 1);
    const QString x = QString::number(frame.x() + 200), y = QString::number(frame.y() + 8);
    QProcess xdotool;
    // Openbox starts a move only after the pointer has travelled a few pixels with the button
    // down; each step takes it a moment.
    const QString pause = QStringLiteral("0.2");
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"),
                                              x,
                                              y,
                                              QStringLiteral("sleep"),
                                              pause,
                                              QStringLiteral("mousedown"),
                                              QStringLiteral("1"),
                                              QStringLiteral("sleep"),
                                              pause,
                                              QStringLiteral("mousemove_relative"),
                                              QStringLiteral("--"),
                                              QString::number(dx / 2),
                                              QString::number(dy / 2),
                                              QStringLiteral("sleep"),
                                              pause,
                                              QStringLiteral("mousemove_relative"),
                                              QStringLiteral("--"),
                                              QString::number(dx - dx / 2),
                                              QString::number(dy - dy / 2),
                                              QStringLiteral("sleep"),
                                              pause,
                                              QStringLiteral("mouseup"),
                                              QStringLiteral("1")});
    while (xdotool.state() != QProcess::NotRunning) QTest::qWait(20);
    Settle(Form1);
    ReportFact("dragged", Outer(Form1));
  }
  if (getenv("TRAMSEL_TEST_INFO")) {
    QTimer::singleShot(0, [] {
      Settle(Form3);
      ReportFact("info", Outer(Form3));
      Form3->BitBtn1->click();
    });
    Form1->BitBtn2->click();
  }
  Form1->close();
  DestroyForms();
});

QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  while (process.state() != QProcess::NotRunning) QTest::qWait(10);
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The windows that a task bar lists, by their titles: every managed window that the window
// manager lists, unless it asks to be left out or stands for another window (a transient).
std::string TaskBarEntries() {
  const QString list =
      Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
  std::string entries;
  for (const QString& id : list.section(QLatin1Char('#'), 1).split(QLatin1Char(','))) {
    const QString props =
        Run(QStringLiteral("xprop"),
            {QStringLiteral("-id"), id.trimmed(), QStringLiteral("WM_NAME"),
             QStringLiteral("WM_TRANSIENT_FOR"), QStringLiteral("_NET_WM_STATE")});
    if (props.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR")) ||
        props.contains(QLatin1String("WM_TRANSIENT_FOR(WINDOW)")))
      continue;
    entries += props.section(QLatin1Char('"'), 1, 1).toStdString() + ";";
  }
  return entries;
}

// The main window, the preview and the Info window all shown: which of them does a task bar
// list?
const Scene taskBar("task bar", [] {
  SetErrorBoxHook([](const QString& text) { ReportFact("error", text.toStdString()); });
  const std::string root = TempFolder();
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  WriteFile(root + "/files/a.txt", "a");
  CreateForms();
  Form1->show();
  Settle(Form1);
  Form1->DirectoryListBox1->SetDirectory(root + "/files");
  QTest::keyClicks(Form1->Edit1, "txt");
  QTest::mouseClick(Form1->Button4, Qt::LeftButton);
  const QRect row = Form1->ListBox1->visualRect(Form1->ListBox1->model()->index(0, 0));
  QTest::mouseClick(Form1->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
  Settle(Form2);
  ReportFact("preview shown", Form2->isVisible() ? "yes" : "no");
  QTimer::singleShot(0, [] {
    Settle(Form3);
    ReportFact("entries", TaskBarEntries());
    Form3->BitBtn1->click();
  });
  Form1->BitBtn2->click();
  // Shown again after being hidden, the preview still keeps out.
  QTest::mouseClick(Form2->BitBtn1, Qt::LeftButton);
  QTest::mouseClick(Form1->ListBox1->viewport(), Qt::LeftButton, {}, row.center());
  Settle(Form2);
  ReportFact("entries again", TaskBarEntries());
  Form1->close();
  DestroyForms();
  std::filesystem::remove_all(root);
});

class WindowManagerTest : public WindowsTest {
 protected:
  std::string StorePath() const { return config_ + "/app_tests.INI"; }
  void WriteStore(const std::string& keys) const {
    std::filesystem::create_directories(config_);
    std::ofstream(StorePath(), std::ios::binary) << "[TForm1]\n" << keys;
  }
  ChildRun Run(const std::vector<std::string>& launcher, const std::string& screen,
               std::vector<std::string> environment = {}) const {
    environment.push_back("XDG_CONFIG_HOME=" + config_);
    environment.push_back("TRAMSEL_TEST_SCREEN=" + screen);
    ChildRun run = RunScene("main window on a desktop", environment, launcher);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.facts.count("error"), 0u) << run.output;
    return run;
  }
  void ExpectStored(const std::vector<std::string>& lines) const {
    const std::string text = ReadFile(StorePath());
    for (const std::string& line : lines)
      EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
  }
};

TEST_F(WindowManagerTest, TheOuterRectangleIsStoredAndAppliedUnderAWindowManager) {
  const std::string placed = "PixelsPerInch=96\nNormPos=200,150,900,750\n";
  struct Case {
    const char* name;
    std::string screen;
    std::string store;  // empty: the first start
    std::string outer;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"first start",
       "1024x768",
       "",
       "177,84 669x600",
       {"ShowCmd=1", "NormPos(1024x768)=177,84,846,684", "NormPos=177,84,846,684"}},
      {"stored place",
       "1024x768",
       placed,
       "200,150 700x600",
       {"ShowCmd=1", "NormPos=200,150,900,750"}},
      {"maximized",
       "1024x768",
       "ShowCmd=3\n" + placed,
       "401,102 669x600",
       {"ShowCmd=3", "NormPos=200,150,900,750"}},
      // The title bar stays on the screen: centred on a screen as high as the window, and
      // where the stored place is above the screen's top.
      {"first start on 800 x 600", "800x600", "", "65,0 669x600", {"NormPos=65,0,734,600"}},
      {"stored above the screen",
       "800x600",
       "PixelsPerInch=96\nNormPos=50,-300,750,300\n",
       "50,0 700x600",
       {"NormPos=50,0,750,600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(StorePath());
    if (!c.store.empty()) WriteStore(c.store);
    // The same place run after run: nothing creeps.
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      const ChildRun r = Run(UnderWindowManager(), c.screen);
      EXPECT_EQ(Fact(r, "outer"), c.outer) << r.output;
      // The list follows the outer width.
      EXPECT_EQ(Fact(r, "list width"),
                std::to_string(std::stoi(c.outer.substr(c.outer.find(' ') + 1)) - 380));
      ExpectStored(c.stored);
    }
  }
}

TEST_F(WindowManagerTest, TheFirstDragOfTheTitleBarMovesTheWindowAsDragged) {
  WriteStore("PixelsPerInch=96\nNormPos=200,150,900,750\n");
  const ChildRun run = Run(UnderWindowManager(), "1024x768", {"TRAMSEL_TEST_DRAG=60,40"});
  EXPECT_EQ(Fact(run, "outer"), "200,150 700x600") << run.output;
  // Openbox moves the window once the pointer has left its drag threshold, so it follows the
  // pointer most of the way: down and to the right, at its size, nowhere else.
  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(Fact(run, "dragged").c_str(), "%d,%d %dx%d", &left, &top, &width, &height),
            4)
      << run.output;
  EXPECT_GT(left, 200 + 30);
  EXPECT_GT(top, 150 + 10);
  EXPECT_EQ(width, 700);
  EXPECT_EQ(height, 600);
  ExpectStored({"ShowCmd=1", "NormPos=" + std::to_string(left) + "," + std::to_string(top) + "," +
                                 std::to_string(left + 700) + "," + std::to_string(top + 600)});
}

TEST_F(WindowManagerTest, TheInfoWindowIsCentredByItsFrame) {
  const ChildRun run = Run(UnderWindowManager(), "1024x768", {"TRAMSEL_TEST_INFO=1"});
  // 550 x 402 with the frame of a dialog, which Openbox draws without the bottom grip:
  // 552 x 423.
  EXPECT_EQ(Fact(run, "info"), "236,172 552x423") << run.output;
}

TEST_F(WindowManagerTest, OnlyTheMainWindowHasATaskBarEntry) {
  const ChildRun run = RunScene("task bar", {}, UnderWindowManager());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.facts.count("error"), 0u) << run.output;
  ASSERT_EQ(Fact(run, "preview shown"), "yes") << run.output;
  const std::string main = "Tool zum Umbennen und Ersetzen in Unterverzeichnissen;";
  EXPECT_EQ(Fact(run, "entries"), main) << run.output;
  EXPECT_EQ(Fact(run, "entries again"), main) << run.output;
}

// Under Wayland the window's place is unknown: what the session cannot know stays as stored,
// and the size does not grow.
TEST_F(WindowManagerTest, UnderWaylandTheStoreStaysAsItWas) {
  const std::string store =
      "PixelsPerInch=96\nShowCmd=1\nNormPos(1024x768)=200,150,900,750\nNormPos=30,40,730,640\n";
  WriteStore(store);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const ChildRun r = Run(UnderWayland(), "1024x768");
    EXPECT_EQ(Fact(r, "outer").substr(Fact(r, "outer").find(' ') + 1), "700x600") << r.output;
    ExpectStored({"ShowCmd=1", "NormPos(1024x768)=200,150,900,750", "NormPos=30,40,730,640"});
  }
}

}  // namespace
}  // namespace tramsel::app::testing
