#pragma once
// The text that the preview window shows: a file loaded whole, or the first bytes of the text that
// the batch streamed into a file. It holds bytes: line breaks are CR LF after a load; every other
// byte, NUL included, is kept as read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/start_folder.h"
#include "core/text_limits.h"

namespace tramsel {

class TextBuffer {
 public:
  // Reads the whole file under an exclusive lock and normalises its line breaks to CR LF, as the
  // batch reads a file (OpenForReading, StreamEdits): path lies below start and is reached from
  // it without following folder links, only a regular file is read, and its access time stays
  // as it was where the file allows. When the result equals the current text nothing changes.
  // Throws EFOpenError (cannot open, locked elsewhere, no regular file, a link of another user,
  // read error, a file that changed while it was read) or EInvalidOperation (over kTextCapacity);
  // the text then stays as it was.
  void LoadFile(const StartFolder& start, const std::string& path);
  // A file named directly: its own folder is the start.
  void LoadFile(const std::string& path);

  const std::string& Text() const { return text_; }
  // The length of the whole text, of which Text() may hold only the beginning (SetHead).
  std::size_t FullSize() const { return text_.size() + omitted_; }
  // Holds only the beginning of a text of fullSize bytes that went straight into a file: what
  // the preview shows of it.
  void SetHead(std::string head, std::size_t fullSize);

  // Goes up with every change of the text, so a view knows when to show it again.
  std::uint64_t Revision() const { return revision_; }

 private:
  // An empty string with room for capacity bytes, reusing the storage of an earlier text: a
  // load fills memory that is already mapped.
  std::string TakeSpare(std::size_t capacity);

  std::string text_;
  std::size_t omitted_ = 0;  // bytes of the whole text after the part held
  std::string spare_;        // storage of an earlier text, kept for the next one
  std::uint64_t revision_ = 0;
};

}  // namespace tramsel
