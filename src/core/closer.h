#pragma once
// The program's closing threads: they close replaced files, whose last close frees their old
// content and can take a while (a big file, or a file system that discards freed blocks at
// once, waiting for the disk each time), so that no batch, not even its end, waits for that.
// Several close at once where closes keep them busy: a disk takes many discards together in the
// time of one. They start as they are needed, so that under a thread limit they take no more
// than that, and where closes are quick one does.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "core/own_thread.h"
#include "core/unique_fd.h"

namespace tramsel {

class Closer {
 public:
  // At most this many replaced files wait to be closed (MostFiles: fewer under a low descriptor
  // limit); and one more only while those hold less than kMostBytes of old content, so that one
  // big file is always closed off the batch.
  static constexpr std::size_t kMostFiles = 32;
  static constexpr std::uint64_t kMostBytes = std::uint64_t{256} << 20;
  // kMostFiles, or an eighth of the process's descriptor limit where that is less: the files
  // waiting must never take the descriptors the batch needs for its next file.
  static std::size_t MostFiles();
  // Files closed at once, at most.
  static constexpr std::size_t kThreads = 8;
  // The threads take the files waiting a few at a time: once half as many as may wait are there,
  // or kWakeBytes of old content, or kLinger after the first of them came. Woken for each file,
  // they would cost two switches of threads for every file of a batch.
  static constexpr std::uint64_t kWakeBytes = std::uint64_t{1} << 20;
  static constexpr std::chrono::milliseconds kLinger{20};

  // The closing threads: started as they are needed, they live until the program's static
  // objects end, and close what is left before they stop.
  static Closer& Instance();

  // Closes fd soon, on a closing thread; where those lag behind by the limits above (or none
  // could be started), closes it here and now, so that old files never pile up, each holding a
  // descriptor and its old content on the disk.
  void Add(UniqueFd fd);

 private:
  struct Pending {
    UniqueFd fd;
    std::uint64_t bytes;
  };

  Closer();
  ~Closer();
  // One more closing thread, where kThreads are not running yet and one can be started; under
  // mutex_.
  void StartOne();
  void Stop();
  void Run();
  // Whether the files waiting are to be closed now, most of them allowed to wait.
  bool Due(std::size_t most) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> open_;
  std::size_t pendingFiles_ = 0;  // added and not yet closed
  std::uint64_t pendingBytes_ = 0;
  std::size_t most_ = kMostFiles;  // MostFiles() as the last file came
  std::size_t busy_ = 0;           // threads closing the files waiting
  bool stop_ = false;
  bool mayStart_ = true;  // no start of a thread has failed
  const pid_t process_;
  std::vector<OwnThread> threads_;  // under mutex_; last: they end before the members they use
};

}  // namespace tramsel
