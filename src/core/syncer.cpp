#include "core/syncer.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace tramsel {

namespace {

// Local file systems whose syncfs puts every file's data and names on the disk and reports a
// failed write-back. Not FUSE or network file systems: there only a file's own sync reaches
// the server.
bool SyncedWhole(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool SyncOne(int fd) {
  int result;
  while ((result = fdatasync(fd)) != 0 && errno == EINTR) {
  }
  return result == 0 || errno == EINVAL;  // EINVAL: nothing there to sync
}

}  // namespace

bool Syncer::Ticket::Wait() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return synced_;
  }
  if (job_ != 0) syncer_->Hurry(*this);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return finished_; });
  return synced_;
}

Syncer::Ticket::~Ticket() {
  if (job_ != 0 && !finished_) syncer_->Drop(job_);
}

Syncer& Syncer::Instance() {
  static Syncer syncer;
  return syncer;
}

std::uint64_t Syncer::Opened() {
  static std::atomic<std::uint64_t> count{0};
  return count.fetch_add(1, std::memory_order_seq_cst);
}

// Where fewer threads can be started, fewer sync at once; with none, Sync syncs itself.
Syncer::Syncer()
    : threads_(StartThreads(
          kThreads, [this] { Run(); }, [this] { Stop(); })) {}

void Syncer::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

std::shared_ptr<Syncer::Ticket> Syncer::Sync(UniqueFd fd, std::uint64_t opened) {
  auto ticket = std::make_shared<Ticket>();
  if (threads_.empty() || threads_.front().InChild()) {
    ticket->synced_ = SyncOne(fd.get());
    ticket->finished_ = true;
    return ticket;
  }
  struct stat st;
  const bool known = fstat(fd.get(), &st) == 0;
  const bool whole = known && SyncedWhole(fd.get());
  const dev_t device = known ? st.st_dev : 0;
  bool due = true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t id = nextJob_++;
    if (whole) {
      ticket->syncer_ = this;
      ticket->job_ = id;
      ticket->device_ = device;
      const std::size_t waiting = ++waiting_[device];
      lastCame_[device] = Clock::now();
      // Short of a group and with nobody waiting, the file makes nothing due: no thread is woken
      // for it (that would cost a switch of threads for every file). A thread waiting for its
      // file system to fall quiet wakes at the time it took and looks again.
      due = stop_ || waiting >= kGroup || wanted_.contains(device);
    }
    jobs_.push_back(Job{std::move(fd), opened, device, whole, id, ticket});
  }
  if (due) changed_.notify_one();
  return ticket;
}

bool Syncer::Due(dev_t device, Clock::time_point now) const {
  if (stop_) return true;
  const auto waiting = waiting_.find(device);
  if (waiting != waiting_.end() && waiting->second >= kGroup) return true;
  const auto came = lastCame_.find(device);
  return wanted_.contains(device) && (came == lastCame_.end() || now - came->second >= kQuiet);
}

Syncer::Clock::time_point Syncer::NextQuiet() const {
  Clock::time_point next = Clock::time_point::max();
  for (const dev_t device : wanted_) {
    const auto came = lastCame_.find(device);
    const auto waiting = waiting_.find(device);
    if (!syncing_.contains(device) && came != lastCame_.end() && waiting != waiting_.end() &&
        waiting->second > 0)
      next = std::min(next, came->second + kQuiet);
  }
  return next;
}

void Syncer::Hurry(const Ticket& ticket) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto taken = takenThrough_.find(ticket.device_);
    if (taken != takenThrough_.end() && taken->second >= ticket.job_) return;  // on its way
    wanted_.insert(ticket.device_);
  }
  changed_.notify_all();
}

void Syncer::Drop(std::uint64_t job) {
  UniqueFd fd;  // closed outside the lock: closing a big unnamed file frees its blocks
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found =
      std::find_if(jobs_.begin(), jobs_.end(), [job](const Job& j) { return j.id == job; });
  if (found == jobs_.end()) return;
  fd = std::move(found->fd);
  --waiting_[found->device];
  jobs_.erase(found);
}

// The first job that can go now, and with it every job waiting on the same file system where
// that is synced whole.
bool Syncer::TakeGroup(std::vector<Job>& group) {
  const Clock::time_point now = Clock::now();
  const auto first = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) {
    return !job.whole || (!syncing_.contains(job.device) && Due(job.device, now));
  });
  if (first == jobs_.end()) return false;
  if (!first->whole) {
    group.push_back(std::move(*first));
    jobs_.erase(first);
    return true;
  }
  const dev_t device = first->device;
  syncing_.insert(device);
  wanted_.erase(device);
  waiting_.erase(device);
  std::deque<Job> rest;
  for (Job& job : jobs_) {
    if (job.whole && job.device == device) {
      takenThrough_[device] = job.id;
      group.push_back(std::move(job));
    } else {
      rest.push_back(std::move(job));
    }
  }
  jobs_.swap(rest);
  return true;
}

bool Syncer::SyncTogether(const std::vector<Opening>& files) {
  if (files.empty()) return true;
  if (files.size() == 1) return SyncOne(files.front().fd);
  // Every file was opened after the earliest one, so a failed write-back of any of them is
  // reported to it.
  const Opening& earliest =
      *std::min_element(files.begin(), files.end(),
                        [](const Opening& a, const Opening& b) { return a.opened < b.opened; });
  return syncfs(earliest.fd) == 0;
}

void Syncer::Finish(Job& job, bool synced) {
  job.fd.Reset();
  // Not under the syncer's lock: this may be the ticket's last owner.
  if (const std::shared_ptr<Ticket> ticket = job.ticket.lock()) {
    {
      const std::lock_guard<std::mutex> done(ticket->mutex_);
      ticket->synced_ = synced;
      ticket->finished_ = true;
    }
    ticket->done_.notify_all();
  }
}

void Syncer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    std::vector<Job> group;
    while (!TakeGroup(group) && !(stop_ && jobs_.empty())) {
      const Clock::time_point quiet = NextQuiet();
      if (quiet == Clock::time_point::max()) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, quiet);
      }
    }
    if (group.empty()) return;
    lock.unlock();
    std::vector<Opening> files;
    files.reserve(group.size());
    for (const Job& job : group) files.push_back(Opening{job.fd.get(), job.opened});
    const bool together = SyncTogether(files);
    for (Job& job : group) {
      // A failure that syncfs reports may be any file's of that file system, another program's
      // or one from before the batch that nobody has heard of yet: each file's own sync tells
      // whether its write-back failed.
      Finish(job, together || (group.size() > 1 && SyncOne(job.fd.get())));
    }
    lock.lock();
    if (group.front().whole) {
      syncing_.erase(group.front().device);
      changed_.notify_all();  // jobs held back for that file system may go
    }
  }
}

}  // namespace tramsel
