#pragma once
// A counter shown as a label: the number lives in Tag, the caption shows it in decimal.
#include <QElapsedTimer>
#include <QLabel>
#include <cstdint>

namespace tramsel::app {

class CounterLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CounterLabel(QWidget* parent = nullptr);

  std::int64_t Tag() const { return tag_; }
  void SetTag(std::int64_t value) { tag_ = value; }
  // Sets the caption to Tag.
  void ShowTag();
  // Sets the caption and paints at once, at most once a frame: a forced repaint costs far
  // more than counting one file. Also shows and paints the companion counter.
  void RepaintThrottled();
  void AddCompanion(CounterLabel* label) { companion_ = label; }
  // The label that names the counter ("Anzahl Dateien:"): a screen reader reads the two as one,
  // "Anzahl Dateien: 12", and hears each new number.
  void SetCaptionLabel(QLabel* caption);

 private:
  std::int64_t tag_ = 0;
  QElapsedTimer lastPaint_;
  CounterLabel* companion_ = nullptr;
  QLabel* caption_ = nullptr;
};

}  // namespace tramsel::app
