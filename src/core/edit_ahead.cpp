#include "core/edit_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "core/closer.h"
#include "core/file_identity.h"
#include "core/file_io.h"

namespace tramsel {
namespace {

// Enough of a file to start its read; a big one's reading keeps ahead of itself from there.
constexpr off_t kAskedBytes = off_t{1} << 20;

// Asks the kernel to bring the start of path's data into the page cache, without waiting for
// it. Only a regular file is opened (a device's open could do something), reached as the load
// reaches it, and not on a file system whose client drops what it cached when the file is
// opened again (FUSE, network): there it would only cost round trips, as would asking each
// folder's file system for its kind; remote holds the devices found to be such.
void AskForData(const StartFolder& start, const std::string& path, std::set<dev_t>& remote) {
  const std::optional<FileSlot> slot = start.Locate(path);
  struct stat folder;
  if (!slot || fstat(slot->folder.get(), &folder) != 0 || remote.contains(folder.st_dev)) return;
  if (CachesMayHideChanges(slot->folder.get())) {
    remote.insert(folder.st_dev);
    return;
  }
  const UniqueFd handle(
      openat(slot->folder.get(), slot->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!handle.valid() || fstat(handle.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const UniqueFd file(
      open(SelfPath(handle.get()).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (file.valid()) posix_fadvise(file.get(), 0, kAskedBytes, POSIX_FADV_WILLNEED);
}

std::uint64_t SizeRead(const PreparedEdit& edit) {
  return edit.content ? static_cast<std::uint64_t>(std::max<off_t>(edit.status.st_size, 0)) : 0;
}

}  // namespace

EditAhead::EditAhead(const StartFolder& start, TextEdits edits, std::size_t headBytes)
    : start_(start),
      edits_(std::make_shared<const TextEdits>(std::move(edits))),
      headBytes_(headBytes),
      warmer_([this] { Warm(); }, [this] { StopAll(); }),
      worker_([this] { Work(false); }, [this] { StopAll(); }) {}

void EditAhead::StopAll() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cancel_ = true;
  }
  changed_.notify_all();
  jobAdded_.notify_all();
}

EditAhead::~EditAhead() = default;

void EditAhead::StartHelpers() {
  helpersAsked_ = true;
  // Those that start help; the worker alone does it all otherwise.
  helpers_ = StartThreads(
      kShareLoaders - 1, [this] { Work(true); }, [this] { StopAll(); });
}

std::size_t EditAhead::Ahead() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kAhead;
  std::size_t open = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds)) ++open;
    closedir(fds);
  }
  // A file prepared ahead holds three: itself, its new content, and that one's sync. Kept
  // free: the files the closing thread may hold, the file being saved, and some for the rest of
  // the program.
  const std::size_t kept = open + Closer::MostFiles() + 16;
  // The soft limit is raised as far as the hard one allows (the program waits on descriptors
  // with poll, never select, so it need not stay at 1024).
  const rlim_t wanted = kept + 3 * kAhead;
  if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
    const struct rlimit raised { std::min<rlim_t>(wanted, limit.rlim_max), limit.rlim_max };
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur <= kept + 3) return 1;
  return std::clamp<std::size_t>((limit.rlim_cur - kept) / 3, 1, kAhead);
}

void EditAhead::Add(std::string path, KeptHeads heads) {
  if (!helpersAsked_ && onShare_) StartHelpers();
  bool warm = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::move(path), heads});
    ++added_;
    warm = warmerWoken_;
  }
  changed_.notify_all();
  // Until then the warmer waits for the worker, not for files.
  if (warm) jobAdded_.notify_one();
}

PreparedEdit EditAhead::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_ == added_) throw std::logic_error("EditAhead::Take without a file added");
  while (true) {
    // Woken also where the worker found a share, to start the helpers while it waits.
    changed_.wait(lock, [this] {
      return (!ready_.empty() && ready_.front()) || (!helpersAsked_ && onShare_);
    });
    if (!ready_.empty() && ready_.front()) break;
    lock.unlock();
    StartHelpers();
    lock.lock();
  }
  PreparedEdit edit = std::move(*ready_.front());
  ready_.pop_front();
  wholeBytes_ -= edit.content ? edit.content->HeldBytes() : 0;
  bytesAhead_ -= SizeRead(edit);
  ++taken_;
  lock.unlock();
  changed_.notify_all();
  if (!helpersAsked_ && onShare_) StartHelpers();
  return edit;
}

void EditAhead::Saved(UniqueFd replaced) {
  if (replaced.valid()) Closer::Instance().Add(std::move(replaced));
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++saved_;
    std::erase_if(inHand_, [this](const InHand& in) { return in.index < saved_; });
  }
  changed_.notify_all();
}

bool EditAhead::MayRead(const struct stat& st, std::uint64_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The files before it that are prepared beside it: each must be known before this one is
  // read, as it would be with one file prepared at a time. They pass here in list order.
  changed_.wait(lock, [&] {
    return stop_ || std::none_of(loading_.begin(), loading_.end(),
                                 [&](const Loading& l) { return l.index < index && !l.reading; });
  });
  if (stop_) throw std::runtime_error("cancelled");
  std::uint64_t last = 0;
  bool shared = false;
  const auto same = [&](dev_t device, ino_t inode, std::uint64_t at) {
    if (at < index && device == st.st_dev && inode == st.st_ino) {
      last = std::max(last, at);
      shared = true;
    }
  };
  for (const InHand& in : inHand_) same(in.device, in.inode, in.index);
  for (const Loading& l : loading_) same(l.device, l.inode, l.index);
  if (!shared) return true;
  changed_.wait(lock, [&] { return stop_ || saved_ > last; });
  if (stop_) throw std::runtime_error("cancelled");
  return false;
}

void EditAhead::Reading(const struct stat& st, std::uint64_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (Loading& l : loading_) {
    if (l.index == index) l = Loading{index, true, st.st_dev, st.st_ino};
  }
  if (loading_.size() == 1) return;
  changed_.notify_all();
  // A file that is held whole where it is read (a share has no unnamed files) is read beside
  // none before it when it is big: no more than one such file is held besides those prepared.
  if (st.st_size > static_cast<off_t>(kWholeAhead / kShareLoaders)) {
    changed_.wait(lock, [&] { return stop_ || loading_.front().index == index; });
  }
}

void EditAhead::Work(bool helper) {
  FileSystemsMet met;  // of this batch's files: asked once each by each thread
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // What is prepared or being prepared and not yet taken counts against the limits.
    changed_.wait(lock, [this, helper] {
      return stop_ || (!jobs_.empty() && (!helper || onShare_) && started_ - taken_ < ahead_ &&
                       wholeBytes_ < kWholeAhead && bytesAhead_ < kBytesAhead);
    });
    if (stop_) return;
    const Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const std::uint64_t index = started_++;
    loading_.push_back(Loading{index});
    lock.unlock();
    PreparedEdit edit = PrepareEdit(
        start_, job.path, edits_, job.heads.edited || job.heads.loaded ? headBytes_ : 0,
        job.heads.loaded, [&](const struct stat& st) { return MayRead(st, index); }, &cancel_, &met,
        [&](const struct stat& st) { Reading(st, index); },
        // Once the warmer is on, the cache is not asked first again.
        uncached_ ? nullptr : &uncached_);
    if (!job.heads.edited) edit.text.head = std::string();
    if (edit.content && !edit.failure) edit.content->SyncAhead();
    lock.lock();
    std::erase_if(loading_, [index](const Loading& l) { return l.index == index; });
    if (!edit.failure) inHand_.push_back(InHand{edit.status.st_dev, edit.status.st_ino, index});
    wholeBytes_ += edit.content ? edit.content->HeldBytes() : 0;
    bytesAhead_ += SizeRead(edit);
    const auto slot = static_cast<std::size_t>(index - taken_);
    if (ready_.size() <= slot) ready_.resize(slot + 1);
    ready_[slot] = std::move(edit);
    if (!met.remote.empty()) onShare_ = true;
    changed_.notify_all();
    if (uncached_ && !warmerWoken_) {
      warmerWoken_ = true;
      jobAdded_.notify_one();
    }
  }
}

void EditAhead::Warm() {
  MakeThisThreadYield();
  std::set<dev_t> remote;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // The file the worker reads now is past helping; the next ones are not.
    jobAdded_.wait(lock, [this] {
      return stop_ || (uncached_ && std::max(warmed_, started_) < started_ + jobs_.size());
    });
    if (stop_) return;
    warmed_ = std::max(warmed_, started_);
    const std::string path = jobs_[static_cast<std::size_t>(warmed_ - started_)].path;
    ++warmed_;
    lock.unlock();
    AskForData(start_, path, remote);
    lock.lock();
  }
}

}  // namespace tramsel
