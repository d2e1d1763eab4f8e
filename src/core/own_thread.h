#pragma once
// Every thread of the program's own goes through this class: it never takes a signal meant for
// the process (SIGTERM & co. must reach a thread that holds them back while a file is written,
// HeldSignals), it has exactly one owner, and the owner's end stops it and waits for it.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tramsel {

class OwnThread {
 public:
  OwnThread() = default;
  // Starts body. stop is called when the owner ends (or calls Stop) and must make body return
  // soon; it runs on the owner's thread, before the join. Throws std::system_error where no
  // thread can be started.
  OwnThread(std::function<void()> body, std::function<void()> stop)
      : stop_(std::move(stop)), process_(getpid()) {
    sigset_t blocked, previous;
    sigfillset(&blocked);
    // Only the signals that a thread's own faults raise stay open.
    for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
      sigdelset(&blocked, own);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
      thread_ = std::thread(std::move(body));
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  OwnThread(OwnThread&& other) noexcept = default;
  OwnThread& operator=(OwnThread&& other) noexcept {
    Stop();
    thread_ = std::move(other.thread_);
    stop_ = std::move(other.stop_);
    process_ = other.process_;
    return *this;
  }
  OwnThread(const OwnThread&) = delete;
  OwnThread& operator=(const OwnThread&) = delete;
  ~OwnThread() { Stop(); }

  // Asks the thread to stop and waits for it; nothing where none runs. In a child process
  // (fork) the thread is not there: it is only let go.
  void Stop() {
    if (!thread_.joinable()) return;
    if (InChild()) {
      thread_.detach();
      return;
    }
    if (stop_) stop_();
    thread_.join();
  }
  // Whether this is a child process (fork) of the one that started the thread, which then has
  // none of its threads.
  bool InChild() const { return thread_.joinable() && getpid() != process_; }
  // Waits for a thread whose body returns by itself.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Running() const { return thread_.joinable(); }

 private:
  std::function<void()> stop_;
  pid_t process_ = 0;
  std::thread thread_;
};

// For a thread that nobody waits for: where the cores are busy, the threads that a batch's next
// file waits for run first. The calling thread only (Linux keeps a nice value for each thread);
// it cannot be undone without privileges, so it suits threads that do such work for their whole
// life.
inline void MakeThisThreadYield() {
  constexpr int kNice = 10;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (now < kNice) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice);
}

// Up to count threads of body, each stopped by stop: fewer, or none, where no more can be
// started, and their owner does with those.
inline std::vector<OwnThread> StartThreads(std::size_t count, const std::function<void()>& body,
                                           const std::function<void()>& stop) {
  std::vector<OwnThread> threads;
  threads.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(body, stop);
  } catch (const std::system_error&) {
  }
  return threads;
}

}  // namespace tramsel
