#include "core/closer.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

namespace tramsel {

Closer& Closer::Instance() {
  static Closer closer;
  return closer;
}

Closer::Closer()
    : thread_([this] { Run(); },
              [this] {
                {
                  const std::lock_guard<std::mutex> lock(mutex_);
                  stop_ = true;
                }
                changed_.notify_one();
              }) {}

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
  // A child process (fork) has no closing thread, and a lock that the thread held stays held.
  if (thread_.InChild()) return;
  const std::size_t most = MostFiles();
  std::unique_lock<std::mutex> lock(mutex_);
  if (pendingFiles_ >= most || (pendingFiles_ > 0 && pendingBytes_ + bytes > kMostBytes)) {
    lock.unlock();
    fd.Reset();
    return;
  }
  open_.push_back(Pending{std::move(fd), bytes});
  ++pendingFiles_;
  pendingBytes_ += bytes;
  lock.unlock();
  changed_.notify_one();
}

void Closer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stop_ || !open_.empty(); });
    if (open_.empty()) return;
    Pending closing = std::move(open_.front());
    open_.pop_front();
    lock.unlock();
    closing.fd.Reset();
    lock.lock();
    // Counted out one by one, so that a save never closes its own file while this thread has
    // just begun on a long row of them.
    --pendingFiles_;
    pendingBytes_ -= closing.bytes;
  }
}

}  // namespace tramsel
