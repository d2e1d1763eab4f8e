#pragma once
// The preview window: it owns the text buffer and shows it.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <string>

#include "core/file_edit.h"
#include "core/text_buffer.h"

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
  // While a batch runs, at most this many, and no more lines than can be seen (VisibleLines).
  static constexpr std::size_t kBatchShownBytes = std::size_t{64} << 10;

  TextBuffer& Buffer() { return buffer_; }
  // The file a user picked in the list: captioned, loaded into the buffer and brought to the
  // front. A file that cannot be loaded leaves the buffer as it was and throws (EFOpenError,
  // EInvalidOperation).
  void ShowFile(const StartFolder& start, const std::string& path);
  // A batch's file as read: a visible window shows the beginning of its text under its path,
  // at once; a hidden one costs nothing. Takes text's loaded head.
  void ShowBatchFile(const std::string& path, EditedText& text);
  // A batch's file as edited: the buffer keeps the beginning of its new text, where the batch
  // kept one. Takes text's head.
  void KeepBatchFile(EditedText& text);
  // Shows the buffer's text if it changed since it was last shown and the window is visible.
  void ShowBufferIfVisible();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // All of the buffer's text that the preview shows, painted at once; or, in a batch, only its
  // beginning as far as the window can show it, painted by the caller.
  enum class Part { Whole, Visible };
  void ShowBuffer(Part part = Part::Whole);
  // The rows of the window's font that the text area shows, the one cut at its bottom included.
  std::size_t WindowRows() const;
  std::size_t VisibleLines() const;
  // A batch's text as the text edit's whole text, the cursor at its start; text's line breaks
  // before noteAt may become line separators.
  void ShowBatchText(QString& text, qsizetype noteAt);
  void LoadFile(const StartFolder& start, const std::string& path);
  void FitOuterSize();
  void Loaded(std::uint64_t revisionBefore);

  TextBuffer buffer_;
  std::uint64_t shownRevision_ = ~std::uint64_t{0};
  bool userEdited_ = false;
  bool showing_ = false;
  // Whether the text shown is all of the buffer's that the preview shows, not a batch's part.
  bool shownWhole_ = true;
  bool outerSized_ = false;
};

}  // namespace tramsel::app
