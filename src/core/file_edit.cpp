#include "core/file_edit.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/ascii_bytes.h"
#include "core/errors.h"
#include "core/line_breaks.h"
#include "core/listed_file.h"
#include "core/replace.h"

namespace tramsel {
namespace {

// Drops the empty lines of a normalised text as it comes, with the result of deleting each
// empty line in turn: every CR and LF stands in a CR LF pair, and a normaliser never cuts a pair
// between two pieces, so an empty line is a CR LF at the start of a line. Deleting one forms no
// new break, so one pass finds them all.
class EmptyLineFilter {
 public:
  // Filters text[from, end) where it lies.
  void Apply(std::string& text, std::size_t from) {
    char* const p = text.data();
    const std::size_t n = text.size();
    std::size_t write = from;
    for (std::size_t at = from; at < n;) {
      const void* lf = std::memchr(p + at, '\n', n - at);
      const std::size_t end =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : n;
      if (!(atLineStart_ && lf && end - at == 2)) {
        if (write != at) std::memmove(p + write, p + at, end - at);
        write += end - at;
      }
      atLineStart_ = lf != nullptr;
      at = end;
    }
    text.resize(write);
  }

 private:
  bool atLineStart_ = true;
};

enum class Holds { kSame, kOther, kUnreadable };

// Reads the file open as fd again, from its first byte to its last, past the page cache (direct
// where the file system takes it, else after its cached pages are dropped), and compares with
// the digest of what was read before. size is the file's size as its file system gave it just
// before: a read that stops short there is the end, without one more read (a round trip on a
// share) to find nothing. The descriptor's flags are as before on return.
Holds HoldsBytes(int fd, const ContentDigest& loaded, off_t size) {
  constexpr std::size_t kPiece = 256 * 1024;  // a multiple of any block size direct reads need
  const int flags = fcntl(fd, F_GETFL);
  bool direct = flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
  const auto restore = [&] {
    if (direct) fcntl(fd, F_SETFL, flags);
  };
  if (!direct) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  // No more than a byte past what was read is asked for at first: a share's client splits a
  // read into requests to its server, and those past the end only find nothing.
  const std::size_t piece = std::min<std::uint64_t>(kPiece, (loaded.Bytes() + 4096) / 4096 * 4096);
  const std::unique_ptr<char, decltype(&std::free)> buffer(
      static_cast<char*>(std::aligned_alloc(4096, piece)), &std::free);
  if (!buffer) {
    restore();
    return Holds::kUnreadable;
  }
  ContentDigest now;
  off_t at = 0;
  while (now.Bytes() <= loaded.Bytes()) {
    const ssize_t n = pread(fd, buffer.get(), piece, at);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && direct && at == 0) {
        // Direct reads taken at the flag but refused at the read: through the cache, dropped.
        restore();
        direct = false;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        continue;
      }
      restore();
      return Holds::kUnreadable;
    }
    now.Add(buffer.get(), static_cast<std::size_t>(n));
    at += n;
    if (static_cast<std::size_t>(n) < piece && at == size) break;
  }
  restore();
  return now == loaded ? Holds::kSame : Holds::kOther;
}

}  // namespace

TextEdits EditsFor(std::string_view search, std::string_view replacement, bool matchCase,
                   bool removeEmptyLines) {
  TextEdits edits;
  edits.search = matchCase ? std::string(search) : AsciiUpper(search);
  edits.replacement = matchCase ? std::string(replacement) : AsciiUpper(replacement);
  edits.matchCase = matchCase;
  edits.rescanning = edits.replacement.find(edits.search) == std::string::npos;
  edits.removeEmptyLines = removeEmptyLines;
  return edits;
}

void StreamEdits(int fd, const struct stat& st, const TextEdits& edits, TextSink& out,
                 const std::string& shownPath, EditedText& result, const StreamOptions& options) {
  const std::size_t headBytes = options.headBytes;
  const std::size_t piece = options.piece;
  result = EditedText{};
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (size > kTextCapacity) throw EInvalidOperation();  // normalising never shrinks

  HeadSink edited(out, result.head, headBytes);
  StreamedReplace replace(edits.search, edits.replacement, edits.matchCase, edits.rescanning,
                          edited);
  std::string& text = replace.Input();
  BreakNormaliser normaliser(text);
  EmptyLineFilter filter;
  const auto chunkSize = static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, piece));
  std::unique_ptr<char[]> chunk(new char[chunkSize]);
  std::uint64_t read = 0;
  bool first = true;
  while (true) {
    if (options.cancel && options.cancel->load(std::memory_order_relaxed))
      throw std::runtime_error("cancelled");
    ssize_t n = -1;
    if (first && options.uncached) {
      // What the cache holds, without waiting: a short read here is not the end, the loop reads
      // on.
      iovec piece{chunk.get(), chunkSize};
      n = preadv2(fd, &piece, 1, 0, RWF_NOWAIT);
      if (n < 0 ? errno != EINTR : n == 0 && size > 0) {
        options.uncached->store(true, std::memory_order_relaxed);
        n = pread(fd, chunk.get(), chunkSize, 0);
      }
    } else {
      n = pread(fd, chunk.get(), chunkSize, static_cast<off_t>(read));
    }
    first = false;
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFOpenError(shownPath);
    }
    read += static_cast<std::uint64_t>(n);
    if (options.digest) options.digest->Add(chunk.get(), static_cast<std::size_t>(n));
    // A short read at the size taken is the end: the status taken below tells whether the file
    // changed meanwhile, without one more read that finds nothing.
    const bool end = static_cast<std::size_t>(n) < chunkSize && read >= size;
    const std::size_t from = text.size();
    normaliser.Append(chunk.get(), static_cast<std::size_t>(n));
    result.loadedSize += text.size() - from;
    if (result.loadedSize > kTextCapacity) throw EInvalidOperation();
    if (options.keepLoadedHead && result.loadedHead.size() < headBytes) {
      result.loadedHead.append(
          std::string_view(text).substr(from, headBytes - result.loadedHead.size()));
    }
    if (edits.removeEmptyLines) filter.Apply(text, from);
    replace.Take(false);
    if (end) break;
  }
  // A file that grew or shrank while it was read is no longer the one whose status was taken.
  struct stat after;
  if (fstat(fd, &after) != 0 || read != size || IdentityOf(after) != IdentityOf(st))
    throw EFOpenError(shownPath);
  result.loaded = true;
  replace.Take(true);
  replace.Finish();
  result.count = replace.Count();
  result.size = edited.size();
}

PreparedEdit PrepareEdit(const StartFolder& start, const std::string& path,
                         std::shared_ptr<const TextEdits> edits, std::size_t headBytes,
                         bool keepLoadedHead,
                         const std::function<bool(const struct stat&)>& mayRead,
                         const std::atomic<bool>* cancel, FileSystemsMet* met,
                         const std::function<void(const struct stat&)>& reading,
                         std::atomic<bool>* uncached) {
  PreparedEdit edit;
  edit.path = path;
  edit.edits = std::move(edits);
  try {
    OpenedFile file = OpenForReading(start, path);
    // A file opened just before the one before it in the list was saved over it may be the old
    // one, still locked by that save: read only what the name still leads to.
    const auto stillNamed = [](const OpenedFile& f) {
      struct stat now;
      return fstatat(f.slot.folder.get(), f.slot.name.c_str(), &now, 0) == 0 &&
             now.st_dev == f.st.st_dev && now.st_ino == f.st.st_ino;
    };
    while (!mayRead(file.st) || !stillNamed(file)) file = OpenForReading(start, path);
    if (reading) reading(file.st);
    LockForLoad(file, path);
    // The file in hand before may have been saved in place between this opening and mayRead's
    // answer: once locked, the file is read as it is now.
    if (fstat(file.fd.get(), &file.st) != 0) throw EFOpenError(path);
    // Where caches may hide a change made elsewhere, the status comes from the file system
    // itself, and the bytes read are kept as a digest for the save to compare.
    // Only that answer is kept for the device: it costs a round trip on a share, and trusting it
    // for another file system can cost checks, never skip one.
    if ((met && met->remote.contains(file.st.st_dev)) || CachesMayHideChanges(file.fd.get())) {
      if (met) met->remote.insert(file.st.st_dev);
      if (!FreshStatus(file.fd.get(), file.st)) throw EFOpenError(path);
      edit.readBytes.emplace();
    }
    if (static_cast<std::uint64_t>(std::max<off_t>(file.st.st_size, 0)) > kTextCapacity)
      throw EInvalidOperation();
    edit.identity = IdentityOf(file.st);
    edit.status = file.st;
    const auto produce = [&](TextSink& out) {
      StreamEdits(file.fd.get(), file.st, *edit.edits, out, path, edit.text,
                  {.headBytes = headBytes,
                   .keepLoadedHead = keepLoadedHead,
                   .cancel = cancel,
                   .digest = edit.readBytes ? &*edit.readBytes : nullptr,
                   .uncached = uncached});
    };
    edit.content = NewContent::Write(std::move(file.entry), file.fd.get(), file.st, produce,
                                     met ? &met->flagless : nullptr);
  } catch (...) {
    edit.failure = std::current_exception();
    edit.content.reset();
  }
  return edit;
}

UniqueFd SaveEdit(const StartFolder& start, PreparedEdit& edit) {
  if (edit.failure) std::rethrow_exception(edit.failure);
  OpenedFile file = OpenForSave(start, edit.path, edit.identity);
  if (edit.readBytes) {
    // Opened just now, so the share's client asked its server; its status and bytes are those
    // of the file as it is, whatever the caches still hold.
    if (!FreshStatus(file.fd.get(), file.st)) throw EFCreateError(edit.path);
    if (IdentityOf(file.st) != edit.identity) throw EFChangedError(edit.path);
    switch (HoldsBytes(file.fd.get(), *edit.readBytes, file.st.st_size)) {
      case Holds::kSame:
        break;
      case Holds::kOther:
        throw EFChangedError(edit.path);
      case Holds::kUnreadable:
        throw EFCreateError(edit.path);
    }
  }
  // There the client would keep the replaced file under a hidden name while it is open.
  if (edit.readBytes) edit.content->CloseBeforeRename(file.fd);
  if (edit.content->Commit(file.fd.get(), file.st, &edit.identity, edit.path))
    return std::move(file.fd);
  return UniqueFd();  // the file was written in place: its lock goes now
}

}  // namespace tramsel
