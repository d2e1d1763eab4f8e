#include "text_buffer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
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

namespace tramsel {
namespace {

// Closes on every way out.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports whether the kernel took the data (NFS reports late errors here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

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

// Page faults of fresh memory dominate the cost of big texts on a VM; huge pages take 512 times
// fewer of them.
void ReserveLarge(std::string& s, std::size_t capacity) {
  s.reserve(capacity);
  constexpr std::size_t kHugeFrom = std::size_t{8} << 20;
  if (s.capacity() < kHugeFrom) return;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(s.data());
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + s.capacity()) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The path whose directory entry names the opened file: a symbolic link is followed, so that
// replacing the entry leaves the link a link. Empty when it cannot be made sure.
std::string EntryOf(const std::string& path, const struct stat& opened) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  std::string entry = path;
  if (S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    if (!resolved || stat(resolved.get(), &st) != 0) return {};
    entry = resolved.get();
  }
  if (st.st_dev != opened.st_dev || st.st_ino != opened.st_ino) return {};
  return entry;
}

enum class Outcome { kDone, kNotPossible };

// Writes text to a new file beside the original and renames it over the original, as sed -i
// does: a failure at any point leaves the original untouched. kNotPossible when the folder takes
// no new file or the owner cannot be kept; the caller then writes in place.
Outcome ReplaceByRename(const std::string& path, const struct stat& original,
                        std::string_view text) {
  const std::string entry = EntryOf(path, original);
  if (entry.empty()) return Outcome::kNotPossible;
  std::string temp = FolderOf(entry) + "/.tramsel-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600: nobody reads it half-written
  if (fd < 0) return Outcome::kNotPossible;
  FileHandle file(fd);
  struct stat created;
  const bool ownerKept =
      fstat(fd, &created) == 0 &&
      ((created.st_uid == original.st_uid && created.st_gid == original.st_gid) ||
       fchown(fd, original.st_uid, original.st_gid) == 0);
  if (!ownerKept) {
    unlink(temp.c_str());
    return Outcome::kNotPossible;
  }
  if (!WriteAll(fd, text)) {
    unlink(temp.c_str());
    throw EWriteError();
  }
  // Only now: writing clears the set-id bits.
  if (fchmod(fd, original.st_mode & 07777) != 0) {
    unlink(temp.c_str());
    return Outcome::kNotPossible;
  }
  if (!file.Close()) {
    unlink(temp.c_str());
    throw EWriteError();
  }
  if (rename(temp.c_str(), entry.c_str()) != 0) {
    unlink(temp.c_str());
    throw EFCreateError(path);
  }
  return Outcome::kDone;
}

// Writes at or past the file-size limit fail, even inside the file's present length.
bool WithinSizeLimit(off_t size) {
  struct rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         static_cast<rlim_t>(size) <= limit.rlim_cur;
}

bool FreeSpaceFor(int fd, off_t growth) {
  if (growth <= 0) return true;
  struct statvfs fs;
  return fstatvfs(fd, &fs) == 0 &&
         static_cast<std::uint64_t>(growth) < std::uint64_t{fs.f_bavail} * fs.f_frsize;
}

// For files with several names, or in folders that take no new file. The space is reserved
// before the first byte is overwritten, so a full disk or the file-size limit refuses the save
// while the old bytes are still whole. The residual risk is an I/O error in the middle of the
// write, and file systems that cannot reserve (no fallocate: free space is only checked) or
// that copy on write.
void WriteInPlace(int fd, const struct stat& original, std::string_view text) {
  const auto oldSize = original.st_size;
  const auto newSize = static_cast<off_t>(text.size());
  if (!S_ISREG(original.st_mode)) {
    if (!WriteAll(fd, text)) throw EWriteError();
    return;
  }
  if (!WithinSizeLimit(newSize)) throw EWriteError();
  if (newSize > 0 && fallocate(fd, 0, 0, newSize) != 0) {
    const int error = errno;
    // A refused reservation may have left the file partly longer; the old bytes are whole.
    const bool restored = newSize <= oldSize || ftruncate(fd, oldSize) == 0;
    if (error != EOPNOTSUPP || !restored || !FreeSpaceFor(fd, newSize - oldSize)) {
      throw EWriteError();
    }
  }
  if (!WriteAll(fd, text)) throw EWriteError();
  if (newSize < oldSize && ftruncate(fd, newSize) != 0) throw EWriteError();
  // Writing clears the set-id bits; the owner may set them again.
  fchmod(fd, original.st_mode & 07777);
}

// A new file: there are no old bytes to keep, but a failed save must not leave a cut file.
void CreateFile(const std::string& path, std::string_view text) {
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (file.get() < 0 || flock(file.get(), LOCK_EX | LOCK_NB) != 0) throw EFCreateError(path);
  if (!WriteAll(file.get(), text) || !file.Close()) {
    unlink(path.c_str());
    throw EWriteError();
  }
}

}  // namespace

std::string TextBuffer::TakeSpare(std::size_t capacity) {
  std::string s = std::move(spare_);
  spare_ = std::string();
  // Keep no far larger storage pinned once files get small again.
  constexpr std::size_t kKeepAnyway = std::size_t{16} << 20;
  if (s.capacity() > kKeepAnyway && s.capacity() / 8 > capacity) s = std::string();
  s.clear();
  ReserveLarge(s, capacity);
  return s;
}

void TextBuffer::LoadFile(const std::string& path) {
  // O_NONBLOCK: a FIFO without a writer must not hang the load.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0 || flock(file.get(), LOCK_EX | LOCK_NB) != 0) throw EFOpenError(path);
  struct stat st;
  if (fstat(file.get(), &st) != 0) throw EFOpenError(path);
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  if (size > kCapacity) throw EInvalidOperation();  // normalising never shrinks

  // Lone LF breaks grow the text; reserving twice the size costs address space only.
  std::string next = TakeSpare(std::min(2 * size, kCapacity) + 1);
  BreakNormaliser normaliser(next);
  // Read in pieces that stay in the cache and are normalised at once: no zero-filled buffer
  // and no second copy of the whole file.
  const std::size_t chunkSize = std::clamp<std::size_t>(size + 1, 4096, kReadPiece);
  std::unique_ptr<char[]> chunk(new char[chunkSize]);
  while (true) {
    const ssize_t n = ::read(file.get(), chunk.get(), chunkSize);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFOpenError(path);  // nothing read so far reaches the text
    }
    normaliser.Append(chunk.get(), static_cast<std::size_t>(n));
    // Also ends the reading of endless files such as /dev/zero.
    if (next.size() > kCapacity) throw EInvalidOperation();
  }

  if (next != text_) {
    text_.swap(next);
    ++revision_;
  }
  spare_ = std::move(next);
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
  if (text != text_) {
    text_.swap(text);
    ++revision_;
  }
  spare_ = std::move(text);  // the old storage serves the next text
}

void TextBuffer::SaveFile(const std::string& path) const {
  // Opening the file itself for writing first asks the same question as any writer would: a
  // read-only file or a missing permission fails here, with nothing touched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) throw EFCreateError(path);
    CreateFile(path, text_);
    return;
  }
  FileHandle file(fd);
  struct stat st;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0) throw EFCreateError(path);
  // A file with several names must change under all of them: only writing in place does that.
  if (S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      ReplaceByRename(path, st, text_) == Outcome::kDone) {
    return;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  WriteInPlace(fd, st, text_);
}

}  // namespace tramsel
