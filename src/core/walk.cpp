#include "core/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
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
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/extension.h"
#include "core/own_thread.h"
#include "core/unique_fd.h"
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

// What opening a folder's subfolders takes: where the folder is, and its descriptor while one is
// kept. Each handle keeps its parent's alive, so that a subfolder whose parent's descriptor was
// closed can open the chain again from the nearest open one above; nothing points back down, so
// no cycle forms between them and the folders that own them.
struct FolderHandle {
  std::shared_ptr<FolderHandle> parent;
  std::string path;  // ends in '/'
  std::size_t nameStart = 0;
  bool anchor = false;  // the start folder: its descriptor stays open to the end

  // Guarded by the walk's mutex.
  UniqueFd fd;   // kept while subfolders remain to be opened from it
  int pins = 0;  // threads opening a subfolder from fd right now
  std::size_t unopened = 0;
  bool held = false;
  std::list<FolderHandle*>::iterator heldAt;

  std::string Name() const { return path.substr(nameStart, path.size() - 1 - nameStart); }
};

// A folder on its way from being found to being listed. Its subfolders belong to it until it is
// listed; then they wait in the walk's list of folders to come.
struct Folder {
  std::shared_ptr<FolderHandle> handle;
  std::string key;

  // Guarded by the walk's mutex.
  State state = State::kKnown;
  bool readAhead = false;   // read by a worker: counts against the bounds until listed
  bool opened = false;      // counted off its parent's unopened subfolders
  std::size_t counted = 0;  // bytes added to the walk's total

  // Written by the thread that reads the folder, used by the calling thread once published.
  UniqueFd rest;  // where a worker stopped reading a big folder
  std::vector<std::string> files;
  std::vector<std::string> subfolderNames;
  std::vector<std::shared_ptr<Folder>> children;
  std::size_t bytes = 0;
  std::exception_ptr failure;

  const std::string& Path() const { return handle->path; }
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
  Walk(std::string_view typed, const WalkLimits& limits,
       const std::function<void(std::string&&)>& onFile)
      : typed_(typed), limits_(limits), handleBudget_(HandleBudget(limits)), onFile_(onFile) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  // The workers stop before any folder goes: they use the handles that the folders keep.
  ~Walk() { Stop(); }

  void Run(const std::string& folder);

 private:
  struct Opened {
    UniqueFd fd;
    int error = 0;  // when fd is not open
  };

  UniqueFd OpenStart(const std::string& folder);
  void ListStart(const std::string& folder, UniqueFd fd);
  void ListNext();
  void ListHeldFiles(Folder& folder);
  void ReadHere(Folder& folder, int fd);
  void StartWorkers();
  void Stop();
  void AskToStop();
  void Work();
  UniqueFd OpenHere(Folder& folder);
  void GiveBack(Folder& folder);
  void DropPartial();
  template <typename Sink>
  bool ReadEntries(Folder& folder, int fd, char* buffer, std::size_t cap, Sink&& sink);
  void MakeChildren(Folder& folder);
  void Publish(Folder& folder, UniqueFd fd, State state);
  void Listed(Folder& folder);
  Opened OpenFolder(Folder& folder);
  int OpenBelow(int dirFd, const std::string& name);
  void Hold(FolderHandle& handle);
  void Touch(FolderHandle& handle);
  void MaybeRelease(FolderHandle& handle);
  void EvictAll();

  const std::string typed_;
  const WalkLimits limits_;
  const std::size_t handleBudget_;
  const std::function<void(std::string&&)>& onFile_;

  std::mutex mutex_;
  std::condition_variable workCv_;    // workers wait for folders to read
  std::condition_variable readCv_;    // the calling thread waits for a worker's folder
  std::set<FolderPtr, ByKey> known_;  // found, not yet taken by any thread
  std::list<FolderHandle*> held_;     // handles kept for subfolders, most recently used first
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

  // The calling thread's own: its read buffer, the folders still to list (next one last) and
  // the one being listed, kept here rather than on the stack so that a walk ended by an
  // exception lets go of it only after the workers have stopped.
  std::unique_ptr<char[]> buffer_;
  std::vector<FolderPtr> pending_;
  FolderPtr current_;
};

void Walk::Run(const std::string& folder) {
  const auto begin = std::chrono::steady_clock::now();
  UniqueFd start = OpenStart(folder);
  if (!start.valid()) return;
  buffer_.reset(new char[kReadBuffer]);
  ListStart(folder, std::move(start));
  bool started = false;
  while (!pending_.empty()) {
    if (!started && std::chrono::steady_clock::now() - begin >= limits_.workersAfter) {
      StartWorkers();
      started = true;
    }
    ListNext();
  }
}

// The start folder is opened as the user chose it: links in its own path are fine. Invalid where
// it contributes nothing.
UniqueFd Walk::OpenStart(const std::string& folder) {
  // A path the system cannot take contributes nothing.
  if (folder.size() >= PATH_MAX) return UniqueFd();
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    if (Starved(error)) ThrowStarved(folder, error);
  }
  return fd;
}

void Walk::ListStart(const std::string& folder, UniqueFd fd) {
  current_ = std::make_shared<Folder>();
  Folder& root = *current_;
  root.handle = std::make_shared<FolderHandle>();
  root.handle->path = folder;
  root.handle->nameStart = folder.size();
  root.handle->anchor = true;
  root.state = State::kReading;
  ReadHere(root, fd.get());
  std::lock_guard lock(mutex_);
  Publish(root, std::move(fd), State::kRead);
  Listed(root);
}

// Lists the next folder: read here, listing as it is read, or read by a worker.
void Walk::ListNext() {
  current_ = std::move(pending_.back());
  pending_.pop_back();
  Folder& f = *current_;
  std::unique_lock lock(mutex_);
  while (f.state == State::kReading) {
    waitingFor_ = &f;
    readCv_.wait(lock);
  }
  waitingFor_ = nullptr;
  UniqueFd fd;
  if (f.state == State::kKnown) {
    // Not taken by a worker, or given back.
    known_.erase(current_);
    f.state = State::kReading;
    lock.unlock();
    fd = OpenHere(f);
  } else {
    partial_.erase(&f);
    const bool partial = f.state == State::kPartial;
    lock.unlock();
    ListHeldFiles(f);
    if (!partial) {
      lock.lock();
      Listed(f);
      return;
    }
    // A worker left the rest of a big folder: read on from where it stopped.
    fd = std::move(f.rest);
  }
  ReadHere(f, fd.get());
  lock.lock();
  Publish(f, std::move(fd), State::kRead);
  Listed(f);
}

// What a worker read of the folder, or its failure.
void Walk::ListHeldFiles(Folder& f) {
  if (f.failure) std::rethrow_exception(f.failure);
  for (std::string& path : f.files) onFile_(std::move(path));
  std::vector<std::string>().swap(f.files);
}

// Reads the rest of the folder on the calling thread, listing each file at once.
void Walk::ReadHere(Folder& f, int fd) {
  auto list = [this](Folder& folder, const char* name) { onFile_(JoinPath(folder.Path(), name)); };
  if (fd >= 0) ReadEntries(f, fd, buffer_.get(), 0, list);
  MakeChildren(f);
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
    f.files.push_back(JoinPath(f.Path(), name));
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
      if (!opened.fd.valid() && Starved(opened.error)) {
        lock.lock();
        GiveBack(*f);
        continue;
      }
      fd = std::move(opened.fd);
      if (fd.valid() && !ReadEntries(*f, fd.get(), buffer.get(), limits_.folderBytes, hold)) {
        state = State::kPartial;
      } else {
        MakeChildren(*f);
      }
    } catch (...) {
      // Out of memory, say: the calling thread raises it when it gets to this folder.
      f->failure = std::current_exception();
      f->children.clear();
      fd.Reset();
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
  if (opened.fd.valid() || !Starved(opened.error)) return std::move(opened.fd);
  {
    std::unique_lock lock(mutex_);
    starved_ = true;
    readCv_.wait(lock, [this] { return reading_ == 0; });
    DropPartial();
    EvictAll();
  }
  opened = OpenFolder(folder);
  if (!opened.fd.valid() && Starved(opened.error)) ThrowStarved(folder.Path(), opened.error);
  return std::move(opened.fd);
}

// Under the mutex: the folders read in part put down their descriptors and what they hold, to be
// read again from their start.
void Walk::DropPartial() {
  for (Folder* f : partial_) {
    f->rest.Reset();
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

void Walk::MakeChildren(Folder& f) {
  const std::string& path = f.Path();
  f.children.reserve(f.subfolderNames.size());
  std::uint32_t index = 0;
  for (const std::string& name : f.subfolderNames) {
    // A path the system cannot take contributes nothing.
    if (path.size() + name.size() + 1 >= PATH_MAX) continue;
    auto child = std::make_shared<Folder>();
    child->handle = std::make_shared<FolderHandle>();
    FolderHandle& handle = *child->handle;
    handle.parent = f.handle;
    handle.path.reserve(path.size() + name.size() + 1);
    handle.path += path;
    handle.path += name;
    handle.path += '/';
    handle.nameStart = path.size();
    child->key.reserve(f.key.size() + 5);
    child->key = f.key;
    AppendIndex(child->key, index++);
    f.bytes += handle.path.size() + child->key.size() + kFolderCost;
    f.children.push_back(std::move(child));
  }
  std::vector<std::string>().swap(f.subfolderNames);
}

// Under the mutex: hands a read folder to the calling thread and its subfolders to the workers.
void Walk::Publish(Folder& f, UniqueFd fd, State state) {
  if (state == State::kPartial) {
    f.rest = std::move(fd);
    partial_.insert(&f);
  } else {
    FolderHandle& handle = *f.handle;
    handle.unopened = f.children.size();
    if (handle.anchor || !f.children.empty()) {
      handle.fd = std::move(fd);
      if (!handle.anchor) Hold(handle);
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
  FolderHandle* const parent = folder.handle->parent.get();
  FolderHandle* base = parent;
  std::vector<FolderHandle*> chain;
  {
    std::lock_guard lock(mutex_);
    while (!base->fd.valid()) {
      chain.push_back(base);
      base = base->parent.get();
    }
    ++base->pins;
    Touch(*base);
  }
  // A pinned handle is neither closed nor evicted, so it is used without the mutex.
  int dirFd = base->fd.get();
  int error = 0;
  UniqueFd reopened;
  for (auto it = chain.rbegin(); it != chain.rend() && dirFd >= 0; ++it) {
    dirFd = OpenBelow(dirFd, (*it)->Name());
    if (dirFd < 0) error = errno;
    reopened = UniqueFd(dirFd);
  }
  Opened opened;
  if (dirFd >= 0) {
    opened.fd = UniqueFd(OpenBelow(dirFd, folder.handle->Name()));
    if (!opened.fd.valid()) error = errno;
  }
  opened.error = error;

  std::lock_guard lock(mutex_);
  --base->pins;
  // A folder that found no descriptor is opened again later: its parent still counts it.
  if (!folder.opened && (opened.fd.valid() || !Starved(error))) {
    folder.opened = true;
    --parent->unopened;
  }
  if (reopened.valid() && !parent->fd.valid() && parent->unopened > 0 && !Starved(error)) {
    parent->fd = std::move(reopened);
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
void Walk::Hold(FolderHandle& h) {
  held_.push_front(&h);
  h.heldAt = held_.begin();
  h.held = true;
  for (auto it = held_.end(); held_.size() > handleBudget_ && it != held_.begin();) {
    --it;
    FolderHandle* victim = *it;
    if (victim == &h || victim->pins > 0) continue;
    it = held_.erase(it);
    victim->held = false;
    victim->fd.Reset();
  }
}

void Walk::Touch(FolderHandle& h) {
  if (h.held) held_.splice(held_.begin(), held_, h.heldAt);
}

// Under the mutex: closes the handle once no subfolder needs it any more.
void Walk::MaybeRelease(FolderHandle& h) {
  if (h.anchor || h.unopened > 0 || h.pins > 0 || !h.fd.valid()) return;
  if (h.held) {
    held_.erase(h.heldAt);
    h.held = false;
  }
  h.fd.Reset();
}

void Walk::EvictAll() {
  for (auto it = held_.begin(); it != held_.end();) {
    FolderHandle* victim = *it;
    if (victim->pins > 0) {
      ++it;
      continue;
    }
    it = held_.erase(it);
    victim->held = false;
    victim->fd.Reset();
  }
}

}  // namespace

void CollectFiles(const std::string& folder, std::string_view typed,
                  const std::function<void(std::string&&)>& onFile, const WalkLimits& limits) {
  Walk walk(typed, limits, onFile);
  walk.Run(folder);
}

void CollectFiles(const std::string& folder, std::string_view typed,
                  const std::function<void(std::string&&)>& onFile) {
  CollectFiles(folder, typed, onFile, WalkLimits{});
}

}  // namespace tramsel
