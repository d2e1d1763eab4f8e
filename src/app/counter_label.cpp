#include "counter_label.h"

namespace tramsel::app {

namespace {
constexpr qint64 kFrameMs = 16;
}

CounterLabel::CounterLabel(QWidget* parent) : QLabel(QStringLiteral("0"), parent) {}

void CounterLabel::ShowTag() {
  setText(QString::number(tag_));
  adjustSize();
}

void CounterLabel::RepaintThrottled() {
  if (lastPaint_.isValid() && lastPaint_.elapsed() < kFrameMs) return;
  ShowTag();
  repaint();
  if (companion_) {
    companion_->adjustSize();
    companion_->repaint();
  }
  lastPaint_.start();
}

}  // namespace tramsel::app
