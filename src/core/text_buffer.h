#pragma once
// The one text through which every file is read, edited and written back. It holds bytes:
// line breaks are CR LF after a load; every other byte, NUL included, is kept as read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/file_identity.h"
#include "core/line_breaks.h"
#include "core/start_folder.h"

namespace tramsel {

class TextBuffer {
 public:
  // Largest text the buffer takes, in bytes.
  static constexpr std::size_t kCapacity = std::size_t{1} << 30;
  // A file is read and normalised in pieces of this many bytes.
  static constexpr std::size_t kReadPiece = 256 * 1024;

  // Reads the whole file under an exclusive lock and normalises its line breaks to CR LF.
  // path lies below start and is reached from it without following folder links; only a
  // regular file is read. When the result equals the current text nothing changes. Throws
  // EFOpenError (cannot open, locked elsewhere, no regular file, a link of another user, read
  // error) or EInvalidOperation (over kCapacity); the text then stays as it was.
  void LoadFile(const StartFolder& start, const std::string& path);
  // A file named directly: its own folder is the start.
  void LoadFile(const std::string& path);

  const std::string& Text() const { return text_; }
  // The length of the whole text, of which Text() may hold only the beginning (SetHead).
  std::size_t FullSize() const { return text_.size() + omitted_; }
  // Replaces the whole text (the replace loops on a whole text).
  void SetText(std::string text);
  // Holds only the beginning of a text of fullSize bytes that went straight into a file: what
  // the preview shows of it. Nothing can be saved from it.
  void SetHead(std::string head, std::size_t fullSize);

  // Writes Text() as the whole content of the file that the last LoadFile read from path,
  // reached as the load reached it (ReplaceFileContent). Throws EFChangedError, with nothing
  // written, where the path no longer names that file unchanged (same device, inode, size and
  // modification time); EFCreateError (no such load, cannot open for writing, locked
  // elsewhere) or EWriteError. A failure leaves the file's previous bytes.
  void SaveFile(const StartFolder& start, const std::string& path) const;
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
  std::size_t omitted_ = 0;  // bytes of the whole text after the part held
  std::string spare_;        // storage of an earlier text, kept for the next one
  std::uint64_t revision_ = 0;
  struct Loaded {
    std::string path;
    FileIdentity identity;
  };
  std::optional<Loaded> loaded_;  // the file the text was last loaded from
};

}  // namespace tramsel
