// The Info window, the main window's placement and size limits, and the controls' accessible
// names, on the real windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "child_process.h"
#include "forms.h"
#include "shell.h"

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tramsel::app {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that bytes and line ends reach the comparison unchanged. A file that cannot
// be opened gives an empty string, so a missing store shows up in the placement tests as a line
// that is not found.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A QGuiApplication must exist before this is called; the helpers below use the result at once.
QScreen* Screen() { return QGuiApplication::primaryScreen(); }

// Qt's logical DPI leaves the device pixel ratio out, so the product is the density in real
// pixels: 96 at ratio 2 gives 192, and so does 192 at ratio 1. It is rounded because the store
// holds a whole number.
int CurrentPixelsPerInch() {
  return static_cast<int>(
      std::lround(Screen()->logicalDotsPerInch() * Screen()->devicePixelRatio()));
}

// The screen's size in its real pixels.
std::string ScreenSuffix() {
  // size() is in logical pixels: 640x480 at ratio 2 becomes "(1280x960)". The store appends this
  // text to its key names.
  const QSize pixels = Screen()->size() * Screen()->devicePixelRatio();
  return "(" + std::to_string(pixels.width()) + "x" + std::to_string(pixels.height()) + ")";
}

// Takes the size including the frame. A window wider than the screen would get a negative offset,
// so it is held at 0: 669 on a screen 400 wide gives (400 - 669) / 2 = -134, hence 0. The screen's
// own origin is not added, so the result fits a primary screen that starts at 0,0.
QRect Centred(QSize outer) {
  const QRect s = Screen()->geometry();
  return QRect(QPoint(std::max(0, (s.width() - outer.width()) / 2),
                      std::max(0, (s.height() - outer.height()) / 2)),
               outer);
}

// Each test gets fresh windows and its own configuration folder; the error box records.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tramsel_app.XXXXXX").string();
    // mkdtemp fills in the six X in place, which is why the pattern is a writable string and not a
    // literal.
    config_ = mkdtemp(pattern.data());
    // Must be set before a test creates the forms, so that the main window's store lands in the
    // temporary folder.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_));
    // The hook holds a pointer to this fixture, so TearDown has to take it out before the object
    // is gone.
    SetErrorBoxHook([this](const QString& text) { errors_.push_back(text); });
  }
  void TearDown() override {
    // The forms go first: destroying a main window that was shown but not closed writes the store,
    // which still needs the folder, the variable and the error hook.
    DestroyForms();
    SetErrorBoxHook(nullptr);
    qunsetenv("XDG_CONFIG_HOME");
    // With an error code the removal cannot throw, so a failed cleanup does not fail the test.
    std::error_code ec;
    fs::remove_all(config_, ec);
  }

  // The store is named after the test program.
  std::string StorePath() const { return config_ + "/app_tests.INI"; }
  // Replaces the whole store. The section is made of complete lines, each with its line end. The
  // stream is a temporary, so the file is written and closed before the caller goes on to create
  // the forms that read it.
  void WriteStore(const std::string& section) const {
    std::ofstream(StorePath(), std::ios::binary) << "[TForm1]\n" << section;
  }

  // A failing ASSERT leaves only this function: the test is marked as failed but its body goes on.
  void ShowMainWindow() {
    CreateForms();
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  }

  std::string config_;
  std::vector<QString> errors_;
};

// Lets a test look at Form3 while the click that opened it has not yet returned. The main window
// must be shown and active before WhileInfoShown is called.
class InfoWindow : public Windows {
 protected:
  // Opens the Info window by a click on "Info ..." and runs checks inside its modal loop.
  // The checks must close it; a guard closes it otherwise.
  void WhileInfoShown(const std::function<void()>& checks) {
    bool ran = false;
    // Queued before the click, because mouseClick returns only after the modal loop has ended; the
    // checks can run only as an event inside that loop. The function is still on the stack then,
    // so the captured references hold.
    QTimer::singleShot(0, [&] {
      ran = true;
      EXPECT_TRUE(QTest::qWaitForWindowActive(Form3));
      checks();
    });
    // Being local, the guard is cancelled on return and cannot fire into a later test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
      ADD_FAILURE() << "the Info window stayed open";
      Form3->done(0);
    });
    guard.start(5000);
    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    // Without this, a click that opened no modal loop would skip the checks unnoticed.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(Form3->isVisible());
    // The main window is active again.
    EXPECT_TRUE(QTest::qWaitForWindowActive(Form1));
  }
};

TEST_F(InfoWindow, ShowsEveryLabelAtItsPlaceWithItsExactCaption) {
  CreateForms();
  // The loop below gives these their meaning: kWindow is plain 8 point, kBold is bold 8 point,
  // kHeading is bold, underlined 10 point.
  enum Font { kWindow, kHeading, kBold };
  struct Row {
    const char* name;
    int left, top;
    const char* caption;
    Font font;
  };
  // Sorted by place from top to bottom, so the numbers in the names do not run in order: Label6
  // stands below Label9.
  const Row rows[] = {
      {"Label1", 16, 8, "Dieses Tool kann:", kHeading},
      {"Label2", 24, 40,
       "1. Bei allen Dateien eines Verzeichnisses (und aller Unterverzeichnisse) die "
       "Dateierweiterung ändern",
       kWindow},
      {"Label3", 24, 64, "2. in all diesen Dateien eine Textersetzung vornehmen.", kWindow},
      {"Label4", 16, 96, "Tipps:", kHeading},
      {"Label5", 24, 120,
       "1. Grundsätzlich eine Sicherheitskopie der zu ändernden Dateien für alle Fälle  anlegen.",
       kWindow},
      {"Label7", 24, 144,
       "2. In der Liste rechts werden alle Dateien aufgelistet, die von Änderungen betroffen "
       "sind.",
       kWindow},
      {"Label8", 36, 168,
       "Bei zu langen Einträgen kann das gesamte Programmfenster in der Breite vergrößert "
       "werden.",
       kWindow},
      {"Label9", 24, 192,
       "3. Bei Markieren einer Datei in der Liste wird der Beginn der Datei in einem neuen "
       "Fenster angezeigt.",
       kWindow},
      {"Label6", 24, 216,
       "4. Bei Rechtsklick auf eine markierte Datei in der rechten Liste wird diese aus der "
       "Liste entfernt.",
       kWindow},
      {"Label10", 24, 240,
       "5. Beim Textersetzen sollte mit genauer Überlegung vorgegangen werden. ", kWindow},
      {"Label11", 36, 264,
       "Beim Anpassen von Links in HTML-Dateien sollte man z.B. besser nach \".html\" statt nach "
       "\"html\" suchen.",
       kWindow},
      {"Label13", 24, 296, "Programmierung:", kHeading},
      // The credit line: the tool and its version, and the line of this edition.
      {"Label14", 32, 328, "Tramsel " TRAMSEL_VERSION, kBold},
      {"Label15", 152, 328, "Qt-Fassung für Linux", kBold},
      {"Label12", 296, 328, " Version 1.0 fertiggestellt am 22.5.2001", kWindow},
  };
  // The lookup by name finds a missing label; the equal count also rules out one that the table
  // does not list.
  EXPECT_EQ(Form3->findChildren<QLabel*>().size(), static_cast<qsizetype>(std::size(rows)));
  for (const Row& row : rows) {
    const auto* label = Form3->findChild<QLabel*>(QString::fromLatin1(row.name));
    ASSERT_NE(label, nullptr) << row.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(row.caption)) << row.name;
    EXPECT_EQ(label->pos(), QPoint(row.left, row.top)) << row.name;
    EXPECT_EQ(label->font().bold(), row.font != kWindow) << row.name;
    EXPECT_EQ(label->font().underline(), row.font == kHeading) << row.name;
    EXPECT_EQ(label->font().pointSize(), row.font == kHeading ? 10 : 8) << row.name;
    // Whole and inside the window: nothing cut.
    EXPECT_GE(label->width(), label->sizeHint().width()) << row.name;
    // right() is the last column the label covers, so in a window 550 wide it may be at most 549.
    EXPECT_LE(label->geometry().right(), Form3->width() - 1) << row.name;
  }
  const auto* name = Form3->findChild<QLabel*>(QStringLiteral("Label14"));
  const auto* address = Form3->findChild<QLabel*>(QStringLiteral("Label15"));
  const auto* version = Form3->findChild<QLabel*>(QStringLiteral("Label12"));
  EXPECT_EQ(name->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  // Green; on a window too light for (0, 128, 0) to read, the nearest darker shade that does.
  const QColor green = address->palette().color(QPalette::WindowText);
  // Colour components are not negative, so a sum of 0 means that red and blue are both 0.
  EXPECT_EQ(green.red() + green.blue(), 0);
  EXPECT_GE(green.green(), 120);
  EXPECT_LE(green.green(), 128);
  // The credit line and the version share their row without overlapping.
  EXPECT_LT(name->geometry().right(), address->geometry().left());
  EXPECT_LT(address->geometry().right(), version->geometry().left());
}

TEST_F(InfoWindow, IsAFixedWindowWithOneCloseButton) {
  CreateForms();
  EXPECT_EQ(Form3->windowTitle(), QStringLiteral("Info"));
  EXPECT_EQ(Form3->size(), QSize(550, 402));
  // Equal limits are what keeps the user from resizing the window.
  EXPECT_EQ(Form3->minimumSize(), Form3->maximumSize());
  const auto* close = Form3->findChild<QPushButton*>(QStringLiteral("BitBtn1"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Schließen"));
  EXPECT_EQ(close->geometry(), QRect(230, 368, 89, 25));
  EXPECT_FALSE(close->icon().isNull());
  // Enter still closes the window, as TakesAllInputAndClosesOnlyByItsButton shows, because the
  // button has the focus when the window opens.
  EXPECT_FALSE(close->isDefault());
  EXPECT_FALSE(Form3->isVisible());
}

TEST_F(InfoWindow, KeepsTheTitleBarButtonsOfAWindow) {
  CreateForms();
  const Qt::WindowFlags flags = Form3->windowFlags();
  for (const Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                      Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
    EXPECT_TRUE(flags & button) << std::hex << button;
  EXPECT_EQ(Form3->windowType(), Qt::Dialog);
  // What the window asks of the platform once shown.
  Form3->winId();
  // winId() has forced the native window into being; before that windowHandle() would be null for
  // a window never shown.
  EXPECT_TRUE(Form3->windowHandle()->flags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(Form3->windowHandle()->flags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(InfoWindow, TakesAllInputAndClosesOnlyByItsButton) {
  ShowMainWindow();
  // press runs inside the modal loop, and closes says whether Form3 must be hidden right after it.
  struct Case {
    const char* name;
    std::function<void()> press;
    bool closes;
  };
  const Case cases[] = {
      {"Esc", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, false},
      {"Enter", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }, true},
      {"keypad Enter", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter); }, true},
      {"Space", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); }, true},
      {"click", [] { QTest::mouseClick(Form3->BitBtn1, Qt::LeftButton); }, true},
  };
  for (const Case& c : cases) {
    WhileInfoShown([&] {
      EXPECT_TRUE(Form3->isVisible()) << c.name;
      EXPECT_EQ(QApplication::activeModalWidget(), Form3) << c.name;
      EXPECT_EQ(QApplication::focusWidget(), Form3->BitBtn1) << c.name;
      // The main window takes neither clicks nor keys meanwhile.
      Form1->Edit1->setFocus();
      // Asks for the focus within Form1, not the application's. With Edit1 set there, a key that
      // got through would leave an "x" in it. A failure leaves only this lambda, and the guard
      // then closes the window.
      ASSERT_EQ(Form1->focusWidget(), Form1->Edit1);
      // Sent to the native window, not to the widget, so that it takes the path of real input,
      // where a modal window blocks the others. BitBtn1 closes the main window, so a click that
      // got through would show in the visibility check below.
      QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {},
                        Form1->BitBtn1->geometry().center());
      QTest::keyClick(Form1->windowHandle(), Qt::Key_X);
      EXPECT_TRUE(Form1->isVisible()) << c.name;
      EXPECT_TRUE(Form1->Edit1->text().isEmpty()) << c.name;

      c.press();
      EXPECT_EQ(Form3->isVisible(), !c.closes) << c.name;
      // After Esc the window is still open, and without this click the loop would run on until the
      // guard reports a failure.
      if (Form3->isVisible()) QTest::mouseClick(Form3->BitBtn1, Qt::LeftButton);
    });
  }
  // Afterwards the main window takes input again.
  Form1->Edit1->setFocus();
  // The same key sent the same way now arrives, which shows that it was the modal window that held
  // it back before.
  QTest::keyClick(Form1->windowHandle(), Qt::Key_X);
  EXPECT_EQ(Form1->Edit1->text(), QStringLiteral("x"));
}

TEST_F(InfoWindow, OpensCentredFirstAndWhereItWasLeftLater) {
  ShowMainWindow();
  WhileInfoShown([] {
    EXPECT_EQ(Form3->frameGeometry(), Centred(Form3->frameGeometry().size()));
    // Moved off the centre so that the second opening can tell a kept place from centring anew.
    // For a window, move() and pos() both refer to the corner of the frame.
    Form3->move(40, 30);
    Form3->BitBtn1->click();
  });
  WhileInfoShown([] {
    EXPECT_EQ(Form3->pos(), QPoint(40, 30));
    Form3->BitBtn1->click();
  });
}

// Adds nothing to the fixture and only gives the placement tests a suite name of their own.
class Placement : public Windows {};

TEST_F(Placement, FirstRunOpensCentredAtDesignSizeAndStoresOnClose) {
  ShowMainWindow();
  EXPECT_EQ(Form1->frameGeometry(), Centred(QSize(669, 600)));
  Form1->close();

  const QRect r = Centred(QSize(669, 600));
  // The store holds left, top, right and bottom with the right edge one past the last column: left
  // 20 and width 669 give 689, where QRect::right() would give 688. So the edges are added up by
  // hand.
  const std::string rect = std::to_string(r.left()) + "," + std::to_string(r.top()) + "," +
                           std::to_string(r.left() + 669) + "," + std::to_string(r.top() + 600);
  const std::string text = ReadText(StorePath());
  // The leading line end ties each key to the start of a line, so that it cannot match inside a
  // longer one. Only the section heading goes without, since it may open the file.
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

// Each case runs a whole life of the windows against a store written beforehand. The place is
// compared in the normal state, also for the minimized and maximized cases.
TEST_F(Placement, RestoresTheStoredPlaceAndState) {
  const std::string ppi = "PixelsPerInch=" + std::to_string(CurrentPixelsPerInch()) + "\n";
  const std::string otherPpi =
      "PixelsPerInch=" + std::to_string(CurrentPixelsPerInch() + 24) + "\n";
  const QRect centred = Centred(QSize(669, 600));
  struct Case {
    const char* name;
    std::string store;
    QRect outer;
    bool minimized;
  };
  // NormPos 20,10,720,610 means 700x600 at 20,10. The too small one, 20,10,120,900, means 100x890
  // and comes out at the least width and the fixed height, 669x600. A place stored at another
  // density or off every screen is dropped for the centre. The maximized cases return to 401,102,
  // whatever NormPos or the density says.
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
  for (const Case& c : cases) {
    WriteStore(c.store);
    CreateForms();
    Form1->show();
    // Has to be asked before the state is reset below, which would hide the difference.
    EXPECT_EQ(Form1->isMinimized(), c.minimized) << c.name;
    // Restored from the task bar, the window is in its normal state at its place.
    Form1->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(Form1->frameGeometry(), c.outer) << c.name;
    Form1->close();
    // The next case needs new windows, since the stored place is applied to a newly created one.
    DestroyForms();
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Placement, KeepsTheHeightAndAMinimumWidth) {
  ShowMainWindow();
  // resize() takes the size without the frame while the table gives outer sizes, so the difference
  // is subtracted on each call.
  const QSize frame = Form1->frameGeometry().size() - Form1->size();
  struct Case {
    QSize outer;
    QSize expected;
  };
  // The height comes back to 600 from either side; the width is raised to 669 but has no upper
  // limit up to the 2000 tried here. The cases run on one window, each starting from the size the
  // last one left.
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

TEST_F(Placement, TheNextRunOpensWhereTheLastEnded) {
  ShowMainWindow();
  const QSize frame = Form1->frameGeometry().size() - Form1->size();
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
  // Closed while still maximized, so the normal place must come from what was loaded and not from
  // the window's present size.
  Form1->close();
  const std::string text = ReadText(StorePath());
  EXPECT_NE(text.find("\nShowCmd=3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNormPos=15,25,765,625\n"), std::string::npos) << text;
}

TEST_F(Placement, AStoreThatCannotBeWrittenIsReportedAndTheProgramStillEnds) {
  // The configuration folder is a file: the store's folder cannot be made.
  std::ofstream(config_ + "/file") << "x";
  const std::string store = config_ + "/file/app_tests.INI";
  // Replaces the value from SetUp and must come before the window is created.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_ + "/file"));
  ShowMainWindow();

  bool ended = false;
  // Queued because exec() blocks; the click closes the main window from inside the running loop.
  QTimer::singleShot(0, [] { Form1->BitBtn1->click(); });
  // Ends a program that hangs with code 1, so that the test fails instead of waiting forever.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  ended = QApplication::exec() == 0;

  EXPECT_TRUE(ended);
  EXPECT_FALSE(Form1->isVisible());
  // Exactly one report is expected, and the ASSERT also protects the access to the first element
  // below.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0],
            QString::fromStdString("nach " + store + " kann nicht geschrieben werden."));
}

TEST_F(Placement, StoresWhenDestroyedUnlessStoredOnClose) {
  ShowMainWindow();
  DestroyForms();
  EXPECT_TRUE(fs::exists(StorePath()));

  ShowMainWindow();
  Form1->close();
  // With the file gone after the close, a second write on destruction would bring it back and be
  // noticed.
  fs::remove(StorePath());
  DestroyForms();
  EXPECT_FALSE(fs::exists(StorePath()));

  // A window never shown has nothing to store.
  CreateForms();
  DestroyForms();
  EXPECT_FALSE(fs::exists(StorePath()));
}

// Run in a child at another scale: shows the main window, reports where, closes it.
const testing::Scene placementAtThisScale("placement at this scale", [] {
  // The fixture's recorder lives in the parent process, so the scene passes errors on as a fact,
  // which the parent expects to be absent.
  SetErrorBoxHook([](const QString& text) { testing::ReportFact("error", text.toStdString()); });
  CreateForms();
  Form1->show();
  const QRect r = Form1->frameGeometry();
  testing::ReportFact("outer", std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                                   std::to_string(r.width()) + "x" + std::to_string(r.height()));
  Form1->close();
  DestroyForms();
});

// At 200 % the screen has 192 real pixels per inch: the store says so, keeps the screen's
// size in its real pixels, and applies only a placement stored at that scale.
TEST_F(Placement, WritesAndComparesTheRealPixelsPerInch) {
  // This process runs at 100 %: its screen size is the real one.
  const std::string realScreen = ScreenSuffix();
  const std::string stored = "NormPos=20,10,720,610\n";
  struct Case {
    const char* name;
    const char* environment;
    std::string store;
    std::string outer;
  };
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
    // The last child left its store behind; a first run must find no file at all.
    fs::remove(StorePath());
    if (!c.store.empty()) WriteStore(c.store);
    // Qt reads these variables when the application starts, so another scale needs a process of
    // its own. It gets the same configuration folder, which lets this test read the store it
    // writes.
    const testing::ChildRun run =
        testing::RunScene("placement at this scale", {c.environment, "XDG_CONFIG_HOME=" + config_});
    // Checked first, because at() below throws if the scene did not get as far as reporting its
    // place.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.facts.count("error"), 0u) << run.output;
    EXPECT_EQ(run.facts.at("outer"), c.outer);
    const std::string text = ReadText(StorePath());
    EXPECT_NE(text.find("\nPixelsPerInch=192\n"), std::string::npos) << text;
    // The key carries the size this process measured at 100 %, so a child that used its logical
    // size would write another key. The value is the outer place as edges: 20,10 700x600 becomes
    // 20,10,720,610.
    EXPECT_NE(text.find("\nNormPos" + realScreen + "=" +
                        (c.outer == "0,0 669x600" ? "0,0,669,600\n" : "20,10,720,610\n")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nMinMaxPos" + realScreen + "="), std::string::npos) << text;
  }
}

TEST_F(Windows, ControlsAreNamedByTheirCaptionsForScreenReaders) {
  CreateForms();
  struct Row {
    QWidget* window;
    const char* control;
    const char* name;
  };
  const Row rows[] = {
      {Form1, "BitBtn1", "OK"},
      {Form1, "BitBtn2", "Info ..."},
      {Form1, "Button1", "Ändern !"},
      {Form1, "Button2", "Ersetzen !"},
      {Form1, "Button4", "Dateien suchen"},
      {Form1, "CheckBox1", "Leerzeilen entfernen"},
      {Form1, "CheckBox2", "Groß-/Kleinschreibung beachten"},
      {Form1, "GroupBox1", "Datei-Endungen ändern"},
      {Form1, "GroupBox2", "Textersetzung vornehmen"},
      {Form1, "Edit1", "in allen Dateien mit Endung"},
      {Form1, "Edit2", "nach"},
      {Form1, "Edit5", "ersetze"},
      {Form1, "Edit4", "durch"},
      {Form1, "DriveComboBox1", "Hauptverzeichnis auswählen:"},
      {Form1, "DirectoryListBox1", "Hauptverzeichnis auswählen:"},
      {Form2, "BitBtn1", "Schließen"},
      {Form3, "BitBtn1", "Schließen"},
  };
  for (const Row& row : rows) {
    // Searched within the row's own window, since all three forms have a BitBtn1.
    const auto* control = row.window->findChild<QWidget*>(QString::fromLatin1(row.control));
    ASSERT_NE(control, nullptr) << row.control;
    EXPECT_EQ(control->accessibleName(), QString::fromUtf8(row.name))
        << row.window->objectName().toStdString() << "." << row.control;
  }
}

}  // namespace
}  // namespace tramsel::app
