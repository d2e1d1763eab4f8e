#include "core/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/extension.h"
#include "core/own_thread.h"
#include "core/walk_limits.h"

namespace tramsel {

namespace {

// Below the start folder every folder is opened from its parent's handle without following a
// link, so a folder that is replaced by a link while the walk runs is not entered either.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kReadBuffer = 32 * 1024;
// What a held name costs beyond its bytes (string, vector slot), and a subfolder's node (the
// node, its entry in the set of known folders, its slots in the lists).
constexpr std::size_t kEntryCost = 32;
constexpr std::size_t kFolderCost = 320;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool IsHidden(const char* name) { return name[0] == '.'; }

// Failures that say nothing about the folder, only that the program or the system has run out:
// such a folder is not empty, and leaving it out would shorten the list in silence.
bool Starved(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

[[noreturn]] void ThrowStarved(const std::string& folder, int error) {
  throw Error("Die Suche wird abgebrochen: Ordner " + folder + " kann nicht geöffnet werden, " +
              (error == ENOMEM ? "zu wenig Speicher" : "zu viele offene Dateien"));
}

bool PointsAtFolder(int dirFd, const char* name) {
  struct stat target;
  return fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

std::string JoinPath(const std::string& folder, const char* name) {
  std::string path;
  path.reserve(folder.size() + std::char_traits<char>::length(name));
  path += folder;
  path += name;
  return path;
}

// A folder's place in the list: its parent's key followed by its index among the parent's
// subfolders, coded so that byte order is number order and no code is the prefix of another.
// Keys then sort in pre-order, the order in which the walk lists the folders.
void AppendIndex(std::string& key, std::uint32_t index) {
  if (index < 0xFF) {
    key += static_cast<char>(index);
    return;
  }
  key += '\xFF';
  for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>((index >> shift) & 0xFF);
}

enum class State { kKnown, kReading, kPartial, kRead };

struct Folder {
  std::shared_ptr<Folder> parent;  // kept for opening the chain again after an eviction
  std::string path;                // ends in '/'
  std::size_t nameStart = 0;
  std::string key;
  bool anchor = false;  // the start folder: its handle stays open to the end

  // Guarded by the walk's mutex.
  State state = State::kKnown;
  bool readAhead = false;  // read by a worker: counts against the bounds until listed
  bool opened = false;     // counted off its parent's unopened subfolders
  int fd = -1;             // kept while subfolders remain to be opened from it
  int pins = 0;            // threads opening a subfolder from fd right now
  std::size_t unopened = 0;
  bool held = false;
  std::list<Folder*>::iterator heldAt;
  std::size_t counted = 0;  // bytes added to the walk's total

  // Written by the thread that reads the folder, used by the calling thread once published.
  std::vector<std::string> files;
  std::vector<std::string> subfolderNames;
  std::vector<std::shared_ptr<Folder>> children;
  std::size_t bytes = 0;
  std::exception_ptr failure;

  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (fd >= 0) close(fd);
  }
  std::string Name() const { return path.substr(nameStart, path.size() - 1 - nameStart); }
};

using FolderPtr = std::shared_ptr<Folder>;

struct ByKey {
  bool operator()(const FolderPtr& a, const FolderPtr& b) const { return a->key < b->key; }
};

std::size_t HandleBudget(const WalkLimits& limits) {
  if (limits.handles != 0) return limits.handles;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 512;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 8, 512);
}

// The calling thread lists the folders in order and reads each one itself unless a worker has
// read it already; the workers read the known folders that come first in the list, as far
// ahead as the bounds allow.
class Walk {
 public:
  Walk(std::string_view typed, const WalkLimits& limits)
      : typed_(typed), limits_(limits), handleBudget_(HandleBudget(limits)) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    Stop();
    held_.clear();
    known_.clear();
    // A folder holds its subfolders and each subfolder its parent: after a walk that ended
    // early, the folders read but not listed are let go link by link.
    std::vector<FolderPtr> rest = std::move(pending_);
    rest.push_back(std::move(current_));
    rest.push_back(std::move(root_));
    while (!rest.empty()) {
      const FolderPtr folder = std::move(rest.back());
      rest.pop_back();
      if (!folder) continue;
      for (FolderPtr& child : folder->children) rest.push_back(std::move(child));
      folder->children.clear();
    }
  }

  void Run(const std::string& folder, const std::function<void(std::string&&)>& onFile);

 private:
  struct Opened {
    UniqueFd fd;
    int error = 0;  // when fd is not open
  };

  void StartWorkers();
  void Stop();
  void AskToStop();
  void Work();
  UniqueFd OpenHere(Folder& folder);
  void GiveBack(Folder& folder);
  template <typename Sink>
  bool ReadEntries(Folder& folder, int fd, char* buffer, std::size_t cap, Sink&& sink);
  void MakeChildren(const FolderPtr& folder);
  void Publish(Folder& folder, UniqueFd fd, State state);
  void Listed(Folder& folder);
  Opened OpenFolder(Folder& folder);
  int OpenBelow(int dirFd, const std::string& name);
  void Hold(Folder& folder);
  void Touch(Folder& folder);
  void MaybeRelease(Folder& folder);
  void EvictAll();

  const std::string typed_;
  const WalkLimits limits_;
  const std::size_t handleBudget_;

  std::mutex mutex_;
  std::condition_variable workCv_;    // workers wait for folders to read
  std::condition_variable readCv_;    // the calling thread waits for a worker's folder
  std::set<FolderPtr, ByKey> known_;  // found, not yet taken by any thread
  std::list<Folder*> held_;           // handles kept for subfolders, most recently used first
  std::size_t ahead_ = 0;
  std::size_t aheadBytes_ = 0;
  bool paused_ = false;
  // Set once an open ran out of descriptors or memory: from then on the workers take no folder
  // and the calling thread reads every folder itself, with all the descriptors there are.
  bool starved_ = false;
  int idle_ = 0;
  int reading_ = 0;            // workers between taking a folder and publishing it
  std::set<Folder*> partial_;  // read in part by a worker, holding their handles
  const Folder* waitingFor_ = nullptr;
  std::atomic<bool> stop_{false};
  std::vector<OwnThread> workers_;

  // The calling thread's own: the folders still to list, next one last.
  std::vector<FolderPtr> pending_;
  FolderPtr current_;
  FolderPtr root_;
};

void Walk::Run(const std::string& folder, const std::function<void(std::string&&)>& onFile) {
  const auto begin = std::chrono::steady_clock::now();
  // A path the system cannot take contributes nothing.
  if (folder.size() >= PATH_MAX) return;
  // The start folder is opened as the user chose it: links in its own path are fine.
  UniqueFd rootFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) {
    const int error = errno;
    if (Starved(error)) ThrowStarved(folder, error);
    return;
  }
  const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  auto list = [&onFile](Folder& f, const char* name) { onFile(JoinPath(f.path, name)); };

  root_ = std::make_shared<Folder>();
  root_->path = folder;
  root_->nameStart = folder.size();
  root_->anchor = true;
  root_->state = State::kReading;
  ReadEntries(*root_, rootFd.get(), buffer.get(), 0, list);
  MakeChildren(root_);
  {
    std::lock_guard lock(mutex_);
    Publish(*root_, std::move(rootFd), State::kRead);
    Listed(*root_);
  }
  bool started = false;
  while (!pending_.empty()) {
    if (!started && std::chrono::steady_clock::now() - begin >= limits_.workersAfter) {
      StartWorkers();
      started = true;
    }
    current_ = std::move(pending_.back());
    pending_.pop_back();
    Folder* const f = current_.get();
    std::unique_lock lock(mutex_);
    while (f->state == State::kReading) {
      waitingFor_ = f;
      readCv_.wait(lock);
    }
    waitingFor_ = nullptr;
    if (f->state == State::kKnown) {
      // Not taken by a worker, or given back: read it here, listing as it is read.
      known_.erase(current_);
      f->state = State::kReading;
      lock.unlock();
      UniqueFd fd = OpenHere(*f);
      if (fd.get() >= 0) ReadEntries(*f, fd.get(), buffer.get(), 0, list);
      MakeChildren(current_);
      lock.lock();
      Publish(*f, std::move(fd), State::kRead);
    } else {
      partial_.erase(f);
      const bool partial = f->state == State::kPartial;
      lock.unlock();
      if (f->failure) std::rethrow_exception(f->failure);
      for (std::string& path : f->files) onFile(std::move(path));
      std::vector<std::string>().swap(f->files);
      if (partial) {
        // A worker left the rest of a big folder: read on from where it stopped.
        UniqueFd fd(std::exchange(f->fd, -1));
        ReadEntries(*f, fd.get(), buffer.get(), 0, list);
        MakeChildren(current_);
        lock.lock();
        Publish(*f, std::move(fd), State::kRead);
      } else {
        lock.lock();
      }
    }
    Listed(*f);
  }
}

void Walk::StartWorkers() {
  if (limits_.threads == 0) return;
  {
    std::lock_guard lock(mutex_);
    if (starved_) return;
  }
  workers_.reserve(limits_.threads);
  try {
    for (unsigned i = 0; i < limits_.threads; ++i)
      workers_.emplace_back([this] { Work(); }, [this] { AskToStop(); });
  } catch (const std::system_error&) {
    // Fewer workers, or none: the calling thread reads what they do not.
  }
}

void Walk::AskToStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  workCv_.notify_all();
}

void Walk::Stop() {
  AskToStop();
  for (OwnThread& worker : workers_) worker.Stop();
  workers_.clear();
}

void Walk::Work() {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadBuffer]);
  if (!buffer) return;
  auto hold = [](Folder& f, const char* name) {
    f.files.push_back(JoinPath(f.path, name));
    f.bytes += f.files.back().size() + kEntryCost;
  };
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    workCv_.wait(lock, [this] { return stop_ || (!paused_ && !starved_ && !known_.empty()); });
    --idle_;
    if (stop_) return;
    const FolderPtr f = std::move(known_.extract(known_.begin()).value());
    f->state = State::kReading;
    f->readAhead = true;
    if (++ahead_ >= limits_.folders) paused_ = true;
    ++reading_;
    lock.unlock();

    State state = State::kRead;
    UniqueFd fd;
    try {
      Opened opened = OpenFolder(*f);
      if (opened.fd.get() < 0 && Starved(opened.error)) {
        lock.lock();
        GiveBack(*f);
        continue;
      }
      fd = std::move(opened.fd);
      if (fd.get() >= 0 && !ReadEntries(*f, fd.get(), buffer.get(), limits_.folderBytes, hold)) {
        state = State::kPartial;
      } else {
        MakeChildren(f);
      }
    } catch (...) {
      // Out of memory, say: the calling thread raises it when it gets to this folder.
      f->failure = std::current_exception();
      f->children.clear();
      fd.reset();
      state = State::kRead;
    }
    lock.lock();
    try {
      Publish(*f, std::move(fd), state);
    } catch (...) {
      f->failure = std::current_exception();
      f->state = State::kRead;
      if (waitingFor_ == f.get()) readCv_.notify_one();
    }
    if (--reading_ == 0 && starved_) readCv_.notify_one();
  }
}

// Under the mutex: a worker that found no descriptor for the folder leaves it to the calling
// thread, and the workers take no more.
void Walk::GiveBack(Folder& f) {
  starved_ = true;
  f.readAhead = false;
  --ahead_;
  f.state = State::kKnown;
  --reading_;
  readCv_.notify_one();
}

// The calling thread opens a folder. Out of descriptors, it waits for the workers to put down
// theirs, closes every handle kept for later and every folder read in part (read again from its
// start when the listing gets there), and tries once more; only then the search fails.
UniqueFd Walk::OpenHere(Folder& folder) {
  Opened opened = OpenFolder(folder);
  if (opened.fd.get() >= 0 || !Starved(opened.error)) return std::move(opened.fd);
  {
    std::unique_lock lock(mutex_);
    starved_ = true;
    readCv_.wait(lock, [this] { return reading_ == 0; });
    for (Folder* f : partial_) {
      close(f->fd);
      f->fd = -1;
      std::vector<std::string>().swap(f->files);
      std::vector<std::string>().swap(f->subfolderNames);
      if (f->readAhead) {
        --ahead_;
        aheadBytes_ -= f->counted;
        f->readAhead = false;
        f->counted = 0;
      }
      f->bytes = 0;
      f->state = State::kKnown;
    }
    partial_.clear();
    EvictAll();
  }
  opened = OpenFolder(folder);
  if (opened.fd.get() < 0 && Starved(opened.error)) ThrowStarved(folder.path, opened.error);
  return std::move(opened.fd);
}

// Reads the folder's entries from fd: each file that passes goes to sink, each subfolder to
// enter into subfolderNames. Returns false when it stopped at cap bytes with entries left.
template <typename Sink>
bool Walk::ReadEntries(Folder& folder, int fd, char* buffer, std::size_t cap, Sink&& sink) {
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return true;
    const ssize_t n = getdents64(fd, buffer, kReadBuffer);
    // A failing read ends the folder as if it had no further entries.
    if (n <= 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const bool matches = ExtensionMatches(name, typed_);
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        // Without a match only a folder matters, and a hidden one is not entered anyway.
        if (!matches && IsHidden(name)) continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (type == DT_DIR) {
        if (!IsHidden(name)) {
          folder.subfolderNames.emplace_back(name);
          folder.bytes += folder.subfolderNames.back().size() + kEntryCost;
        }
      } else if (matches && (type != DT_LNK || !PointsAtFolder(fd, name))) {
        sink(folder, name);
      }
    }
    if (cap != 0 && folder.bytes >= cap) return false;
  }
}

void Walk::MakeChildren(const FolderPtr& folder) {
  Folder& f = *folder;
  f.children.reserve(f.subfolderNames.size());
  std::uint32_t index = 0;
  for (const std::string& name : f.subfolderNames) {
    // A path the system cannot take contributes nothing.
    if (f.path.size() + name.size() + 1 >= PATH_MAX) continue;
    auto child = std::make_shared<Folder>();
    child->parent = folder;
    child->path.reserve(f.path.size() + name.size() + 1);
    child->path += f.path;
    child->path += name;
    child->path += '/';
    child->nameStart = f.path.size();
    child->key.reserve(f.key.size() + 5);
    child->key = f.key;
    AppendIndex(child->key, index++);
    f.bytes += child->path.size() + child->key.size() + kFolderCost;
    f.children.push_back(std::move(child));
  }
  std::vector<std::string>().swap(f.subfolderNames);
}

// Under the mutex: hands a read folder to the calling thread and its subfolders to the workers.
void Walk::Publish(Folder& f, UniqueFd fd, State state) {
  if (state == State::kPartial) {
    f.fd = fd.release();
    partial_.insert(&f);
  } else {
    f.unopened = f.children.size();
    if (f.anchor || !f.children.empty()) {
      f.fd = fd.release();
      if (!f.anchor) Hold(f);
    }
    for (const FolderPtr& child : f.children) known_.insert(child);
    std::string().swap(f.key);
  }
  if (f.readAhead) {
    aheadBytes_ += f.bytes - f.counted;
    f.counted = f.bytes;
    if (aheadBytes_ >= limits_.bytes) paused_ = true;
  }
  f.state = state;
  if (waitingFor_ == &f) readCv_.notify_one();
  if (idle_ > 0 && !paused_ && !f.children.empty()) {
    if (f.children.size() == 1) {
      workCv_.notify_one();
    } else {
      workCv_.notify_all();
    }
  }
}

// Under the mutex, once the folder's files are listed: its subfolders come next.
void Walk::Listed(Folder& f) {
  if (f.readAhead) {
    --ahead_;
    aheadBytes_ -= f.counted;
  }
  if (paused_ && ahead_ <= limits_.folders / 2 && aheadBytes_ <= limits_.bytes / 2) {
    paused_ = false;
    workCv_.notify_all();
  }
  for (auto it = f.children.rbegin(); it != f.children.rend(); ++it) pending_.push_back(*it);
  std::vector<FolderPtr>().swap(f.children);
}

// Opens the folder from its parent's handle; the parent's handle, when it was closed, from the
// nearest open one above it, name by name. Without a handle, error says why.
Walk::Opened Walk::OpenFolder(Folder& folder) {
  Folder* const parent = folder.parent.get();
  Folder* base = parent;
  std::vector<Folder*> chain;
  {
    std::lock_guard lock(mutex_);
    while (base->fd < 0) {
      chain.push_back(base);
      base = base->parent.get();
    }
    ++base->pins;
    Touch(*base);
  }
  // A pinned handle is neither closed nor evicted, so it is used without the mutex.
  int dirFd = base->fd;
  int error = 0;
  UniqueFd reopened;
  for (auto it = chain.rbegin(); it != chain.rend() && dirFd >= 0; ++it) {
    dirFd = OpenBelow(dirFd, (*it)->Name());
    if (dirFd < 0) error = errno;
    reopened = UniqueFd(dirFd);
  }
  Opened opened;
  if (dirFd >= 0) {
    opened.fd = UniqueFd(OpenBelow(dirFd, folder.Name()));
    if (opened.fd.get() < 0) error = errno;
  }
  opened.error = error;

  std::lock_guard lock(mutex_);
  --base->pins;
  // A folder that found no descriptor is opened again later: its parent still counts it.
  if (!folder.opened && (opened.fd.get() >= 0 || !Starved(error))) {
    folder.opened = true;
    --parent->unopened;
  }
  if (reopened.get() >= 0 && parent->fd < 0 && parent->unopened > 0 && !Starved(error)) {
    parent->fd = reopened.release();
    Hold(*parent);
  }
  MaybeRelease(*parent);
  if (base != parent) MaybeRelease(*base);
  return opened;
}

// The folder's handle, or -1 with errno set.
int Walk::OpenBelow(int dirFd, const std::string& name) {
  int fd = openat(dirFd, name.c_str(), kFolderFlags);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    // The kept handles must not cost a folder: give them up and try once more.
    {
      std::lock_guard lock(mutex_);
      EvictAll();
    }
    fd = openat(dirFd, name.c_str(), kFolderFlags);
  }
  return fd;
}

// Under the mutex. Keeps the folder's handle; beyond the budget the least recently used
// handles that no thread is using are closed.
void Walk::Hold(Folder& f) {
  held_.push_front(&f);
  f.heldAt = held_.begin();
  f.held = true;
  for (auto it = held_.end(); held_.size() > handleBudget_ && it != held_.begin();) {
    --it;
    Folder* victim = *it;
    if (victim == &f || victim->pins > 0) continue;
    it = held_.erase(it);
    victim->held = false;
    close(victim->fd);
    victim->fd = -1;
  }
}

void Walk::Touch(Folder& f) {
  if (f.held) held_.splice(held_.begin(), held_, f.heldAt);
}

// Under the mutex: closes the handle once no subfolder needs it any more.
void Walk::MaybeRelease(Folder& f) {
  if (f.anchor || f.unopened > 0 || f.pins > 0 || f.fd < 0) return;
  if (f.held) {
    held_.erase(f.heldAt);
    f.held = false;
  }
  close(f.fd);
  f.fd = -1;
}

void Walk::EvictAll() {
  for (auto it = held_.begin(); it != held_.end();) {
    Folder* victim = *it;
    if (victim->pins > 0) {
      ++it;
      continue;
    }
    it = held_.erase(it);
    victim->held = false;
    close(victim->fd);
    victim->fd = -1;
  }
}

}  // namespace

void CollectFiles(const std::string& folder, std::string_view typed,
                  const std::function<void(std::string&&)>& onFile, const WalkLimits& limits) {
  Walk walk(typed, limits);
  walk.Run(folder, onFile);
}

void CollectFiles(const std::string& folder, std::string_view typed,
                  const std::function<void(std::string&&)>& onFile) {
  CollectFiles(folder, typed, onFile, WalkLimits{});
}

}  // namespace tramsel
