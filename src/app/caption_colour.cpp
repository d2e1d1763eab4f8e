#include "app/caption_colour.h"

#include <QApplication>
#include <QEvent>
#include <cmath>

namespace tramsel::app {

namespace {

constexpr double kReadable = 4.5;
// A colour that had to be derived aims past the minimum: thin anti-aliased strokes show less
// contrast on screen than their colour has.
constexpr double kDerived = 7.0;

double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
  return 0.2126 * Linear(c.redF()) + 0.7152 * Linear(c.greenF()) + 0.0722 * Linear(c.blueF());
}

// Watches its widget's palette: a new desktop palette (a theme switched to dark while the
// program runs) arrives as a palette change.
class CaptionColour : public QObject {
  Q_OBJECT
 public:
  CaptionColour(QWidget* widget, const QColor& designed)
      : QObject(widget), widget_(widget), designed_(designed) {
    widget->installEventFilter(this);
    Apply();
  }

  void SetDesigned(const QColor& designed) {
    designed_ = designed;
    Apply();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::PaletteChange) Apply();
    return false;
  }

 private:
  void Apply() {
    const QPalette theme = QApplication::palette(widget_);
    const QPalette current = widget_->palette();
    // Only the text roles become the widget's own; the rest keeps following the desktop.
    QPalette own;
    own.setResolveMask(0);
    for (const auto& [text, background] : {std::pair{QPalette::WindowText, QPalette::Window},
                                           std::pair{QPalette::Text, QPalette::Base}})
      own.setColor(text, ReadableColour(designed_, current.color(background),
                                        theme.color(QPalette::Active, text)));
    // Setting a palette equal to the current one sends no change, so this settles at once.
    widget_->setPalette(own);
  }

  QWidget* widget_;
  QColor designed_;
};

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableColour(const QColor& designed, const QColor& background, const QColor& themeText) {
  if (ContrastRatio(designed, background) >= kReadable) return designed;
  // The captions are laid out for a light window: there a colour that falls short only needs a
  // shade more. On a dark window the laid-out colour is the wrong way round and gives way.
  const bool darkWindow =
      ContrastRatio(Qt::white, background) > ContrastRatio(Qt::black, background);
  const QColor hsl = designed.toHsl();
  if (darkWindow && hsl.hslSaturation() == 0 && ContrastRatio(themeText, background) >= kReadable)
    return themeText;
  const double target = darkWindow ? kDerived : kReadable;
  for (int l = hsl.lightness(); l >= 0 && l <= 255; l += darkWindow ? 1 : -1) {
    const QColor c = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), l);
    if (ContrastRatio(c, background) >= target) return c;
  }
  return darkWindow ? QColor(Qt::white) : QColor(Qt::black);
}

void SetCaptionColour(QWidget* widget, const QColor& designed) {
  if (auto* existing = widget->findChild<CaptionColour*>(QString(), Qt::FindDirectChildrenOnly))
    existing->SetDesigned(designed);
  else
    new CaptionColour(widget, designed);
}

}  // namespace tramsel::app

#include "caption_colour.moc"
