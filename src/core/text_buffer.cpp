#include "core/text_buffer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "core/errors.h"
#include "core/file_identity.h"
#include "core/line_breaks.h"
#include "core/unique_fd.h"

namespace tramsel {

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
}

void TextBuffer::SetHead(std::string head, std::size_t fullSize) {
  const std::size_t omitted = fullSize > head.size() ? fullSize - head.size() : 0;
  if (head == text_ && omitted == omitted_) return;
  text_ = std::move(head);
  omitted_ = omitted;
  ++revision_;
}

}  // namespace tramsel
