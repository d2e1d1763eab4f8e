#include "core/safe_write.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/file_identity.h"
#include "core/file_io.h"
#include "core/quiet_thread.h"
#include "core/unique_fd.h"

namespace tramsel {

namespace {

constexpr int kHeldSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> writesRunning{0};
std::atomic<int> pendingSignal{0};

// Any thread may take a process signal, not only the one that writes: while a write runs the
// signal waits for it, otherwise it does what it always does.
extern "C" void OnTerminationSignal(int signal) {
  if (writesRunning.load() > 0) {
    pendingSignal.store(signal);
    // The last write may have ended between the test and the store: then nobody else takes it.
    if (writesRunning.load() > 0 || pendingSignal.exchange(0) == 0) return;
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void InstallSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal : kHeldSignals) {
      struct sigaction current;
      // An ignored signal (nohup) stays ignored, a handler of the program's own stays.
      if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction held {};
      held.sa_handler = OnTerminationSignal;
      held.sa_flags = SA_RESTART;
      sigemptyset(&held.sa_mask);
      sigaction(signal, &held, nullptr);
    }
  });
}

}  // namespace

HeldSignals::HeldSignals() {
  InstallSignalHandlers();
  ++writesRunning;
  // Nor is this thread's write interrupted by them.
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : kHeldSignals) sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

HeldSignals::~HeldSignals() {
  if (--writesRunning == 0) {
    if (const int signal = pendingSignal.exchange(0); signal != 0) {
      ::signal(signal, SIG_DFL);
      raise(signal);  // this thread still blocks it: it ends the program once unblocked
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string TempName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    const auto seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(seed >> (&b - bytes));
  }
  std::string name = ".tramsel-";
  for (const unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
  return name;
}

// A new file in a folder: unnamed where the file system allows it, so that a crash leaves
// nothing; else under a hidden temporary name. Mode 0600 until the end: nobody reads it
// half-written.
class NewFile {
 public:
  // Empty when the folder takes no new file (no unnamed one, with unnamedOnly).
  static std::optional<NewFile> Create(int folder, bool unnamedOnly = false) {
    NewFile file(folder);
    // An unnamed file is named through /proc; without it, a named one from the start.
    static const bool canName = access("/proc/self/fd", X_OK) == 0;
    if (!canName && unnamedOnly) return std::nullopt;
    if (canName) {
      file.fd_.Reset(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (file.fd_.valid()) return file;
      if (unnamedOnly) return std::nullopt;
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = TempName();
      file.fd_.Reset(
          openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file.fd_.valid()) {
        file.name_ = name;
        return file;
      }
      if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
  }

  NewFile(NewFile&&) = default;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
  }

  int fd() const { return fd_.get(); }

  // Closes the file and gives it name, which must not exist yet; false (errno EEXIST) where it
  // does. The file never stands under name unfinished.
  bool CloseAs(const std::string& name) {
    if (name_.empty()) {
      if (linkat(AT_FDCWD, Self().c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false;
      name_ = name;  // taken back below where the close fails
      if (!fd_.Close()) return false;
      name_.clear();
      return true;
    }
    if (fd_.valid() && !fd_.Close()) return false;
    if (syscall(SYS_renameat2, folder_, name_.c_str(), folder_, name.c_str(), kNoReplace) != 0) {
      // File systems without the flag: a link never replaces either.
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
      if (linkat(folder_, name_.c_str(), folder_, name.c_str(), 0) != 0) return false;
      unlinkat(folder_, name_.c_str(), 0);
    }
    name_.clear();
    return true;
  }

  // Gives an unnamed file its temporary name, closes it and renames it over name: the only
  // moment in which a crash could leave it behind lies between the two.
  bool CloseAndRenameOver(const std::string& name) {
    if (name_.empty() && !Link()) return false;
    if (!fd_.Close()) return false;
    if (renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return false;
    name_.clear();
    return true;
  }

 private:
  explicit NewFile(int folder) : folder_(folder) {}

  std::string Self() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

  bool Link() {
    const std::string self = Self();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = TempName();
      int done = linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
      // Without /proc: the direct way, which some kernels keep for privileged callers.
      if (done != 0 && errno == ENOENT)
        done = linkat(fd_.get(), "", folder_, name.c_str(), AT_EMPTY_PATH);
      if (done == 0) {
        name_ = name;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int folder_;
  UniqueFd fd_;
  std::string name_;  // set while the file has a name
};

// The folder and name of the entry that names the opened file: a symbolic link is followed to
// its target's entry, so that replacing that entry leaves the link a link. Empty where it cannot
// be made sure.
struct Entry {
  UniqueFd folder;
  std::string name;
};

std::optional<Entry> EntryOf(int folder, const std::string& name, const struct stat& opened,
                             int linksLeft = 8) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) {
    if (!SameFile(st, opened)) return std::nullopt;
    return Entry{UniqueFd(fcntl(folder, F_DUPFD_CLOEXEC, 0)), name};
  }
  if (!S_ISLNK(st.st_mode) || linksLeft == 0) return std::nullopt;
  std::string target(4096, '\0');
  const ssize_t n = readlinkat(folder, name.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  const std::size_t slash = target.rfind('/');
  const std::string targetName = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string targetFolder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : target.substr(0, slash);
  // Relative to the link's folder; an absolute target ignores it.
  const UniqueFd next(openat(folder, targetFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!next.valid() || targetName.empty()) return std::nullopt;
  return EntryOf(next.get(), targetName, opened, linksLeft - 1);
}

// New content goes into the page cache in writes of this size. The kernel gives a write folios
// of up to its size; this VM's host takes back free memory in blocks of 2 MiB, so that folios of
// 1 MiB and more come from memory whose first touch faults on the host: 200 MB written in 1 MiB
// pieces after a few seconds idle cost 0.35 s in the kernel, in 256 KiB pieces 0.05 s.
constexpr std::size_t kWritePiece = std::size_t{256} << 10;

bool WriteInPieces(int fd, std::string_view bytes) {
  for (; !bytes.empty(); bytes.remove_prefix(std::min(bytes.size(), kWritePiece))) {
    if (!WriteAll(fd, bytes.substr(0, kWritePiece))) return false;
  }
  return true;
}

enum class Outcome { kDone, kNotPossible };

// Extended attributes, ACLs among them: a new file must give nobody more or less access than
// the old one did. False where one cannot be copied.
bool CopyExtendedAttributes(int from, int to) {
  std::string names(1024, '\0');
  ssize_t size;
  while ((size = flistxattr(from, names.data(), names.size())) < 0 && errno == ERANGE) {
    names.resize(names.size() * 4);
    if (names.size() > (1u << 20)) return false;
  }
  if (size < 0) return errno == ENOTSUP;
  std::string value;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::char_traits<char>::length(name) + 1;
    const ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0) return false;
    value.resize(static_cast<std::size_t>(length));
    if (fgetxattr(from, name, value.data(), value.size()) != length ||
        fsetxattr(to, name, value.data(), value.size(), 0) != 0)
      return false;
  }
  return true;
}

// The file open as fd is still the one that was loaded: nobody wrote to it, renamed it or gave
// it another name since.
bool Unchanged(int fd, const FileIdentity& loaded) {
  struct stat now;
  return fstat(fd, &now) == 0 && IdentityOf(now) == loaded;
}

bool KeepOwner(const NewFile& file, const struct stat& original) {
  struct stat created;
  return fstat(file.fd(), &created) == 0 &&
         ((created.st_uid == original.st_uid && created.st_gid == original.st_gid) ||
          fchown(file.fd(), original.st_uid, original.st_gid) == 0);
}

// Gives the written new file the original's mode and extended attributes (from the original,
// open as fd) and puts it in place of the entry. kNotPossible, with nothing changed, where they
// cannot be set.
Outcome PutInPlace(NewFile& file, const Entry& entry, int fd, const struct stat& original,
                   const FileIdentity& loaded, const std::string& shownPath) {
  // Only now: writing clears the set-id bits.
  if (fchmod(file.fd(), original.st_mode & 07777) != 0 || !CopyExtendedAttributes(fd, file.fd()))
    return Outcome::kNotPossible;
  // The entry must still name the file that was checked, unchanged, right up to the rename.
  struct stat now;
  if (fstatat(entry.folder.get(), entry.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(now, original) || !Unchanged(fd, loaded)) {
    throw EFChangedError(shownPath);
  }
  if (!file.CloseAndRenameOver(entry.name)) throw EFCreateError(shownPath);
  return Outcome::kDone;
}

// kNotPossible, with nothing changed, where the folder takes no new file or the owner cannot be
// kept; the caller then writes in place.
Outcome ReplaceByRename(const Entry& entry, int fd, const struct stat& original,
                        const FileIdentity& loaded, std::string_view text,
                        const std::string& shownPath) {
  std::optional<NewFile> file = NewFile::Create(entry.folder.get());
  if (!file || !KeepOwner(*file, original)) return Outcome::kNotPossible;
  if (!WriteInPieces(file->fd(), text)) throw EWriteError();
  return PutInPlace(*file, entry, fd, original, loaded, shownPath);
}

// Writes into the new file; after a failure it takes no more, and tells.
class FileSink final : public TextSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override {
    if (!failed_ && !WriteInPieces(fd_, bytes)) failed_ = true;
  }
  bool Finish() { return !failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

// The same on a thread of its own, for big contents: the kernel's part of a write (copying into
// the page cache) runs beside the work that produces the bytes.
class BackgroundFileSink final : public TextSink {
 public:
  explicit BackgroundFileSink(int fd) : fd_(fd), writer_(QuietThread([this] { WriteOut(); })) {}
  ~BackgroundFileSink() {
    if (writer_.joinable()) Stop(true);
  }
  BackgroundFileSink(const BackgroundFileSink&) = delete;
  BackgroundFileSink& operator=(const BackgroundFileSink&) = delete;

  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (filling_.capacity() < kPiece) filling_.reserve(kPiece);
      const std::size_t n = std::min(bytes.size(), kPiece - filling_.size());
      filling_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (filling_.size() == kPiece) HandOn();
    }
  }

  // Waits until every byte is written; false where a write failed.
  bool Finish() {
    if (!filling_.empty()) HandOn();
    Stop(false);
    return !failed_;
  }

 private:
  static constexpr std::size_t kPiece = kWritePiece;
  static constexpr std::size_t kPieces = 8;

  void HandOn() {
    std::unique_lock<std::mutex> lock(mutex_);
    full_.push_back(std::move(filling_));
    changed_.notify_all();
    changed_.wait(lock, [this] { return !empty_.empty() || pieces_ < kPieces; });
    if (empty_.empty()) {
      ++pieces_;
      filling_ = std::string();
    } else {
      filling_ = std::move(empty_.back());
      empty_.pop_back();
    }
  }

  void Stop(bool abandon) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      abandon_ = abandon;
    }
    changed_.notify_all();
    writer_.join();
  }

  void WriteOut() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return done_ || !full_.empty(); });
      if (full_.empty() || abandon_) return;
      std::string piece = std::move(full_.front());
      full_.pop_front();
      lock.unlock();
      if (!failed_) {
        if (!WriteAll(fd_, piece)) failed_ = true;
      }
      piece.clear();
      lock.lock();
      empty_.push_back(std::move(piece));
      changed_.notify_all();
    }
  }

  const int fd_;
  std::string filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> full_;
  std::vector<std::string> empty_;
  std::size_t pieces_ = 1;  // the one being filled counts
  bool done_ = false;
  bool abandon_ = false;
  std::atomic<bool> failed_{false};
  std::thread writer_;
};

// Contents from this size on are written by a thread of their own.
constexpr off_t kBackgroundFrom = off_t{8} << 20;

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

// The space is reserved before the first byte is overwritten, so a full disk or the file-size
// limit refuses the save while the old bytes are still whole (false: nothing written). True once
// the write began; throws EWriteError if it then fails.
bool ReserveForInPlace(int fd, const struct stat& original, off_t newSize) {
  const off_t oldSize = original.st_size;
  if (!WithinSizeLimit(newSize)) return false;
  if (newSize > 0 && fallocate(fd, 0, 0, newSize) != 0) {
    const int error = errno;
    // A refused reservation may have left the file partly longer; the old bytes are whole.
    const bool restored = newSize <= oldSize || ftruncate(fd, oldSize) == 0;
    if (error != EOPNOTSUPP || !restored || !FreeSpaceFor(fd, newSize - oldSize)) return false;
  }
  return true;
}

void WriteInPlace(int fd, const struct stat& original, std::string_view text) {
  const auto newSize = static_cast<off_t>(text.size());
  if (lseek(fd, 0, SEEK_SET) != 0 || !WriteAll(fd, text)) throw EWriteError();
  if (newSize < original.st_size && ftruncate(fd, newSize) != 0) throw EWriteError();
  // Writing clears the set-id bits; the owner may set them again.
  fchmod(fd, original.st_mode & 07777);
}

std::string RecoveryFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/tramsel";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return {};
  return std::string(home) + "/.local/state/tramsel";
}

bool CopyBytes(int from, int to, off_t size) {
  auto buffer = std::make_unique<char[]>(1 << 20);
  for (off_t at = 0; at < size;) {
    const ssize_t n = pread(from, buffer.get(), 1 << 20, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!WriteAll(to, std::string_view(buffer.get(), static_cast<std::size_t>(n)))) return false;
    at += n;
  }
  return true;
}

// A copy of the old bytes, kept while the file is written in place.
class RecoveryCopy {
 public:
  // Throws EFCreateError(shownPath) where no copy can be created, EWriteError where it cannot be
  // written: then nothing is written.
  RecoveryCopy(int folder, const std::string& name, int fd, const struct stat& st,
               const std::string& shownPath) {
    if (Make(folder, name, fd, st)) return;
    // Like the write that it protects, the copy fails on a full disk or the file-size limit.
    if (writeFailed_) throw EWriteError();
    const std::string place = RecoveryFolder();
    if (place.empty() || !MakeFolders(place)) throw EFCreateError(shownPath);
    const UniqueFd other(::open(place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string unique =
        name.substr(0, 180) + "." + std::to_string(static_cast<unsigned long long>(st.st_ino));
    if (other.valid() && Make(other.get(), unique, fd, st)) return;
    if (writeFailed_) throw EWriteError();
    throw EFCreateError(shownPath);
  }
  RecoveryCopy(const RecoveryCopy&) = delete;
  RecoveryCopy& operator=(const RecoveryCopy&) = delete;

  // The file is whole again (written, or never touched).
  void Remove() {
    if (folder_.valid()) unlinkat(folder_.get(), name_.c_str(), 0);
    folder_.Reset();
  }

 private:
  // The copy is written unnamed and named only once complete: a copy that is found is whole.
  bool Make(int folder, const std::string& base, int fd, const struct stat& st) {
    std::optional<NewFile> file = NewFile::Create(folder);
    if (!file) return false;
    if (!CopyBytes(fd, file->fd(), st.st_size)) {
      writeFailed_ = true;
      return false;
    }
    for (int n = 0; n < 10; ++n) {
      std::string name = base;
      name += kRecoverySuffix;
      if (n > 0) name += std::to_string(n);
      if (file->CloseAs(name)) {
        folder_.Reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
        name_ = name;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  UniqueFd folder_;
  std::string name_;
  bool writeFailed_ = false;
};

}  // namespace

void ReplaceFileContent(int folder, const std::string& name, int fd, const struct stat& st,
                        const FileIdentity& loaded, std::string_view text,
                        const std::string& shownPath) {
  const HeldSignals held;
  // A file with several names must change under all of them: only writing in place does that.
  if (st.st_nlink == 1) {
    if (std::optional<Entry> entry = EntryOf(folder, name, st)) {
      if (ReplaceByRename(*entry, fd, st, loaded, text, shownPath) == Outcome::kDone) return;
    }
  }
  RecoveryCopy copy(folder, name, fd, st, shownPath);
  if (!Unchanged(fd, loaded)) {
    copy.Remove();
    throw EFChangedError(shownPath);
  }
  if (!ReserveForInPlace(fd, st, static_cast<off_t>(text.size()))) {
    copy.Remove();
    throw EWriteError();
  }
  WriteInPlace(fd, st, text);  // on failure the copy stays: it holds the old bytes
  copy.Remove();
}

struct NewContent::State {
  Entry entry;
  struct stat owner;  // whose owner and group the new file has
  NewFile file;
};

NewContent::NewContent(std::unique_ptr<State> state) : state_(std::move(state)) {}
NewContent::~NewContent() = default;

std::unique_ptr<NewContent> NewContent::Write(int folder, const std::string& name,
                                              const struct stat& st, const Producer& produce) {
  // A file with several names must change under all of them: only writing in place does that.
  if (st.st_nlink != 1) return nullptr;
  std::optional<Entry> entry = EntryOf(folder, name, st);
  if (!entry) return nullptr;
  // Unnamed only: a name would outlive a crash, and nothing is named ahead of its commit.
  std::optional<NewFile> file = NewFile::Create(entry->folder.get(), true);
  if (!file || !KeepOwner(*file, st)) return nullptr;
  bool written = false;
  if (st.st_size >= kBackgroundFrom) {
    BackgroundFileSink sink(file->fd());
    produce(sink);
    written = sink.Finish();
  } else {
    FileSink sink(file->fd());
    produce(sink);
    written = sink.Finish();
  }
  // The write-out that the rename would start happens here, beside the work of the thread that
  // renames.
  if (written) sync_file_range(file->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  std::unique_ptr<NewContent> content(
      new NewContent(std::unique_ptr<State>(new State{std::move(*entry), st, std::move(*file)})));
  content->writeFailed_ = !written;
  return content;
}

bool NewContent::Commit(int fd, const struct stat& now, const FileIdentity& loaded,
                        const std::string& shownPath) {
  const HeldSignals held;
  if (now.st_nlink != 1) return false;
  if ((now.st_uid != state_->owner.st_uid || now.st_gid != state_->owner.st_gid) &&
      !KeepOwner(state_->file, now)) {
    return false;
  }
  // The entry found when the content was written must still name the file checked now (it
  // is a link's target where the path was a link), unchanged, right up to the rename.
  return PutInPlace(state_->file, state_->entry, fd, now, loaded, shownPath) == Outcome::kDone;
}

bool WriteWholeFile(int folder, const std::string& name, std::string_view data) {
  const HeldSignals held;
  struct stat original;
  const bool exists = fstatat(folder, name.c_str(), &original, 0) == 0;
  if (!exists && errno != ENOENT) return false;
  mode_t mode = 0;
  std::optional<Entry> entry;
  if (exists) {
    if (!S_ISREG(original.st_mode)) return false;
    entry = EntryOf(folder, name, original);
    if (!entry) return false;
    mode = original.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
    entry = Entry{UniqueFd(fcntl(folder, F_DUPFD_CLOEXEC, 0)), name};
  }
  std::optional<NewFile> file = NewFile::Create(entry->folder.get());
  return file && WriteAll(file->fd(), data) && fchmod(file->fd(), mode) == 0 &&
         file->CloseAndRenameOver(entry->name);
}

}  // namespace tramsel
