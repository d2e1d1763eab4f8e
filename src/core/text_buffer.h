#pragma once
// The one text through which every file is read, edited and written back. It holds bytes:
// line breaks are CR LF after a load; every other byte, NUL included, is kept as read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "line_breaks.h"

namespace tramsel {

class TextBuffer {
 public:
  // Largest text the buffer takes, in bytes.
  static constexpr std::size_t kCapacity = std::size_t{1} << 30;
  // A file is read and normalised in pieces of this many bytes.
  static constexpr std::size_t kReadPiece = 256 * 1024;

  // Reads the whole file under an exclusive lock and normalises its line breaks to CR LF.
  // When the result equals the current text nothing changes. Throws EFOpenError (cannot open,
  // locked elsewhere, read error) or EInvalidOperation (over kCapacity); the text then stays
  // as it was.
  void LoadFile(const std::string& path);

  const std::string& Text() const { return text_; }
  int LineCount() const;
  std::string_view LineAt(int i) const;
  // Removes line i with its break; the last line without a break keeps the break before it.
  void DeleteLine(int i);
  // Same result as deleting every empty line in turn, in one pass.
  void RemoveEmptyLines();
  // Replaces length bytes at offset; requires offset + length <= Text().size().
  void ReplaceRange(std::size_t offset, std::size_t length, std::string_view replacement);
  // Replaces the whole text (the preview's own edits; the replace loops).
  void SetText(std::string text);

  // Writes Text() as the file's whole content. A failure leaves the file's previous bytes as
  // they were. Throws EFCreateError (cannot open for writing, locked elsewhere) or EWriteError.
  void SaveFile(const std::string& path) const;

  // Goes up with every change of the text, so a view knows when to show it again.
  std::uint64_t Revision() const { return revision_; }

  // Lets edit rewrite the text where it lies, sparing a second copy of a big text: edit gets
  // the text's bytes and returns its new length, at most the old one. The text counts as
  // changed. When edit throws, it must not have written.
  void RewriteInPlace(const std::function<std::size_t(std::span<char>)>& edit);

  // An empty string with room for capacity bytes, reusing the storage of an earlier text: a
  // caller that builds a whole new text for SetText fills memory that is already mapped.
  std::string TakeSpare(std::size_t capacity);

 private:
  std::string text_;
  std::string spare_;  // storage of an earlier text, kept for the next one
  std::uint64_t revision_ = 0;
};

}  // namespace tramsel
