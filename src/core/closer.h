#pragma once
// The program's closing thread: it closes replaced files, whose last close frees their old
// content and can take a while (a big file, or a file system that discards freed blocks at
// once), so that no batch, not even its end, waits for that.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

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

  // The one closing thread: started at its first use, it lives until the program's static
  // objects end, and closes what is left before it stops.
  static Closer& Instance();

  // Closes fd soon, on the closing thread; where that lags behind by the limits above, closes
  // it here and now, so that old files never pile up, each holding a descriptor and its old
  // content on the disk.
  void Add(UniqueFd fd);

 private:
  struct Pending {
    UniqueFd fd;
    std::uint64_t bytes;
  };

  Closer();
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> open_;
  std::size_t pendingFiles_ = 0;  // added and not yet closed
  std::uint64_t pendingBytes_ = 0;
  bool stop_ = false;
  OwnThread thread_;  // last: it ends before the members it uses
};

}  // namespace tramsel
