#pragma once
// The preview window: it owns the text buffer and shows it.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <string>

#include "text_buffer.h"

namespace tramsel::app {

class TForm2 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);

  QPlainTextEdit* strings;
  QPushButton* BitBtn1;

  void BitBtn1Click();

  // The preview shows at most this many bytes of the beginning of the text.
  static constexpr std::size_t kShownBytes = std::size_t{2} << 20;

  TextBuffer& Buffer() { return buffer_; }
  // Loads a file into the buffer; a visible window shows the loaded text at once, a hidden
  // one costs nothing.
  void LoadFile(const StartFolder& start, const std::string& path);
  // The same for a file that a batch streamed: the buffer takes the beginning of its text as
  // loaded, of fullSize bytes in all.
  void ShowLoaded(std::string head, std::size_t fullSize);
  // Shows the buffer's text if it changed since it was last shown and the window is visible.
  void ShowBufferIfVisible();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowBuffer();
  void FitOuterSize();
  void Loaded(std::uint64_t revisionBefore);

  TextBuffer buffer_;
  std::uint64_t shownRevision_ = ~std::uint64_t{0};
  bool userEdited_ = false;
  bool showing_ = false;
  bool outerSized_ = false;
};

}  // namespace tramsel::app
