// The main window's placement and size limits, kept between runs in the placement store.
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "child_process.h"

namespace tramsel::app::testing {
namespace {

namespace fs = std::filesystem;

QScreen* Screen() { return QGuiApplication::primaryScreen(); }

// Scaling by font DPI raises the first factor and scaling by a scale factor raises the second, so
// 192 x 1 and 96 x 2 both give 192.
int CurrentPixelsPerInch() {
  return static_cast<int>(
      std::lround(Screen()->logicalDotsPerInch() * Screen()->devicePixelRatio()));
}

// The screen's size in its real pixels.
std::string ScreenSuffix() {
  // Qt's screen size is in logical pixels and shrinks as the scale factor grows; multiplying by
  // the ratio gives the same suffix at 100 % and at scale factor 2.
  const QSize pixels = Screen()->size() * Screen()->devicePixelRatio();
  return "(" + std::to_string(pixels.width()) + "x" + std::to_string(pixels.height()) + ")";
}

class PlacementTest : public WindowsTest {
 protected:
  // WriteStore opens a file stream, which makes no folders, so the folder has to exist before a
  // test writes a store.
  void SetUp() override { fs::create_directory(config_); }

  // The store is named after the test program.
  std::string StorePath() const { return config_ + "/app_tests.INI"; }
  // Replaces the whole store, so keys left by an earlier run are gone. The section header is added
  // here; callers pass complete lines, each with its newline.
  void WriteStore(const std::string& section) const {
    std::ofstream(StorePath(), std::ios::binary) << "[TForm1]\n" << section;
  }
};

TEST_F(PlacementTest, FirstRunOpensCentredAtDesignSizeAndStoresOnClose) {
  ShowMainWindow();
  EXPECT_EQ(Form1->frameGeometry(), CentredOnScreen(QSize(669, 600)));
  Form1->close();

  const QRect r = CentredOnScreen(QSize(669, 600));
  // The store holds left, top, right, bottom, with right = left + width. QRect::right() is one
  // less, so the edges are added up by hand.
  const std::string rect = std::to_string(r.left()) + "," + std::to_string(r.top()) + "," +
                           std::to_string(r.left() + 669) + "," + std::to_string(r.top() + 600);
  const std::string text = ReadFile(StorePath());
  // The newline in front ties a key to the start of its line, and the "=" tells the plain NormPos
  // from the one with the screen suffix.
  const std::vector<std::string> lines = {
      "[TForm1]\n",
      "\nFormVersion=0\n",
      "\nFlags=0\n",
      "\nShowCmd=1\n",
      "\nPixelsPerInch=" + std::to_string(CurrentPixelsPerInch()) + "\n",
      "\nMinMaxPos" + ScreenSuffix() + "=-1,-1,401,102\n",
      "\nMinMaxPos=-1,-1,401,102\n",
      "\nNormPos" + ScreenSuffix() + "=" + rect + "\n",
      "\nNormPos=" + rect + "\n",
      "\nVisible=1\n"};
  for (const std::string& line : lines)
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PlacementTest, RestoresTheStoredPlaceAndState) {
  const std::string ppi = "PixelsPerInch=" + std::to_string(CurrentPixelsPerInch()) + "\n";
  // Adding 24 gives a value that differs from the current one on whatever screen the tests run.
  const std::string otherPpi =
      "PixelsPerInch=" + std::to_string(CurrentPixelsPerInch() + 24) + "\n";
  const QRect centred = CentredOnScreen(QSize(669, 600));
  // The store gives edges but outer gives position and size: NormPos=20,10,720,610 becomes
  // QRect(20, 10, 700, 600).
  struct Case {
    const char* name;
    std::string store;
    QRect outer;
    bool minimized;
  };
  // In "too small and too high" the stored size is 100x890: the width rises to 669 and the height
  // falls to 600, while the position is kept. Another pixels-per-inch value discards NormPos but
  // not ShowCmd=3, so both maximized cases expect the same rectangle.
  const Case cases[] = {
      {"stored place and width", ppi + "NormPos=20,10,720,610\n", QRect(20, 10, 700, 600), false},
      {"sized key first",
       ppi + "NormPos=20,10,720,610\nNormPos" + ScreenSuffix() + "=30,5,730,605\n",
       QRect(30, 5, 700, 600), false},
      {"too small and too high", ppi + "NormPos=20,10,120,900\n", QRect(20, 10, 669, 600), false},
      {"other pixels per inch", otherPpi + "NormPos=20,10,720,610\n", centred, false},
      {"off every screen", ppi + "NormPos=-5000,-5000,-4000,-4400\n", centred, false},
      {"maximized", ppi + "ShowCmd=3\nNormPos=20,10,720,610\n", QRect(401, 102, 669, 600), false},
      {"maximized at other pixels per inch", otherPpi + "ShowCmd=3\n", QRect(401, 102, 669, 600),
       false},
      {"minimized", ppi + "ShowCmd=2\nNormPos=20,10,720,610\n", QRect(20, 10, 700, 600), true},
  };
  // The store must be written before the forms are created, and the forms must be gone before the
  // next round, because closing writes the store again.
  for (const Case& c : cases) {
    WriteStore(c.store);
    CreateForms();
    Form1->show();
    // Has to be checked before the state is reset below, which ends the minimized state.
    EXPECT_EQ(Form1->isMinimized(), c.minimized) << c.name;
    // Restored from the task bar, the window is in its normal state at its place.
    Form1->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(Form1->frameGeometry(), c.outer) << c.name;
    Form1->close();
    DestroyForms();
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PlacementTest, KeepsTheHeightAndAMinimumWidth) {
  ShowMainWindow();
  // resize() takes the size without the frame, while the cases give outer sizes, so the frame's
  // share is subtracted before each call.
  const QSize frame = Form1->frameGeometry().size() - Form1->size();
  struct Case {
    QSize outer;
    QSize expected;
  };
  // Any height comes back to 600. A width of 300 rises to 669, but 2000 stays: the width has a
  // lower limit and none is expected above it here.
  const Case cases[] = {
      {{900, 600}, {900, 600}}, {{900, 800}, {900, 600}},   {{900, 300}, {900, 600}},
      {{300, 600}, {669, 600}}, {{2000, 600}, {2000, 600}},
  };
  for (const Case& c : cases) {
    Form1->resize(c.outer - frame);
    EXPECT_EQ(Form1->frameGeometry().size(), c.expected)
        << c.outer.width() << "x" << c.outer.height();
  }
}

TEST_F(PlacementTest, TheNextRunOpensWhereTheLastEnded) {
  ShowMainWindow();
  const QSize frame = Form1->frameGeometry().size() - Form1->size();
  // move() places the outer frame but resize() sets the inner size, so only the size needs the
  // frame taken off.
  Form1->move(15, 25);
  Form1->resize(QSize(750, 600) - frame);
  Form1->close();
  DestroyForms();

  ShowMainWindow();
  EXPECT_EQ(Form1->frameGeometry(), QRect(15, 25, 750, 600));
  Form1->close();
  DestroyForms();

  // A maximized window stays maximized and keeps its normal place for later.
  WriteStore("ShowCmd=3\nNormPos=15,25,765,625\n");
  ShowMainWindow();
  Form1->close();
  const std::string text = ReadFile(StorePath());
  EXPECT_NE(text.find("\nShowCmd=3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNormPos=15,25,765,625\n"), std::string::npos) << text;
}

TEST_F(PlacementTest, AStoreThatCannotBeWrittenIsReportedAndTheProgramStillEnds) {
  // The configuration folder is a file: the store's folder cannot be made.
  std::ofstream(config_ + "/file") << "x";
  const std::string store = config_ + "/file/app_tests.INI";
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_ + "/file"));
  ShowMainWindow();

  bool ended = false;
  // A zero timer fires once the event loop runs, so the click happens inside exec() and can end
  // it.
  QTimer::singleShot(0, [] { Form1->BitBtn1->click(); });
  // If the click does not end the loop, this ends it after five seconds with code 1, and the test
  // fails instead of hanging.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  ended = QApplication::exec() == 0;

  EXPECT_TRUE(ended);
  EXPECT_FALSE(Form1->isVisible());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0],
            QString::fromStdString("nach " + store + " kann nicht geschrieben werden."));
}

TEST_F(PlacementTest, StoresWhenDestroyedUnlessStoredOnClose) {
  ShowMainWindow();
  DestroyForms();
  EXPECT_TRUE(fs::exists(StorePath()));

  ShowMainWindow();
  Form1->close();
  // With the file removed after the close, a second write on destruction would show by bringing it
  // back.
  fs::remove(StorePath());
  DestroyForms();
  EXPECT_FALSE(fs::exists(StorePath()));

  // A window never shown has nothing to store.
  CreateForms();
  DestroyForms();
  EXPECT_FALSE(fs::exists(StorePath()));
}

// Run in a child at another scale: shows the main window, reports where, closes it.
const Scene placementAtThisScale("placement at this scale", [] {
  // An error text becomes a fact, which the parent process checks for by counting "error".
  SetErrorBoxHook([](const QString& text) { ReportFact("error", text.toStdString()); });
  CreateForms();
  Form1->show();
  const QRect r = Form1->frameGeometry();
  // The parent compares this text literally with its expected "x,y WxH", so both must keep the
  // same format.
  ReportFact("outer", std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                          std::to_string(r.width()) + "x" + std::to_string(r.height()));
  // Closing writes the store that the parent reads once this process has ended.
  Form1->close();
  DestroyForms();
});

// At 200 % the screen has 192 real pixels per inch: the store says so, keeps the screen's
// size in its real pixels, and applies only a placement stored at that scale.
TEST_F(PlacementTest, WritesAndComparesTheRealPixelsPerInch) {
  // This process runs at 100 %: its screen size is the real one.
  const std::string realScreen = ScreenSuffix();
  const std::string stored = "NormPos=20,10,720,610\n";
  struct Case {
    const char* name;
    const char* environment;
    std::string store;
    std::string outer;
  };
  // Stored coordinates are not converted between scales: 20,10,720,610 stored at 192 opens at
  // 20,10 with 700x600, and the same line stored at 96 is ignored.
  const Case cases[] = {
      // At 200 % the screen is smaller than the window: centred is the top left corner.
      {"scale factor 2, first run", "QT_SCALE_FACTOR=2", "", "0,0 669x600"},
      {"font DPI 192, first run", "QT_FONT_DPI=192", "", "0,0 669x600"},
      {"scale factor 2, stored at 100 %", "QT_SCALE_FACTOR=2", "PixelsPerInch=96\n" + stored,
       "0,0 669x600"},
      {"scale factor 2, stored at 200 %", "QT_SCALE_FACTOR=2", "PixelsPerInch=192\n" + stored,
       "20,10 700x600"},
      {"font DPI 192, stored at 200 %", "QT_FONT_DPI=192", "PixelsPerInch=192\n" + stored,
       "20,10 700x600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous child left a store behind. A first run needs no file at all, and WriteStore
    // would create one with a header even for an empty text, hence the condition below.
    fs::remove(StorePath());
    if (!c.store.empty()) WriteStore(c.store);
    // Qt takes its scale from the environment when the application starts, so each scale needs its
    // own process. The configuration folder is passed along so that both processes use the same
    // store.
    const ChildRun run =
        RunScene("placement at this scale", {c.environment, "XDG_CONFIG_HOME=" + config_});
    // Stops here on a failed child, since at("outer") would throw if the fact was never reported.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.facts.count("error"), 0u) << run.output;
    EXPECT_EQ(run.facts.at("outer"), c.outer);
    const std::string text = ReadFile(StorePath());
    EXPECT_NE(text.find("\nPixelsPerInch=192\n"), std::string::npos) << text;
    // The expected edges follow from the outer rectangle: 0,0 669x600 is stored as 0,0,669,600.
    // The suffix is the one computed in this process at 100 %.
    EXPECT_NE(text.find("\nNormPos" + realScreen + "=" +
                        (c.outer == "0,0 669x600" ? "0,0,669,600\n" : "20,10,720,610\n")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nMinMaxPos" + realScreen + "="), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tramsel::app::testing
