// Captions under a light and a dark desktop palette: laid-out colours kept where they read,
// every text readable, measured from the pixels on screen.
#include <QGroupBox>
#include <QStyleOption>
#include <map>

#include "app/caption_colour.h"
#include "app_fixture.h"

namespace tramsel::app::testing {
namespace {

// KDE's Breeze Dark colours.
QPalette DarkPalette() {
  QPalette p;
  const std::map<QPalette::ColorRole, QColor> roles = {
      {QPalette::Window, QColor(0x31, 0x36, 0x3b)},
      {QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc)},
      {QPalette::Base, QColor(0x23, 0x26, 0x29)},
      {QPalette::AlternateBase, QColor(0x2b, 0x2e, 0x31)},
      {QPalette::Text, QColor(0xfc, 0xfc, 0xfc)},
      {QPalette::Button, QColor(0x31, 0x36, 0x3b)},
      {QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc)},
      {QPalette::Highlight, QColor(0x3d, 0xae, 0xe9)},
      {QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc)},
      {QPalette::Light, QColor(0x40, 0x46, 0x4c)},
      {QPalette::Midlight, QColor(0x36, 0x3b, 0x40)},
      {QPalette::Mid, QColor(0x24, 0x27, 0x2a)},
      {QPalette::Dark, QColor(0x1b, 0x1d, 0x20)},
      {QPalette::Shadow, QColor(0x0f, 0x10, 0x11)},
      {QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3b)},
      {QPalette::ToolTipText, QColor(0xfc, 0xfc, 0xfc)},
      {QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1)}};
  for (const auto& [role, colour] : roles) p.setColor(role, colour);
  return p;
}

// Where a widget draws its text: labels, edits and buttons inside their frame, check boxes
// beside the box, group boxes in their title.
QRect TextArea(QWidget* w) {
  if (auto* box = qobject_cast<QCheckBox*>(w)) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return w->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
  }
  if (auto* group = qobject_cast<QGroupBox*>(w)) {
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.textAlignment = group->alignment();
    return w->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                      group);
  }
  if (qobject_cast<QLabel*>(w)) return w->rect();
  return w->rect().adjusted(3, 3, -3, -3);
}

// The contrast a reader sees: the strongest text pixel against the area's most common colour
// (its background). Zero where fewer than a handful of pixels stand out at all.
double MeasuredContrast(const QImage& shot, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y)];
  QRgb background = 0;
  int most = 0;
  for (const auto& [rgb, n] : counts)
    if (n > most) std::tie(background, most) = std::tie(rgb, n);
  double best = 0;
  int strokes = 0;
  for (const auto& [rgb, n] : counts) {
    const double c = ContrastRatio(QColor(rgb), QColor(background));
    best = std::max(best, c);
    if (c >= 3) strokes += n;
  }
  return strokes >= 8 ? best : 0;
}

enum class When { kLight, kDarkAtStart, kDarkWhileRunning };

const char* NameOf(When when) {
  switch (when) {
    case When::kLight:
      return "Light";
    case When::kDarkAtStart:
      return "DarkAtStart";
    case When::kDarkWhileRunning:
      return "DarkWhileRunning";
  }
  return "Unknown";
}

void PrintTo(When when, std::ostream* out) { *out << NameOf(when); }

class PaletteTest : public ::testing::TestWithParam<When> {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (temp_.Path() + "/config").c_str(), 1);
    SetErrorBoxHook([](const QString&) {});
    saved_ = QApplication::palette();
    if (GetParam() == When::kDarkAtStart) QApplication::setPalette(DarkPalette());
    CreateForms();
    if (GetParam() == When::kDarkWhileRunning) {
      // The desktop switches to a dark theme while the windows are on screen.
      Form1->show();
      Form3->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(Form3));
      QApplication::setPalette(DarkPalette());
      QCoreApplication::processEvents();  // the change reaches the widgets as posted events
    }
  }
  void TearDown() override {
    DestroyForms();
    QApplication::setPalette(saved_);
    SetErrorBoxHook(nullptr);
  }
  TempDir temp_;
  QPalette saved_;
};

TEST_P(PaletteTest, EveryCaptionReadsAtLeast4_5To1) {
  for (QLineEdit* edit : {Form1->Edit1, Form1->Edit2, Form1->Edit4, Form1->Edit5})
    edit->setText(QStringLiteral("Abc"));
  for (QWidget* window : std::initializer_list<QWidget*>{Form1, Form3}) {
    const QImage shot = window->grab().toImage();
    const double scale = shot.devicePixelRatio();
    int measured = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      const bool hasText =
          (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty()) ||
          qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w) ||
          qobject_cast<QLineEdit*>(w);
      // Disabled commands are drawn faint on purpose.
      if (!hasText || !w->isVisibleTo(window) || !w->isEnabled()) continue;
      const QRect area = TextArea(w).translated(w->mapTo(window, QPoint(0, 0)));
      const QRect pixels(area.topLeft() * scale, area.size() * scale);
      EXPECT_GE(MeasuredContrast(shot, pixels & shot.rect()), 4.5)
          << window->objectName().toStdString() << "." << w->objectName().toStdString();
      ++measured;
    }
    EXPECT_GE(measured, window == Form1 ? 21 : 16);
  }
}

TEST_P(PaletteTest, TheLaidOutColoursStayWhereTheWindowIsLight) {
  const bool light = GetParam() == When::kLight;
  const struct {
    QWidget* widget;
    QPalette::ColorRole role;
    QColor designed;
  } rows[] = {{Form1->GroupBox1, QPalette::WindowText, QColor(0, 0, 128)},
              {Form1->GroupBox2, QPalette::WindowText, QColor(0, 0, 128)},
              {Form1->Label5, QPalette::WindowText, Qt::black},
              {Form1->CheckBox2, QPalette::WindowText, Qt::black},
              {Form1->Edit1, QPalette::Text, Qt::black},
              {Form3->Label14, QPalette::WindowText, QColor(0, 0, 128)}};
  for (const auto& row : rows) {
    const QColor shown = row.widget->palette().color(row.role);
    EXPECT_EQ(shown == row.designed, light) << row.widget->objectName().toStdString();
    if (!light && row.designed != Qt::black) {  // the hue of a coloured caption stays
      EXPECT_EQ(shown.hslHue(), row.designed.hslHue()) << row.widget->objectName().toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Palettes, PaletteTest,
                         ::testing::Values(When::kLight, When::kDarkAtStart,
                                           When::kDarkWhileRunning),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

TEST(ReadableColourTest, KeepsWhatReadsAndDerivesTheRest) {
  const QColor navy(0, 0, 128);
  const QColor green(0, 128, 0);
  const QColor white(Qt::white);
  const QColor black(Qt::black);
  const QColor breezeDark(0x31, 0x36, 0x3b);
  const struct {
    QColor designed, background, theme;
    double atLeast;
    QColor exactly;  // invalid: any colour of the designed hue that reaches atLeast
  } rows[] = {
      {navy, QColor(0xef, 0xef, 0xef), black, 4.5, navy},    // light window: as laid out
      {green, QColor(0xef, 0xef, 0xef), black, 4.5, {}},     // 4.47:1 there: a shade darker
      {black, breezeDark, white, 4.5, white},                // dark window: the theme's text
      {black, breezeDark, QColor(0x40, 0x40, 0x40), 7, {}},  // the theme's text unreadable too
      {navy, breezeDark, white, 7, {}},                      // navy turns a light blue
      {navy, QColor(0x22, 0x20, 0x20), white, 7, {}},        // a window a little darker than navy
      {green, black, white, 7, {}},
      {navy, navy, white, 7, {}},                         // the background's own colour
      {navy, QColor(0x77, 0x77, 0x77), white, 4.5, {}},   // mid grey: 4.7:1 at most
      {white, QColor(0xf0, 0xf0, 0xf0), black, 4.5, {}},  // a light caption on a light window
  };
  for (const auto& row : rows) {
    const QColor c = ReadableColour(row.designed, row.background, row.theme);
    const std::string what =
        row.designed.name().toStdString() + " on " + row.background.name().toStdString();
    EXPECT_GE(ContrastRatio(c, row.background), row.atLeast) << what;
    if (row.exactly.isValid()) {
      EXPECT_EQ(c, row.exactly) << what;
    } else if (row.designed.hslSaturation() > 0 && c != white && c != black) {
      EXPECT_EQ(c.hslHue(), row.designed.hslHue()) << what;
    }
  }
  // A shade darker is no more than it takes: the laid-out look stays.
  const QColor shade = ReadableColour(green, QColor(0xef, 0xef, 0xef), black);
  EXPECT_GE(shade.green(), 124);
}

}  // namespace
}  // namespace tramsel::app::testing
