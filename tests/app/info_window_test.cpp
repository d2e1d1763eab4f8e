// The Info window on the real widgets: its labels, its one button, its modal loop and its place.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

// Checks Form3 in two ways: its labels, size and flags right after CreateForms, and its behaviour
// while it is open. For the second, a test shows the main window and hands its checks to
// WhileInfoShown, which queues them, clicks the button that opens Form3 and so has them run inside
// the modal loop. The click returns only when Form3 is closed, so the checks must close it
// themselves. Form1 and Form3 are shared by the fixture and the tests, and Form3 keeps its place
// between two openings.
class InfoWindowTest : public WindowsTest {
 protected:
  // Opens the Info window by a click on "Info ..." and runs checks inside its modal loop.
  // The checks must close it; a guard closes it otherwise.
  void WhileInfoShown(const std::function<void()>& checks) {
    // Set by the queued call; if the click opens no modal loop, it stays false and the skipped
    // checks are reported.
    bool ran = false;
    // Has to be queued before the click, since nothing after the click runs while Form3 is open.
    QTimer::singleShot(0, [&] {
      ran = true;
      EXPECT_TRUE(QTest::qWaitForWindowActive(Form3));
      checks();
    });
    // A local timer, so that returning from here stops it before it can disturb another test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
      ADD_FAILURE() << "the Info window stayed open";
      // Ends the modal loop so that one check gone wrong does not hang the whole test program.
      Form3->done(0);
    });
    guard.start(5000);
    QTest::mouseClick(Form1->BitBtn2, Qt::LeftButton);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(Form3->isVisible());
    // The main window is active again.
    EXPECT_TRUE(QTest::qWaitForWindowActive(Form1));
  }
};

TEST_F(InfoWindowTest, ShowsEveryLabelAtItsPlaceWithItsExactCaption) {
  CreateForms();
  // Headings are bold as well as underlined, which is why the loop expects bold for everything but
  // kWindow.
  enum Font { kWindow, kHeading, kBold };
  struct Row {
    const char* name;
    int left, top;
    const char* caption;
    Font font;
  };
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
  // Counts the labels at any depth, so one that the table does not list fails here.
  EXPECT_EQ(Form3->findChildren<QLabel*>().size(), static_cast<qsizetype>(std::size(rows)));
  for (const Row& row : rows) {
    const auto* label = Form3->findChild<QLabel*>(QString::fromLatin1(row.name));
    // Must stop the test, because the lines after it use the pointer.
    ASSERT_NE(label, nullptr) << row.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(row.caption)) << row.name;
    EXPECT_EQ(label->pos(), QPoint(row.left, row.top)) << row.name;
    EXPECT_EQ(label->font().bold(), row.font != kWindow) << row.name;
    EXPECT_EQ(label->font().underline(), row.font == kHeading) << row.name;
    EXPECT_EQ(label->font().pointSize(), row.font == kHeading ? 10 : 8) << row.name;
    // Whole and inside the window: nothing cut.
    EXPECT_GE(label->width(), label->sizeHint().width()) << row.name;
    // A label at 296 that is 200 wide has its last column at 495; the last one inside the window
    // of 550 is 549.
    EXPECT_LE(label->geometry().right(), Form3->width() - 1) << row.name;
  }
  const auto* name = Form3->findChild<QLabel*>(QStringLiteral("Label14"));
  const auto* address = Form3->findChild<QLabel*>(QStringLiteral("Label15"));
  const auto* version = Form3->findChild<QLabel*>(QStringLiteral("Label12"));
  EXPECT_EQ(name->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  // Green; on a window too light for (0, 128, 0) to read, the nearest darker shade that does.
  const QColor green = address->palette().color(QPalette::WindowText);
  EXPECT_EQ(green.red() + green.blue(), 0);
  EXPECT_GE(green.green(), 120);
  EXPECT_LE(green.green(), 128);
  // The credit line and the version share their row without overlapping.
  EXPECT_LT(name->geometry().right(), address->geometry().left());
  // right() is the last column covered, so labels may touch but not share a column.
  EXPECT_LT(address->geometry().right(), version->geometry().left());
}

TEST_F(InfoWindowTest, IsAFixedWindowWithOneCloseButton) {
  CreateForms();
  EXPECT_EQ(Form3->windowTitle(), QStringLiteral("Info"));
  EXPECT_EQ(Form3->size(), QSize(550, 402));
  EXPECT_EQ(Form3->minimumSize(), Form3->maximumSize());
  const auto* close = Form3->findChild<QPushButton*>(QStringLiteral("BitBtn1"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Schließen"));
  EXPECT_EQ(close->geometry(), QRect(230, 368, 89, 25));
  EXPECT_FALSE(close->icon().isNull());
  // Not the default button, yet Enter works in the open window because the button holds the focus
  // there.
  EXPECT_FALSE(close->isDefault());
  EXPECT_FALSE(Form3->isVisible());
}

TEST_F(InfoWindowTest, KeepsTheTitleBarButtonsOfAWindow) {
  CreateForms();
  const Qt::WindowFlags flags = Form3->windowFlags();
  for (const Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                      Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
    EXPECT_TRUE(flags & button) << std::hex << button;
  // windowType() masks the hints out, so the title bar buttons do not change what kind of window
  // it is.
  EXPECT_EQ(Form3->windowType(), Qt::Dialog);
  // What the window asks of the platform once shown.
  Form3->winId();
  EXPECT_TRUE(Form3->windowHandle()->flags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(Form3->windowHandle()->flags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(InfoWindowTest, TakesAllInputAndClosesOnlyByItsButton) {
  ShowMainWindow();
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
      ASSERT_EQ(Form1->focusWidget(), Form1->Edit1);
      // Goes through the native window, as real input does, so that the modal block applies. If it
      // failed, the click on BitBtn1 would hide the main window and the key would appear in Edit1.
      QTest::mouseClick(Form1->windowHandle(), Qt::LeftButton, {},
                        Form1->BitBtn1->geometry().center());
      QTest::keyClick(Form1->windowHandle(), Qt::Key_X);
      EXPECT_TRUE(Form1->isVisible()) << c.name;
      EXPECT_TRUE(Form1->Edit1->text().isEmpty()) << c.name;

      c.press();
      // The simulated key or click is handled before press() returns, so the result can be read at
      // once.
      EXPECT_EQ(Form3->isVisible(), !c.closes) << c.name;
      // Only the Esc case gets here with the window open; it has to be closed for the loop to end.
      if (Form3->isVisible()) QTest::mouseClick(Form3->BitBtn1, Qt::LeftButton);
    });
  }
  // Afterwards the main window takes input again.
  Form1->Edit1->setFocus();
  // Proof that the key sent this way does reach Edit1 once Form3 is closed, so the empty field
  // before was no accident.
  QTest::keyClick(Form1->windowHandle(), Qt::Key_X);
  EXPECT_EQ(Form1->Edit1->text(), QStringLiteral("x"));
}

TEST_F(InfoWindowTest, OpensCentredFirstAndWhereItWasLeftLater) {
  ShowMainWindow();
  WhileInfoShown([] {
    EXPECT_EQ(Form3->frameGeometry(), CentredOnScreen(Form3->frameGeometry().size()));
    // A place away from the centre, so that the second opening shows whether it was kept.
    Form3->move(40, 30);
    Form3->BitBtn1->click();
  });
  WhileInfoShown([] {
    EXPECT_EQ(Form3->pos(), QPoint(40, 30));
    Form3->BitBtn1->click();
  });
}

}  // namespace
}  // namespace tramsel::app::testing
