#include "core/closer.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace tramsel {

Closer& Closer::Instance() {
  static Closer closer;
  return closer;
}

Closer::Closer() : process_(getpid()) { threads_.reserve(kThreads); }

Closer::~Closer() {
  Stop();
  // Joined outside the lock, and no thread is started once stopping.
  std::vector<OwnThread> threads;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
}

void Closer::StartOne() {
  if (stop_ || !mayStart_ || threads_.size() >= kThreads) return;
  try {
    threads_.emplace_back([this] { Run(); }, [this] { Stop(); });
  } catch (const std::system_error&) {
    // Under a thread limit, fewer close at once; with none, Add closes itself. Not tried again:
    // each try would cost every file a failed start.
    mayStart_ = false;
  }
}

void Closer::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

std::size_t Closer::MostFiles() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostFiles;
  return std::min<std::size_t>(kMostFiles, limit.rlim_cur / 8);
}

void Closer::Add(UniqueFd fd) {
  // The old content's blocks stay taken until the close.
  struct stat st;
  const std::uint64_t bytes =
      fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
  // A child process (fork) has no closing threads, and a lock that one held stays held.
  if (getpid() != process_) return;
  const std::size_t most = MostFiles();
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty()) StartOne();
  if (threads_.empty() || pendingFiles_ >= most ||
      (pendingFiles_ > 0 && pendingBytes_ + bytes > kMostBytes)) {
    lock.unlock();
    fd.Reset();
    return;
  }
  open_.push_back(Pending{std::move(fd), bytes});
  ++pendingFiles_;
  pendingBytes_ += bytes;
  most_ = most;
  // The first file wakes a thread to start its wait; the next ones wake them all once they are
  // due (threads busy closing are not waiting: that costs nothing then).
  const bool due = Due(most);
  const bool first = open_.size() == 1;
  // Every thread still busy with files before these: one more takes them.
  if (due && busy_ == threads_.size()) StartOne();
  lock.unlock();
  if (due) {
    changed_.notify_all();
  } else if (first) {
    changed_.notify_one();
  }
}

bool Closer::Due(std::size_t most) const {
  return stop_ || pendingFiles_ >= std::max<std::size_t>(1, most / 2) ||
         pendingBytes_ >= kWakeBytes;
}

void Closer::Run() {
  MakeThisThreadYield();
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stop_ || !open_.empty(); });
    if (open_.empty()) return;
    changed_.wait_for(lock, kLinger, [this] { return Due(most_); });
    ++busy_;
    // The others help, the first close may be one that takes long; where there is none free, one
    // more thread starts. So threads are added only while closes keep them all busy.
    if (open_.size() > 1) {
      if (busy_ == threads_.size()) StartOne();
      changed_.notify_all();
    }
    while (!open_.empty()) {
      Pending closing = std::move(open_.front());
      open_.pop_front();
      lock.unlock();
      closing.fd.Reset();
      lock.lock();
      // Counted out one by one, so that a save never closes its own file while these threads
      // have just begun on a long row of them.
      --pendingFiles_;
      pendingBytes_ -= closing.bytes;
    }
    --busy_;
  }
}

}  // namespace tramsel
