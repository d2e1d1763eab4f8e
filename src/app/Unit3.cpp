#include "app/Unit3.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>

#include "app/Unit1.h"
#include "app/caption_colour.h"
#include "app/dispatch.h"
#include "app/forms.h"
#include "app/glyphs.h"
#include "app/task_bar.h"
#include "app/window_frame.h"

namespace tramsel::app {

namespace {

enum class Look { kWindow, kHeading, kCreditName, kCreditAddress };

QLabel* MakeLabel(QWidget* window, const char* name, int left, int top, const QString& caption,
                  Look look) {
  auto* label = new QLabel(window);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setText(caption);
  QFont font = window->font();
  QColor colour;
  switch (look) {
    case Look::kWindow:
      break;
    case Look::kHeading:
      font.setPointSize(10);
      font.setBold(true);
      font.setUnderline(true);
      break;
    case Look::kCreditName:
      font.setBold(true);
      colour = QColor(0, 0, 128);
      break;
    case Look::kCreditAddress:
      font.setBold(true);
      colour = QColor(0, 128, 0);
      break;
  }
  label->setFont(font);
  if (colour.isValid()) SetCaptionColour(label, colour);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// The page is laid out for a narrow 8-point font; where the platform's default font runs
// wider, its letters are narrowed just enough that every line stays whole inside the window.
void FitLabelsToWindow(QWidget* window, const QList<QLabel*>& labels) {
  constexpr int kRightMargin = 8;
  for (const int stretch : {100, 95, 90, 87, 85, 82, 80, 77, 75}) {
    bool fits = true;
    for (QLabel* label : labels) {
      QFont font = label->font();
      font.setStretch(stretch);
      label->setFont(font);
      label->adjustSize();
      fits = fits && label->geometry().right() < window->width() - kRightMargin;
    }
    if (fits) return;
  }
}

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("Info"));
  // The platform's default buttons, which a dialog would not get. The window keeps its size;
  // whether the maximise button then takes effect is the window manager's decision.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_QuitOnClose, false);
  setFont(QFont(QStringLiteral("Sans Serif"), 8));
  setFixedSize(550, 402);

  BitBtn1 = new QPushButton(AbortGlyph(), QStringLiteral("Schließen"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(230, 368, 89, 25);
  // Neither the default nor the cancel button: Enter and Space press it only as the focused
  // button, which it always is.
  BitBtn1->setAutoDefault(true);
  BitBtn1->setDefault(false);
  BitBtn1->setFocus();

  const auto heading = Look::kHeading;
  const auto plain = Look::kWindow;
  // clang-format off
  Label1 = MakeLabel(this, "Label1", 16, 8, QStringLiteral("Dieses Tool kann:"), heading);
  Label2 = MakeLabel(this, "Label2", 24, 40, QStringLiteral("1. Bei allen Dateien eines Verzeichnisses (und aller Unterverzeichnisse) die Dateierweiterung ändern"), plain);
  Label3 = MakeLabel(this, "Label3", 24, 64, QStringLiteral("2. in all diesen Dateien eine Textersetzung vornehmen."), plain);
  Label4 = MakeLabel(this, "Label4", 16, 96, QStringLiteral("Tipps:"), heading);
  Label5 = MakeLabel(this, "Label5", 24, 120, QStringLiteral("1. Grundsätzlich eine Sicherheitskopie der zu ändernden Dateien für alle Fälle  anlegen."), plain);
  Label7 = MakeLabel(this, "Label7", 24, 144, QStringLiteral("2. In der Liste rechts werden alle Dateien aufgelistet, die von Änderungen betroffen sind."), plain);
  Label8 = MakeLabel(this, "Label8", 36, 168, QStringLiteral("Bei zu langen Einträgen kann das gesamte Programmfenster in der Breite vergrößert werden."), plain);
  Label9 = MakeLabel(this, "Label9", 24, 192, QStringLiteral("3. Bei Markieren einer Datei in der Liste wird der Beginn der Datei in einem neuen Fenster angezeigt."), plain);
  Label6 = MakeLabel(this, "Label6", 24, 216, QStringLiteral("4. Bei Rechtsklick auf eine markierte Datei in der rechten Liste wird diese aus der Liste entfernt."), plain);
  Label10 = MakeLabel(this, "Label10", 24, 240, QStringLiteral("5. Beim Textersetzen sollte mit genauer Überlegung vorgegangen werden. "), plain);
  Label11 = MakeLabel(this, "Label11", 36, 264, QStringLiteral("Beim Anpassen von Links in HTML-Dateien sollte man z.B. besser nach \".html\" statt nach \"html\" suchen."), plain);
  Label13 = MakeLabel(this, "Label13", 24, 296, QStringLiteral("Programmierung:"), heading);
  Label14 = MakeLabel(this, "Label14", 32, 328, QStringLiteral("Tramsel " TRAMSEL_VERSION), Look::kCreditName);
  Label15 = MakeLabel(this, "Label15", 152, 328, QStringLiteral("Qt-Fassung für Linux"), Look::kCreditAddress);
  Label12 = MakeLabel(this, "Label12", 296, 328, QStringLiteral(" Version 1.0 fertiggestellt am 22.5.2001"), plain);
  // clang-format on
  FitLabelsToWindow(this, findChildren<QLabel*>());

  connect(BitBtn1, &QPushButton::clicked, this, Handler([this] { BitBtn1Click(); }));
}

void TForm3::BitBtn1Click() { close(); }

void TForm3::ShowModal() {
  QWidget* active = QApplication::activeWindow();
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  setWindowModality(Qt::ApplicationModal);
  BitBtn1->setFocus();
  exec();
  if (active && active != this && active->isVisible()) active->activateWindow();
}

void TForm3::keyPressEvent(QKeyEvent* event) {
  // A dialog closes on Esc by default; this window has no cancel button.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm3::showEvent(QShowEvent* event) {
  KeepOffTaskBar(this, Form1);
  // Sent before the window appears. Later showings keep the place where it was left.
  if (!placed_) {
    placed_ = true;
    // The window manager frames this window only once it is shown; until then its frame is
    // taken to be that of the window it opens from, and corrected once known.
    QMargins frame = FrameMargins(this);
    if (const QWidget* active = QApplication::activeWindow(); frame.isNull() && active)
      frame = FrameMargins(active);
    CentreOnScreen(frame);
    new OnFirstExposure(this, [this] { CentreOnScreen(FrameMargins(this)); });
  }
  QDialog::showEvent(event);
}

void TForm3::CentreOnScreen(const QMargins& frame) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->geometry() : QRect();
  const QSize outer = size().grownBy(frame);
  if (PositionsUnknown()) return;
  const QPoint topLeft(area.left() + std::max(0, (area.width() - outer.width()) / 2),
                       area.top() + std::max(0, (area.height() - outer.height()) / 2));
  setGeometry(QRect(topLeft, outer).marginsRemoved(frame));
}

}  // namespace tramsel::app
