#include "text_buffer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "errors.h"
#include "file_io.h"
#include "line_breaks.h"
#include "listed_file.h"
#include "safe_write.h"
#include "unique_fd.h"

namespace tramsel {
namespace {

constexpr std::size_t kBreakLength = 2;

// Position of the next CR LF at or after from, or npos.
std::size_t FindBreak(std::string_view text, std::size_t from) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + std::min(from + 1, text.size());
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (lf == nullptr) break;
    p = static_cast<const char*>(lf);
    if (p[-1] == '\r') return static_cast<std::size_t>(p - begin) - 1;
    ++p;
  }
  return std::string_view::npos;
}

// Start of line i, or npos when there is no such line.
std::size_t LineStart(std::string_view text, int i) {
  if (i < 0 || text.empty()) return std::string_view::npos;
  std::size_t start = 0;
  for (; i > 0; --i) {
    const std::size_t br = FindBreak(text, start);
    if (br == std::string_view::npos) return std::string_view::npos;
    start = br + kBreakLength;
  }
  // The empty rest after a final break is no line.
  return start < text.size() ? start : std::string_view::npos;
}

}  // namespace

std::string TextBuffer::TakeSpare(std::size_t capacity) {
  std::string s = std::move(spare_);
  spare_ = std::string();
  // Keep no far larger storage pinned once files get small again.
  constexpr std::size_t kKeepAnyway = std::size_t{16} << 20;
  if (s.capacity() > kKeepAnyway && s.capacity() / 8 > capacity) s = std::string();
  s.clear();
  s.reserve(capacity);
  return s;
}

void TextBuffer::LoadFile(const std::string& path) { LoadFile(StartFolder::Of(path), path); }

void TextBuffer::LoadFile(const StartFolder& start, const std::string& path) {
  loaded_.reset();  // a failed load leaves nothing that a save could write over
  std::optional<FileSlot> slot = start.Locate(path);
  if (!slot) throw EFOpenError(path);
  struct stat st;
  UniqueFd file(OpenRegularFile(*slot, O_RDONLY, st));
  if (!file.valid() || flock(file.get(), LOCK_EX | LOCK_NB) != 0) throw EFOpenError(path);
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  if (size > kCapacity) throw EInvalidOperation();  // normalising never shrinks

  // Lone LF breaks grow the text; reserving twice the size costs address space only.
  std::string next = TakeSpare(std::min(2 * size, kCapacity) + 1);
  BreakNormaliser normaliser(next);
  // Read in pieces that stay in the cache and are normalised at once: no zero-filled buffer
  // and no second copy of the whole file.
  const std::size_t chunkSize = std::clamp<std::size_t>(size + 1, 4096, kReadPiece);
  std::unique_ptr<char[]> chunk(new char[chunkSize]);
  std::size_t read = 0;
  while (true) {
    const ssize_t n = ::read(file.get(), chunk.get(), chunkSize);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFOpenError(path);  // nothing read so far reaches the text
    }
    read += static_cast<std::size_t>(n);
    normaliser.Append(chunk.get(), static_cast<std::size_t>(n));
    if (next.size() > kCapacity) throw EInvalidOperation();
  }
  // A file that grew or shrank while it was read is no longer the one whose status was taken.
  struct stat after;
  if (fstat(file.get(), &after) != 0 || read != size || IdentityOf(after) != IdentityOf(st))
    throw EFOpenError(path);

  if (next != text_ || omitted_ != 0) {
    text_.swap(next);
    omitted_ = 0;
    ++revision_;
  }
  spare_ = std::move(next);
  loaded_ = Loaded{path, IdentityOf(st)};
}

int TextBuffer::LineCount() const {
  if (text_.empty()) return 0;
  int breaks = 0;
  std::size_t last = 0;
  for (std::size_t at = FindBreak(text_, 0); at != std::string::npos;
       at = FindBreak(text_, at + kBreakLength)) {
    ++breaks;
    last = at;
  }
  const bool endsWithBreak = breaks > 0 && last + kBreakLength == text_.size();
  return endsWithBreak ? breaks : breaks + 1;
}

std::string_view TextBuffer::LineAt(int i) const {
  const std::size_t start = LineStart(text_, i);
  if (start == std::string::npos) return {};
  const std::size_t end = std::min(FindBreak(text_, start), text_.size());
  return std::string_view(text_).substr(start, end - start);
}

void TextBuffer::DeleteLine(int i) {
  const std::size_t start = LineStart(text_, i);
  if (start == std::string::npos) return;
  const std::size_t br = FindBreak(text_, start);
  // The last line without a break loses only its characters.
  const std::size_t end = br == std::string::npos ? text_.size() : br + kBreakLength;
  text_.erase(start, end - start);
  ++revision_;
}

void TextBuffer::RemoveEmptyLines() {
  // Deleting an empty line removes a CR LF that follows a break (or starts the text), so no new
  // break forms and every other line stays as it is: the result is the non-empty lines.
  std::size_t write = 0;
  std::size_t start = 0;
  while (start < text_.size()) {
    const std::size_t br = FindBreak(text_, start);
    const std::size_t end = br == std::string::npos ? text_.size() : br + kBreakLength;
    if (br != start) {
      if (write != start) std::memmove(text_.data() + write, text_.data() + start, end - start);
      write += end - start;
    }
    start = end;
  }
  if (write != text_.size()) {
    text_.resize(write);
    ++revision_;
  }
}

void TextBuffer::ReplaceRange(std::size_t offset, std::size_t length,
                              std::string_view replacement) {
  if (text_.compare(offset, length, replacement) == 0) return;
  if (text_.size() - length + replacement.size() > kCapacity) throw EInvalidOperation();
  text_.replace(offset, length, replacement);
  ++revision_;
}

void TextBuffer::RewriteInPlace(const std::function<std::size_t(std::span<char>)>& edit) {
  text_.resize(edit(std::span<char>(text_.data(), text_.size())));
  ++revision_;
}

void TextBuffer::SetText(std::string text) {
  if (text.size() > kCapacity) throw EInvalidOperation();
  if (text != text_ || omitted_ != 0) {
    text_.swap(text);
    omitted_ = 0;
    ++revision_;
  }
  spare_ = std::move(text);  // the old storage serves the next text
}

void TextBuffer::SetHead(std::string head, std::size_t fullSize) {
  const std::size_t omitted = fullSize > head.size() ? fullSize - head.size() : 0;
  loaded_.reset();  // the file was written already; a part must never be saved over it
  if (head == text_ && omitted == omitted_) return;
  text_ = std::move(head);
  omitted_ = omitted;
  ++revision_;
}

void TextBuffer::SaveFile(const std::string& path) const { SaveFile(StartFolder::Of(path), path); }

void TextBuffer::SaveFile(const StartFolder& start, const std::string& path) const {
  if (!loaded_ || loaded_->path != path) throw EFCreateError(path);
  const OpenedFile file = OpenForSave(start, path, loaded_->identity);
  ReplaceFileContent(file.slot.folder.get(), file.slot.name, file.fd.get(), file.st,
                     loaded_->identity, text_, path);
}

}  // namespace tramsel
