#pragma once
// The program's syncing threads: they put new files' data on the disk. Where a local file system
// can be synced whole, the files waiting on it are synced by one syncfs, so that a batch pays
// one commit and one flush of the disk's cache for many files instead of one for each; elsewhere
// (a share, FUSE) each file's own fdatasync, several at once. A file system synced whole is
// synced once enough of its files wait, or once somebody waits for one of them and no file has
// come for a moment: syncing each file as it comes, or each time the saver catches up with the
// files made, would pay a commit and a flush for a handful.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
    // A file given up before its sync is dropped from those waiting, its descriptor closed.
    ~Ticket();

   private:
    friend class Syncer;
    Syncer* syncer_ = nullptr;
    std::uint64_t job_ = 0;
    dev_t device_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool synced_ = false;
  };

  // Files synced at once where each needs its own sync.
  static constexpr std::size_t kThreads = 8;
  // Files of one file system synced whole that are synced without waiting for a waiter.
  static constexpr std::size_t kGroup = 256;
  // How long a file system synced whole must have had no new file before a waiter's file is
  // synced with fewer than kGroup: new files still coming join the group.
  static constexpr std::chrono::milliseconds kQuiet{2};

  // The syncing threads: started at their first use, they live until the program's static
  // objects end, and finish what was handed to them before they stop.
  static Syncer& Instance();

  // Taken right after a file is opened and before anything is written to it, and handed to Sync
  // with the file: syncfs reports a write-back error only to descriptors opened before it, so a
  // group is synced through its earliest opened file.
  static std::uint64_t Opened();

  // Syncs the data of the file open as fd (a descriptor of the caller's, which this closes).
  std::shared_ptr<Ticket> Sync(UniqueFd fd, std::uint64_t opened);

  struct Opening {
    int fd;
    std::uint64_t opened;  // Opened() of its file
  };
  // Syncs the files of one local file system that is synced whole (several) or one file
  // (where not): true where every write-back succeeded. Several are synced by one syncfs, whose
  // failure may be any file's of that file system since the earliest was opened.
  static bool SyncTogether(const std::vector<Opening>& files);

 private:
  struct Job {
    UniqueFd fd;
    std::uint64_t opened;
    dev_t device;
    bool whole;  // its file system is synced whole
    std::uint64_t id;
    std::weak_ptr<Ticket> ticket;  // expired: the file was given up
  };

  Syncer();
  void Stop();
  void Run();
  bool TakeGroup(std::vector<Job>& group);
  using Clock = std::chrono::steady_clock;
  bool Due(dev_t device, Clock::time_point now) const;
  // The next moment a wanted file system with files waiting falls quiet; max where there is none.
  Clock::time_point NextQuiet() const;
  void Hurry(const Ticket& ticket);
  void Drop(std::uint64_t job);
  static void Finish(Job& job, bool synced);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::uint64_t nextJob_ = 1;
  std::set<dev_t> syncing_;  // file systems being synced whole: one syncfs each at a time
  std::set<dev_t> wanted_;   // file systems synced whole with a waiter on a file not yet taken
  std::map<dev_t, std::size_t> waiting_;         // jobs in jobs_, of each such one
  std::map<dev_t, std::uint64_t> takenThrough_;  // the last job taken, of each such one
  std::map<dev_t, Clock::time_point> lastCame_;  // when its last job came, of each such one
  bool stop_ = false;
  std::vector<OwnThread> threads_;  // last: they end before the members they use
};

}  // namespace tramsel
