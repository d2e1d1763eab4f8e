#include "core/safe_write.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/file_identity.h"
#include "core/file_io.h"
#include "core/own_thread.h"
#include "core/syncer.h"
#include "core/unique_fd.h"

namespace tramsel {

namespace {

constexpr int kHeldSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> writesRunning{0};
std::atomic<int> pendingSignal{0};

// The names of the new files made ahead (a file system without unnamed files), where a
// termination signal can reach them: such a file outlives the program that ends on the signal.
struct NameAhead {
  std::atomic<int> stage{0};  // 0 free, 1 being made, 2 named
  int folder = -1;
  char name[32] = {};
};
NameAhead namesAhead[2 * kNamedAhead];
std::atomic<bool> ending{false};  // no more is made ahead: the program ends

// Async-signal-safe: removes every new file made ahead, and lets no more be made.
void RemoveNamesAhead() {
  ending.store(true);
  for (NameAhead& slot : namesAhead) {
    int stage;
    while ((stage = slot.stage.load()) == 1) {  // its maker checked ending before it began
    }
    if (stage == 2) unlinkat(slot.folder, slot.name, 0);
  }
}

// A slot for name in folder, before that file is made; none where all are taken or the program
// ends.
NameAhead* ReserveNameAhead(int folder, const std::string& name) {
  if (name.size() >= sizeof NameAhead::name) return nullptr;
  for (NameAhead& slot : namesAhead) {
    int free = 0;
    if (!slot.stage.compare_exchange_strong(free, 1)) continue;
    if (ending.load()) {
      slot.stage.store(0);
      return nullptr;
    }
    slot.folder = folder;
    std::copy(name.begin(), name.end(), slot.name);
    slot.name[name.size()] = '\0';
    return &slot;
  }
  return nullptr;
}

// Any thread may take a process signal, not only the one that writes: while a write runs the
// signal waits for it, otherwise it does what it always does.
extern "C" void OnTerminationSignal(int signal) {
  if (writesRunning.load() > 0) {
    pendingSignal.store(signal);
    // The last write may have ended between the test and the store: then nobody else takes it.
    if (writesRunning.load() > 0 || pendingSignal.exchange(0) == 0) return;
  }
  RemoveNamesAhead();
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
      RemoveNamesAhead();
      ::signal(signal, SIG_DFL);
      raise(signal);  // this thread still blocks it: it ends the program once unblocked
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

std::string TempName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<unsigned> counter{0};
    const auto seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(seed >> (&b - bytes));
  }
  std::string name = ".tramsel-";
  for (const unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
  return name;
}

bool SyncData(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno != EINTR) return errno == EINVAL;  // EINVAL: nothing there to sync
  }
  return true;
}

// A name made or removed in folder (an O_PATH handle) is on the disk once this returns true.
bool SyncFolder(int folder) {
  const UniqueFd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return readable.valid() && (fsync(readable.get()) == 0 || errno == EINVAL);
}

// The inode flags that a file's owner may set (chattr): they go with the content.
constexpr int kOwnersFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                             FS_NOATIME_FL | FS_NOCOW_FL | FS_NOCOMP_FL | FS_DAX_FL;

// The owner's inode flags of the file open as fd; empty where the file system has none.
std::optional<int> OwnersFlags(int fd) {
  int flags = 0;  // the kernel reads and writes an int, whatever the request's name says
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
  return flags & kOwnersFlags;
}

// Where the file system keeps them; some (no copy-on-write) hold only for a file still empty.
void GiveInodeFlags(int to, int flags) {
  int created = 0;
  if (ioctl(to, FS_IOC_GETFLAGS, &created) != 0) return;
  const int wanted = (created & ~kOwnersFlags) | (flags & kOwnersFlags);
  if (wanted == created || ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0) return;
  // A file system refuses the whole set for one flag it lacks: then each on its own.
  for (int i = 0; i < 31; ++i) {
    const int bit = 1 << i;
    if (!(bit & kOwnersFlags) || !(flags & bit)) continue;
    int one = created | bit;
    if (ioctl(to, FS_IOC_SETFLAGS, &one) == 0) created = one;
  }
}

void CopyInodeFlags(int from, int to) {
  if (const std::optional<int> flags = OwnersFlags(from)) GiveInodeFlags(to, *flags);
}

// A folder marked append-only or immutable takes new names but never loses one: a new file
// could not be renamed into place, nor a copy removed again.
bool TakesNewFiles(int folder) {
  const UniqueFd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  if (!readable.valid() || ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) != 0) return true;
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

std::vector<std::string> AttributeNames(int fd) {
  std::string names(1024, '\0');
  ssize_t size;
  while ((size = flistxattr(fd, names.data(), names.size())) < 0 && errno == ERANGE) {
    if (names.size() > (1u << 20)) return {""};  // never a real name: fails every copy
    names.resize(names.size() * 4);
  }
  std::vector<std::string> list;
  for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);) {
    list.emplace_back(names.data() + at);
    at += list.back().size() + 1;
  }
  return list;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The security module's own labels are its business: it sets them, and nobody else may.
bool ModulesOwn(const std::string& name) { return name.rfind("security.", 0) == 0; }

// What a file inherited from its folder when it was made (a default ACL's entries, above all)
// goes before any byte: until its owner, group and mode are set at the end, only its maker
// reaches it.
bool StripInherited(int fd) {
  for (const std::string& name : AttributeNames(fd)) {
    if (ModulesOwn(name)) continue;
    if (fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  // Asked first: on a share each change of a status is a round trip to the server.
  struct stat st;
  return (fstat(fd, &st) == 0 && (st.st_mode & 07777) == 0600) || fchmod(fd, 0600) == 0;
}

bool CopyAttribute(int from, int to, const char* name) {
  const ssize_t length = fgetxattr(from, name, nullptr, 0);
  if (length < 0) return false;
  std::string value(static_cast<std::size_t>(length), '\0');
  return fgetxattr(from, name, value.data(), value.size()) == length &&
         fsetxattr(to, name, value.data(), value.size(), 0) == 0;
}

// A file's owner, group, mode and extended attributes, as a new content that takes its place is
// to get them.
struct Access {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool operator==(const Access&) const = default;
};

// Of the file open as fd, status st; empty where an attribute cannot be read.
std::optional<Access> AccessOf(int fd, const struct stat& st) {
  Access access{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), {}};
  for (const std::string& name : AttributeNames(fd)) {
    const ssize_t length = fgetxattr(fd, name.c_str(), nullptr, 0);
    std::string value(static_cast<std::size_t>(std::max<ssize_t>(length, 0)), '\0');
    if (length < 0 || fgetxattr(fd, name.c_str(), value.data(), value.size()) != length) {
      if (ModulesOwn(name)) continue;
      return std::nullopt;
    }
    access.attributes.emplace_back(name, std::move(value));
  }
  std::sort(access.attributes.begin(), access.attributes.end());
  return access;
}

// Gives the new file open as fd (stripped of what it inherited: mode 0600, no attribute) the
// attributes and the mode of access; the mode last, as writing clears the set-id bits.
bool GiveAccess(int fd, const Access& access) {
  for (const auto& [name, value] : access.attributes) {
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 && !ModulesOwn(name))
      return false;
  }
  return access.mode == 0600 || fchmod(fd, access.mode) == 0;
}

// Gives to exactly the extended attributes (ACLs among them) and the mode of from: nobody
// gets more or less access to the new content than to the old. The mode comes last, as
// writing clears the set-id bits. False where one cannot be set.
bool CopyAccess(int from, int to, const struct stat& st) {
  const std::vector<std::string> wanted = AttributeNames(from);
  for (const std::string& name : AttributeNames(to)) {
    if (ModulesOwn(name) || std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  for (const std::string& name : wanted) {
    if (!CopyAttribute(from, to, name.c_str()) && !ModulesOwn(name)) return false;
  }
  return fchmod(to, st.st_mode & 07777) == 0;
}

bool KeepOwner(int fd, const struct stat& original) {
  struct stat created;
  return fstat(fd, &created) == 0 &&
         ((created.st_uid == original.st_uid && created.st_gid == original.st_gid) ||
          fchown(fd, original.st_uid, original.st_gid) == 0);
}

// A new file in a folder: unnamed where the file system allows it, so that a crash leaves
// nothing; else under a hidden temporary name. Mode 0600 until the end: nobody reads it
// half-written.
class NewFile {
 public:
  enum class Naming { kUnnamedOnly, kNamedToo, kNamedOnly };

  // Empty when the folder takes no new file (no unnamed one, with kUnnamedOnly).
  static std::optional<NewFile> Create(int folder, Naming naming = Naming::kNamedToo) {
    NewFile file(folder);
    // An unnamed file is named through /proc; without it, a named one from the start.
    static const bool canName = access("/proc/self/fd", X_OK) == 0;
    if (canName && naming != Naming::kNamedOnly) {
      file.fd_.Reset(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
      if (file.fd_.valid()) return file;
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    }
    if (naming == Naming::kUnnamedOnly) return std::nullopt;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = TempName();
      // Made ahead, its name is one that a termination signal removes.
      NameAhead* slot = nullptr;
      if (naming == Naming::kNamedOnly && !(slot = ReserveNameAhead(folder, name)))
        return std::nullopt;
      file.fd_.Reset(
          openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file.fd_.valid()) {
        file.name_ = name;
        if (slot) slot->stage.store(2);
        file.slot_ = slot;
        return file;
      }
      if (slot) slot->stage.store(0);
      if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
  }

  NewFile(NewFile&& other) noexcept
      : folder_(other.folder_),
        fd_(std::move(other.fd_)),
        name_(std::exchange(other.name_, std::string())),
        slot_(std::exchange(other.slot_, nullptr)) {}
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
    Unregister();
  }

  int fd() const { return fd_.get(); }
  int folder() const { return folder_; }

  // Closes a named file, which keeps its name until it is renamed or dropped; false where the
  // close reports that its data did not reach the file.
  bool CloseNamed() { return !name_.empty() && fd_.Close(); }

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
    if (!RenameNoReplace(folder_, name_, folder_, name)) return false;
    name_.clear();
    return true;
  }

  // Gives an unnamed file its temporary name, closes it and renames it over name: the only
  // moment in which a crash could leave it behind lies between the two.
  bool CloseAndRenameOver(const std::string& name) {
    if (name_.empty() && !Link()) return false;
    if (fd_.valid() && !fd_.Close()) return false;
    if (renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return false;
    name_.clear();
    Unregister();
    return true;
  }

 private:
  void Unregister() {
    if (slot_) slot_->stage.store(0);
    slot_ = nullptr;
  }

  explicit NewFile(int folder) : folder_(folder) {}

  std::string Self() const { return SelfPath(fd_.get()); }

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
  std::string name_;           // set while the file has a name
  NameAhead* slot_ = nullptr;  // where it was made ahead
};

// Writes into the new file; after a failure it takes no more, and tells.
class FileSink final : public TextSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override {
    if (!failed_ && !WriteAll(fd_, bytes)) failed_ = true;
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
  explicit BackgroundFileSink(int fd)
      : fd_(fd), writer_([this] { WriteOut(); }, [this] { End(true); }) {}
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
    End(false);
    writer_.Join();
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

  // No more pieces come; with abandon, those waiting are dropped.
  void End(bool abandon) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      abandon_ = abandon;
    }
    changed_.notify_all();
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
        StartWriteOut(piece.size());
      }
      piece.clear();
      lock.lock();
      empty_.push_back(std::move(piece));
      changed_.notify_all();
    }
  }

  // The disk takes the bytes while the rest are produced, instead of all of them at the sync
  // after the last.
  void StartWriteOut(std::size_t bytes) {
    written_ += static_cast<off_t>(bytes);
    if (written_ - started_ < kWriteOutEvery) return;
    sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
  static constexpr off_t kWriteOutEvery = off_t{8} << 20;

  const int fd_;
  off_t written_ = 0;  // by the writing thread only, as started_
  off_t started_ = 0;
  std::string filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> full_;
  std::vector<std::string> empty_;
  std::size_t pieces_ = 1;  // the one being filled counts
  bool done_ = false;
  bool abandon_ = false;
  std::atomic<bool> failed_{false};
  OwnThread writer_;  // last: it ends before the members it uses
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
// limit refuses the save while the old bytes are still whole (false: nothing written).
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

// Copies size bytes of from (from its start) to to's current offset.
bool CopyBytes(int from, int to, off_t size) {
  auto buffer = std::make_unique<char[]>(kWritePiece);
  for (off_t at = 0; at < size;) {
    const ssize_t n = pread(from, buffer.get(), kWritePiece, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!WriteAll(to, std::string_view(buffer.get(), static_cast<std::size_t>(n)))) return false;
    at += n;
  }
  return true;
}

// The new content that goes into a file in place: held in memory, or in a new file that could
// not take the old one's place.
struct Source {
  std::string_view text;
  int fd = -1;
  off_t size = 0;
};

void WriteInPlace(int fd, const struct stat& original, const Source& source) {
  const off_t newSize = source.fd >= 0 ? source.size : static_cast<off_t>(source.text.size());
  if (lseek(fd, 0, SEEK_SET) != 0) throw EWriteError();
  const bool written =
      source.fd >= 0 ? CopyBytes(source.fd, fd, source.size) : WriteAll(fd, source.text);
  if (!written) throw EWriteError();
  if (newSize < original.st_size && ftruncate(fd, newSize) != 0) throw EWriteError();
  // Writing clears the set-id bits; the owner may set them again.
  fchmod(fd, original.st_mode & 07777);
}

// The folder for recovery copies that cannot stand beside their file: reached from the root
// without following a link, through folders of the running user or of root only, and made
// where missing; so that a state folder named by somebody else's environment (sudo -E) or
// leading through somebody else's link is never used. Invalid where there is none such.
UniqueFd OpenStateFolder(std::string& path) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state && state[0] == '/') {
    path = state;
  } else if (home && home[0] == '/') {
    path = std::string(home) + "/.local/state";
  } else {
    return UniqueFd();
  }
  path += "/tramsel";
  const auto usersOrRoots = [me = geteuid()](int folder, bool last) {
    struct stat st;
    return fstat(folder, &st) == 0 && (st.st_uid == me || (!last && st.st_uid == 0));
  };
  return OpenFolderByComponents(UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), path,
                                Missing::kMake, usersOrRoots);
}

// A copy of the old bytes, on the disk under its name before the file is touched, and kept
// until the file's new bytes are on the disk, or put back where they cannot be written.
class RecoveryCopy {
 public:
  // Throws EFBackupError(shownPath) where no copy can be made, EWriteError where it cannot be
  // written (a full disk, the file-size limit): then nothing is written.
  RecoveryCopy(const FileSlot& entry, int fd, const struct stat& st, const std::string& shownPath) {
    const bool fits = entry.name.size() + kRecoverySuffix.size() + 1 <= NAME_MAX;
    if (fits && TakesNewFiles(entry.folder.get()) && Make(entry.folder.get(), entry.name, fd, st)) {
      shownPath_ = FolderOf(shownPath) + "/" + name_;
      return;
    }
    if (writeFailed_) throw EWriteError();
    std::string statePath;
    const UniqueFd state = OpenStateFolder(statePath);
    const std::string unique = entry.name.substr(0, 180) + "." +
                               std::to_string(static_cast<unsigned long long>(st.st_ino));
    if (state.valid() && Make(state.get(), unique, fd, st)) {
      shownPath_ = statePath + "/" + name_;
      return;
    }
    if (writeFailed_) throw EWriteError();
    throw EFBackupError(shownPath);
  }
  RecoveryCopy(const RecoveryCopy&) = delete;
  RecoveryCopy& operator=(const RecoveryCopy&) = delete;

  // The file is whole again (its new bytes on the disk, or never touched).
  void Remove() {
    if (folder_.valid()) unlinkat(folder_.get(), name_.c_str(), 0);
    folder_.Reset();
  }

  // Writes the old bytes back into the file open as fd (status st when the copy was made), and
  // puts them on the disk; false where that fails too.
  bool PutBack(int fd, const struct stat& st) {
    const UniqueFd copy(openat(folder_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return copy.valid() && lseek(fd, 0, SEEK_SET) == 0 && CopyBytes(copy.get(), fd, st.st_size) &&
           ftruncate(fd, st.st_size) == 0 && fchmod(fd, st.st_mode & 07777) == 0 && SyncData(fd);
  }

  // Where the copy stands, for the user.
  const std::string& ShownPath() const { return shownPath_; }

 private:
  // The copy is written unnamed and named only once complete: a copy that is found is whole.
  // Whoever could read the file can read the copy, nobody else: its owner, group, mode and ACL
  // are the file's, or, where they cannot be given, it is the running user's alone.
  bool Make(int folder, const std::string& base, int fd, const struct stat& st) {
    std::optional<NewFile> file = NewFile::Create(folder);
    if (!file || !StripInherited(file->fd())) return false;
    mode_t mode = st.st_mode & 0777;
    if (!KeepOwner(file->fd(), st)) mode &= 0700;
    if (!CopyBytes(fd, file->fd(), st.st_size) || !SyncData(file->fd())) {
      writeFailed_ = true;
      return false;
    }
    if ((mode & 0070) != 0 && fgetxattr(fd, kAccessAcl, nullptr, 0) >= 0 &&
        !CopyAttribute(fd, file->fd(), kAccessAcl))
      return false;
    if (fchmod(file->fd(), mode) != 0) return false;
    for (int n = 0; n < 10; ++n) {
      std::string name = base;
      name += kRecoverySuffix;
      if (n > 0) name += std::to_string(n);
      if (file->CloseAs(name)) {
        folder_.Reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
        name_ = name;
        if (SyncFolder(folder)) return true;
        Remove();
        return false;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  UniqueFd folder_;
  std::string name_;
  std::string shownPath_;
  bool writeFailed_ = false;
};

// The file open as fd is still the one that was loaded: nobody wrote to it, renamed it, gave it
// another name or changed its access since.
bool Unchanged(int fd, const FileIdentity* loaded) {
  struct stat now;
  return loaded == nullptr || (fstat(fd, &now) == 0 && IdentityOf(now) == *loaded);
}

// A file with several names is written only where its owner, or the running user, named it
// there, in a folder that not everybody may write to: a name of somebody else's file, planted
// in a folder of a third or a shared one, would otherwise let the batch write a file outside
// the tree.
bool MayWriteThroughName(const FileSlot& entry, const struct stat& st) {
  if (st.st_nlink <= 1) return true;
  struct stat folder;
  return fstat(entry.folder.get(), &folder) == 0 &&
         (folder.st_uid == geteuid() || folder.st_uid == st.st_uid) && !(folder.st_mode & S_IWOTH);
}

}  // namespace

// The process's umask, read without setting it: setting it, even back, would let a file that
// another thread makes meanwhile miss it.
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  unsigned mask = 0;
  bool found = false;
  if (status) {
    char line[256];
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
  }
  if (found) return static_cast<mode_t>(mask);
  const mode_t old = umask(022);
  umask(old);
  return old;
}

// One content's named new file, made ahead by AheadWriters.
struct NewContent::AheadJob {
  enum class Stage { kWaiting, kRunning, kDone };
  State* state;
  std::mutex mutex;
  std::condition_variable done;
  Stage stage = Stage::kWaiting;
  std::atomic<bool> dropped{false};  // the content goes: whatever is left undone stays so
};

// The threads that make named new files ahead, in the order they are asked for, with at most
// kNamedAhead of them named at a time: each such name is one that a crash could leave behind.
class AheadWriters {
 public:
  static constexpr std::size_t kThreads = 8;

  static AheadWriters& Instance() {
    static AheadWriters writers;
    return writers;
  }

  // False where no thread can take it (none could be started, or this is a forked child).
  bool Add(std::shared_ptr<NewContent::AheadJob> job) {
    if (threads_.empty() || threads_.front().InChild()) return false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return false;
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return true;
  }

  // Whether job, not begun yet, will be begun without a name counted now being let go first:
  // only then may its content wait for it.
  bool WillBegin(const NewContent::AheadJob* job) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t before = 0;
    for (const auto& queued : jobs_) {
      if (queued.get() == job) return !stop_ && named_ + before < kNamedAhead;
      if (Waiting(*queued)) ++before;
    }
    return false;
  }

  // A file made ahead has lost its name (renamed into place or removed), or a job has been
  // taken back.
  void Released(bool named) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (named) --named_;
    }
    changed_.notify_all();
  }

 private:
  AheadWriters()
      : threads_(StartThreads(
            kThreads, [this] { Run(); }, [this] { Stop(); })) {}

  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

  static bool Waiting(NewContent::AheadJob& job) {
    const std::lock_guard<std::mutex> lock(job.mutex);
    return job.stage == NewContent::AheadJob::Stage::kWaiting;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      // A job taken back goes at once; the next one waits for a name to be free.
      changed_.wait(lock, [this] {
        return stop_ || (!jobs_.empty() && (named_ < kNamedAhead || !Waiting(*jobs_.front())));
      });
      if (stop_) {
        for (const auto& job : jobs_) Finish(*job);
        jobs_.clear();
        return;
      }
      const std::shared_ptr<NewContent::AheadJob> job = std::move(jobs_.front());
      jobs_.pop_front();
      {
        const std::lock_guard<std::mutex> taken(job->mutex);
        if (job->stage != NewContent::AheadJob::Stage::kWaiting) continue;
        job->stage = NewContent::AheadJob::Stage::kRunning;
      }
      ++named_;
      lock.unlock();
      Make(*job);
      Finish(*job);
      lock.lock();
    }
  }

  // Makes the named new file of job's content, which takes over the name counted for it.
  static void Make(NewContent::AheadJob& job);

  static void Finish(NewContent::AheadJob& job) {
    {
      const std::lock_guard<std::mutex> lock(job.mutex);
      job.stage = NewContent::AheadJob::Stage::kDone;
    }
    job.done.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<NewContent::AheadJob>> jobs_;
  std::size_t named_ = 0;  // files made ahead that still have their name, and being made
  bool stop_ = false;
  std::vector<OwnThread> threads_;  // last: they end before the members they use
};

// One of the kNamedAhead names, held by a file made ahead until its name goes.
class NamedAhead {
 public:
  NamedAhead() = default;
  NamedAhead(const NamedAhead&) = delete;
  NamedAhead& operator=(const NamedAhead&) = delete;
  ~NamedAhead() { AheadWriters::Instance().Released(true); }
};

struct NewContent::State {
  FileSlot entry;      // names the file; the new file lies in its folder
  struct stat status;  // of the file as read (for Create: what the new file is to get)
  // Held before file: it is let go once file's name is gone.
  std::optional<NamedAhead> named;
  std::optional<NewFile> file;
  off_t written = 0;  // into file
  std::string text;   // held for writing in place, where there is no file
  bool create = false;
  std::uint64_t opened = 0;                // file's place in Syncer's order of openings
  std::shared_ptr<Syncer::Ticket> synced;  // of file's data, where started ahead
  bool wholeOnly = false;
  bool inPlace = false;  // the content waits in memory
  // Where the folder has no unnamed files: the access and inode flags of the file as read, for
  // a named new file made ahead (AheadWriters), and that file's job.
  std::optional<Access> access;
  std::optional<int> flags;
  std::shared_ptr<AheadJob> ahead;
  bool madeAhead = false;  // file is that one: whole, synced, closed, with access
  UniqueFd* closeBeforeRename = nullptr;
};

NewContent::NewContent(std::unique_ptr<State> state) : state_(std::move(state)) {}
NewContent::~NewContent() { EndAhead(true); }

std::size_t NewContent::HeldBytes() const { return state_->text.capacity(); }

bool NewContent::InPlace() const { return state_->inPlace; }

void AheadWriters::Make(NewContent::AheadJob& job) {
  NewContent::State& s = *job.state;
  s.named.emplace();
  std::optional<NewFile> file = NewFile::Create(s.entry.folder.get(), NewFile::Naming::kNamedOnly);
  // Whatever fails here is left to the save, which tries again and reports it.
  if (!file || !KeepOwner(file->fd(), s.status) || !StripInherited(file->fd())) {
    file.reset();
    s.named.reset();
    return;
  }
  if (s.flags) GiveInodeFlags(file->fd(), *s.flags);
  if (job.dropped || !WriteAll(file->fd(), s.text) || !GiveAccess(file->fd(), *s.access) ||
      job.dropped || !SyncData(file->fd()) || !file->CloseNamed()) {
    file.reset();
    s.named.reset();
    return;
  }
  s.file.emplace(std::move(*file));
  s.written = static_cast<off_t>(s.text.size());
  s.madeAhead = true;
}

void NewContent::WaitAhead() { EndAhead(false); }

void NewContent::CloseBeforeRename(UniqueFd& old) { state_->closeBeforeRename = &old; }

void NewContent::EndAhead(bool dropping) {
  State& s = *state_;
  if (!s.ahead) return;
  if (dropping) s.ahead->dropped = true;
  // A job held up by names that only later saves let go is taken back: waiting for it could
  // wait for ever.
  const bool begins = !dropping && AheadWriters::Instance().WillBegin(s.ahead.get());
  std::unique_lock<std::mutex> lock(s.ahead->mutex);
  if (s.ahead->stage == AheadJob::Stage::kWaiting && !begins) {
    s.ahead->stage = AheadJob::Stage::kDone;
    lock.unlock();
    AheadWriters::Instance().Released(false);
  } else {
    s.ahead->done.wait(lock, [&] { return s.ahead->stage == AheadJob::Stage::kDone; });
  }
  s.ahead.reset();
}

void NewContent::WholeOnly() { state_->wholeOnly = true; }

void NewContent::SyncAhead() {
  State& s = *state_;
  if (s.file && !writeFailed_ && !s.synced) {
    UniqueFd own(fcntl(s.file->fd(), F_DUPFD_CLOEXEC, 0));
    if (own.valid()) s.synced = Syncer::Instance().Sync(std::move(own), s.opened);
  }
  if (!s.access || writeFailed_ || s.ahead || s.madeAhead) return;
  auto job = std::make_shared<AheadJob>();
  job->state = &s;
  s.ahead = job;
  if (!AheadWriters::Instance().Add(job)) s.ahead.reset();
}

namespace {

// Runs produce into the file; false where a write failed.
bool ProduceInto(int fd, off_t expected, const NewContent::Producer& produce, off_t& written) {
  bool ok = false;
  // Where no thread can be started for a big file's writes (a thread limit), they are made here.
  std::optional<BackgroundFileSink> background;
  if (expected >= kBackgroundFrom) {
    try {
      background.emplace(fd);
    } catch (const std::system_error&) {
    }
  }
  if (background) {
    produce(*background);
    ok = background->Finish();
  } else {
    FileSink sink(fd);
    produce(sink);
    ok = sink.Finish();
  }
  struct stat st;
  ok = ok && fstat(fd, &st) == 0;
  written = ok ? st.st_size : 0;
  // A big file's last piece goes out now, as the pieces before it did. A small file's is left to
  // its sync, which writes many files' pieces together: one write-out each cost the worker more
  // than it spared the sync.
  if (ok && expected >= kBackgroundFrom) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return ok;
}

}  // namespace

std::unique_ptr<NewContent> NewContent::Write(FileSlot entry, int fd, const struct stat& st,
                                              const Producer& produce, std::set<dev_t>* flagless) {
  auto state = std::make_unique<State>();
  state->entry = std::move(entry);
  state->status = st;
  // Where the file system keeps no inode flags, its folders are neither append-only nor
  // immutable.
  const bool noFlags = flagless && flagless->contains(st.st_dev);
  // A file with several names must change under all of them: only writing in place does that.
  // Unnamed only: a name would outlive a crash or a signal. Where the file system has no
  // unnamed files, the content waits in memory, for a named file made ahead (SyncAhead) or by
  // the commit.
  bool named = false;
  if (st.st_nlink == 1 && state->entry.folder.valid() &&
      (noFlags || TakesNewFiles(state->entry.folder.get()))) {
    if (std::optional<NewFile> file =
            NewFile::Create(state->entry.folder.get(), NewFile::Naming::kUnnamedOnly)) {
      state->file.emplace(std::move(*file));
      state->opened = Syncer::Opened();
      if (!KeepOwner(state->file->fd(), st) || !StripInherited(state->file->fd()))
        state->file.reset();
    } else {
      named = true;
    }
  }
  std::unique_ptr<NewContent> content(new NewContent(std::move(state)));
  State& s = *content->state_;
  if (s.file) {
    CopyInodeFlags(fd, s.file->fd());
    content->writeFailed_ = !ProduceInto(s.file->fd(), st.st_size, produce, s.written);
  } else {
    s.inPlace = true;
    const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    s.text.reserve(size + size / 8);
    StringSink sink(s.text);
    produce(sink);
    // What a named file made ahead is to get, taken from the file as it was read; the commit
    // takes that file only where the file still has the same.
    if (named) {
      s.access = AccessOf(fd, st);
      if (!noFlags) {
        s.flags = OwnersFlags(fd);
        if (!s.flags && flagless && (errno == ENOTTY || errno == ENOSYS || errno == EOPNOTSUPP))
          flagless->insert(st.st_dev);
      }
    }
  }
  return content;
}

std::unique_ptr<NewContent> NewContent::Create(int folder, const std::string& name,
                                               const Producer& produce) {
  auto state = std::make_unique<State>();
  state->entry = FileSlot{UniqueFd(fcntl(folder, F_DUPFD_CLOEXEC, 0)), name};
  state->create = true;
  state->status.st_mode = S_IFREG | (0666 & ~CurrentUmask());
  state->status.st_nlink = 1;
  state->status.st_uid = geteuid();
  state->status.st_gid = getegid();
  if (state->entry.folder.valid()) {
    if (std::optional<NewFile> file = NewFile::Create(state->entry.folder.get()))
      state->file.emplace(std::move(*file));
  }
  if (!state->file || !StripInherited(state->file->fd())) throw EFCreateError(name);
  std::unique_ptr<NewContent> content(new NewContent(std::move(state)));
  State& s = *content->state_;
  content->writeFailed_ = !ProduceInto(s.file->fd(), 0, produce, s.written);
  return content;
}

bool NewContent::Commit(int fd, const struct stat& now, const FileIdentity* loaded,
                        const std::string& shownPath) {
  const HeldSignals held;
  State& s = *state_;
  if (writeFailed_) throw EWriteError();
  if (s.create) {
    NewFile& file = *s.file;
    if (fchmod(file.fd(), s.status.st_mode & 07777) != 0 || !SyncData(file.fd()))
      throw EWriteError();
    if (!file.CloseAs(s.entry.name)) throw EFCreateError(shownPath);
    return true;
  }
  if (!Unchanged(fd, loaded)) throw EFChangedError(shownPath);
  WaitAhead();
  // A file made ahead is whole, synced and closed; it is taken where the file still has the
  // access that it was given, else it goes.
  bool ready = false;
  if (s.madeAhead) {
    const std::optional<Access> access = AccessOf(fd, now);
    ready = now.st_nlink == 1 && access && *access == *s.access;
    if (!ready) {
      s.file.reset();
      s.named.reset();
      s.madeAhead = false;
    }
  }
  if (!s.file && now.st_nlink == 1 && TakesNewFiles(s.entry.folder.get())) {
    // No unnamed file could hold it ahead: a named one now, while the signals wait.
    std::optional<NewFile> file = NewFile::Create(s.entry.folder.get());
    if (file && KeepOwner(file->fd(), now) && StripInherited(file->fd())) {
      CopyInodeFlags(fd, file->fd());
      if (!WriteAll(file->fd(), s.text)) throw EWriteError();
      s.written = static_cast<off_t>(s.text.size());
      s.file.emplace(std::move(*file));
    }
  }
  if (ready || (s.file && now.st_nlink == 1 && KeepOwner(s.file->fd(), now) &&
                CopyAccess(fd, s.file->fd(), now))) {
    NewFile& file = *s.file;
    // The data goes on the disk before the rename: no file system promises that order itself
    // (ext4's replace-by-rename heuristic does not hold with unwritten extents).
    if (!ready && !(s.synced ? s.synced->Wait() : SyncData(file.fd()))) throw EWriteError();
    // The entry must still name the file that was checked, unchanged, right up to the rename.
    struct stat named;
    if (fstatat(s.entry.folder.get(), s.entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(named, now) || !Unchanged(fd, loaded)) {
      throw EFChangedError(shownPath);
    }
    if (s.closeBeforeRename && s.closeBeforeRename->get() == fd) s.closeBeforeRename->Reset();
    if (!file.CloseAndRenameOver(s.entry.name)) throw EFCreateError(shownPath);
    s.named.reset();
    return true;
  }
  // In place, so that every name sees it: from memory, or from the new file that could not
  // take the old one's place.
  if (s.wholeOnly || !MayWriteThroughName(s.entry, now)) throw EFCreateError(shownPath);
  const Source source = s.file ? Source{{}, s.file->fd(), s.written} : Source{s.text, -1, 0};
  const off_t newSize = s.file ? s.written : static_cast<off_t>(s.text.size());
  RecoveryCopy copy(s.entry, fd, now, shownPath);
  if (!Unchanged(fd, loaded)) {
    copy.Remove();
    throw EFChangedError(shownPath);
  }
  if (!ReserveForInPlace(fd, now, newSize)) {
    copy.Remove();
    throw EWriteError();
  }
  try {
    WriteInPlace(fd, now, source);
    if (!SyncData(fd)) throw EWriteError();
  } catch (const EWriteError&) {
    // A file system that reserves nothing for overwriting (copy-on-write) can fail half-way:
    // the old bytes go back, or else the copy stays and the message says where.
    if (!copy.PutBack(fd, now)) throw EFPartlyWrittenError(shownPath, copy.ShownPath());
    copy.Remove();
    throw;
  }
  copy.Remove();
  return false;
}

bool WriteWholeFile(int folder, const std::string& name, std::string_view data) {
  const HeldSignals held;
  const auto produce = [&](TextSink& out) { out.Write(data); };
  try {
    const FileSlot slot{UniqueFd(fcntl(folder, F_DUPFD_CLOEXEC, 0)), name};
    FileSlot entry;
    struct stat st;
    UniqueFd fd(OpenRegularFile(slot, O_RDWR, st, &entry));
    if (!fd.valid() && errno == EACCES) fd.Reset(OpenRegularFile(slot, O_RDONLY, st, &entry));
    if (!fd.valid()) {
      if (errno != ENOENT) return false;
      return NewContent::Create(folder, name, produce)->Commit(-1, st, nullptr, name);
    }
    // Only ever replaced whole: another instance reading it meanwhile sees the old content or
    // the new one.
    const auto content = NewContent::Write(std::move(entry), fd.get(), st, produce);
    content->WholeOnly();
    content->Commit(fd.get(), st, nullptr, name);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace tramsel
