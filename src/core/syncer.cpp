#include "core/syncer.h"

#include <unistd.h>

#include <cerrno>

namespace tramsel {

bool Syncer::Ticket::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return finished_; });
  return synced_;
}

Syncer& Syncer::Instance() {
  static Syncer syncer;
  return syncer;
}

Syncer::Syncer() {
  const auto stop = [this] {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  };
  threads_.reserve(kThreads);
  // Where fewer threads can be started, fewer sync at once; with none, Sync syncs itself.
  try {
    for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Run(); }, stop);
  } catch (const std::system_error&) {
  }
}

std::shared_ptr<Syncer::Ticket> Syncer::Sync(UniqueFd fd) {
  auto ticket = std::make_shared<Ticket>();
  if (threads_.empty() || threads_.front().InChild()) {
    ticket->synced_ = fdatasync(fd.get()) == 0 || errno == EINVAL;
    ticket->finished_ = true;
    return ticket;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::move(fd), ticket});
  }
  changed_.notify_one();
  return ticket;
}

void Syncer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    int result;
    while ((result = fdatasync(job.fd.get())) != 0 && errno == EINTR) {
    }
    const bool synced = result == 0 || errno == EINVAL;  // EINVAL: nothing there to sync
    job.fd.Reset();
    {
      const std::lock_guard<std::mutex> done(job.ticket->mutex_);
      job.ticket->synced_ = synced;
      job.ticket->finished_ = true;
    }
    job.ticket->done_.notify_all();
    lock.lock();
  }
}

}  // namespace tramsel
