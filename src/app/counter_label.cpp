#include "app/counter_label.h"

namespace tramsel::app {

namespace {
constexpr qint64 kFrameMs = 16;
}

CounterLabel::CounterLabel(QWidget* parent) : QLabel(QStringLiteral("0"), parent) {}

void CounterLabel::SetCaptionLabel(QLabel* caption) {
  caption_ = caption;
  caption->setBuddy(this);
  ShowTag();
}

void CounterLabel::ShowTag() {
  setText(QString::number(tag_));
  if (caption_) {
    // Setting the name tells the screen reader of the change.
    const QString name = caption_->text() + QLatin1Char(' ') + text();
    if (accessibleName() != name) setAccessibleName(name);
  }
  // Laying the label out again costs more than counting; it only ever needs to grow.
  if (sizeHint().width() > width()) adjustSize();
}

void CounterLabel::RepaintThrottled() {
  if (lastPaint_.isValid() && lastPaint_.elapsed() < kFrameMs) return;
  ShowTag();
  repaint();
  if (companion_) {
    companion_->ShowTag();
    companion_->repaint();
  }
  lastPaint_.start();
}

}  // namespace tramsel::app
