#pragma once
// The program's syncing threads: they put new files' data on the disk, several at once, so that
// the file system commits them together instead of one journal commit for each file.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/own_thread.h"
#include "core/unique_fd.h"

namespace tramsel {

class Syncer {
 public:
  // One file's sync, started: Wait tells whether its data is on the disk.
  class Ticket {
   public:
    bool Wait();

   private:
    friend class Syncer;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool synced_ = false;
  };

  // Files synced at once: enough for the file system to gather them into one commit.
  static constexpr std::size_t kThreads = 8;

  // The syncing threads: started at their first use, they live until the program's static
  // objects end, and finish what was handed to them before they stop.
  static Syncer& Instance();

  // Syncs the data of the file open as fd (a descriptor of the caller's, which this closes).
  std::shared_ptr<Ticket> Sync(UniqueFd fd);

 private:
  struct Job {
    UniqueFd fd;
    std::shared_ptr<Ticket> ticket;
  };

  Syncer();
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::vector<OwnThread> threads_;  // last: they end before the members they use
};

}  // namespace tramsel
