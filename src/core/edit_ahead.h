#pragma once
// The text replacement on both cores: a worker thread reads and edits the listed files in list
// order, each into an unnamed new file, while the caller saves the one before. The caller's
// order of events stays the same; what the worker did for files after a failure is thrown away
// unseen (an unnamed file vanishes with its descriptor). A second thread asks the kernel for the
// data of the files added and not yet taken up (posix_fadvise WILLNEED), so that on a cold cache
// their reads are on their way together instead of one after the other; it reads, writes and
// locks nothing itself, and starts only once a file's data was found not in the cache: on a warm
// cache its asking would only take the cores from the batch. Once a file is found on a file system
// whose every open, status and read is a round trip to a server (CachesMayHideChanges), more
// threads take up the next files beside the worker, so that many of those round trips are under way
// at once; the caller still gets the files in list order.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_edit.h"
#include "core/own_thread.h"
#include "core/start_folder.h"
#include "core/unique_fd.h"

namespace tramsel {

// Which of a file's texts keep their first bytes, for the preview.
struct KeptHeads {
  bool edited = false;
  bool loaded = false;
};

class EditAhead {
 public:
  // start must outlive this object. headBytes: how much of a text a kept head holds.
  EditAhead(const StartFolder& start, TextEdits edits, std::size_t headBytes);
  // Stops the worker and drops everything prepared and not taken.
  ~EditAhead();
  EditAhead(const EditAhead&) = delete;
  EditAhead& operator=(const EditAhead&) = delete;

  // Whether the caller should add another file: enough are added ahead of the one taken to
  // keep the worker busy.
  bool WantsMore() const { return added_ - taken_ <= ahead_; }
  // The batch's next file, in list order.
  void Add(std::string path, KeptHeads heads = {});
  // The first file added and not yet taken, once prepared.
  PreparedEdit Take();
  // The file taken last is saved: a later file that is the same file (a link to it, another
  // name of it) is read only after that. The closing thread (Closer) closes replaced, the
  // descriptor that SaveEdit returned.
  void Saved(UniqueFd replaced);

  // At most this many files are prepared and not yet taken, their data on its way to the disk
  // together (Syncer): enough that the files made while one syncfs runs are synced by the next,
  // and the worker need not wait for it, also where the disk takes long to flush its cache;
  // fewer where the process may not open the descriptors they hold (Ahead). No more once those
  // hold kBytesAhead as read: each holds its new content on the disk beside the old, and a
  // nearly full disk must not fail a batch that fits file by file. And no more once they hold
  // kWholeAhead of whole texts (files written in place), so that big ones are held two at most.
  static constexpr std::size_t kAhead = 4096;
  static constexpr std::uint64_t kBytesAhead = std::uint64_t{32} << 20;
  static constexpr std::size_t kWholeAhead = std::size_t{16} << 20;
  // Threads that prepare files at once, the worker included, once a file lies on such a file
  // system.
  static constexpr std::size_t kShareLoaders = 8;

 private:
  struct Job {
    std::string path;
    KeptHeads heads;
  };
  struct InHand {
    dev_t device;
    ino_t inode;
    std::uint64_t index;
  };
  // A file being prepared; its device and inode once it is past MayRead and still named, about
  // to be read.
  struct Loading {
    std::uint64_t index;
    bool reading = false;
    dev_t device = 0;
    ino_t inode = 0;
  };
  // How many files may be prepared ahead, with this process's descriptor limit (its soft
  // limit raised for them where needed) and the descriptors open now.
  static std::size_t Ahead();
  void StopAll();
  void Work(bool helper);
  void Warm();
  bool MayRead(const struct stat& st, std::uint64_t index);
  void Reading(const struct stat& st, std::uint64_t index);
  // Starts the threads beside the worker once it has found a file on a share; on the caller's
  // thread, which owns them.
  void StartHelpers();

  const StartFolder& start_;
  const std::shared_ptr<const TextEdits> edits_;
  const std::size_t headBytes_;
  const std::size_t ahead_ = Ahead();
  std::mutex mutex_;
  std::condition_variable changed_;
  // The warmer's own: only new files give it work, and waking it at every other change would
  // cost a switch of threads each time.
  std::condition_variable jobAdded_;
  std::deque<Job> jobs_;
  // From the file to be taken next on, in list order: empty where still being prepared.
  std::deque<std::optional<PreparedEdit>> ready_;
  std::vector<InHand> inHand_;    // prepared and not yet saved
  std::vector<Loading> loading_;  // being prepared
  std::size_t wholeBytes_ = 0;    // of the whole texts in ready_
  std::uint64_t bytesAhead_ = 0;  // of the files in ready_, as they were read
  std::uint64_t added_ = 0;       // by the caller's thread only, as taken_
  std::uint64_t taken_ = 0;
  std::uint64_t started_ = 0;  // index of the file at the front of jobs_
  std::uint64_t warmed_ = 0;   // index of the next file the warmer asks for
  std::uint64_t saved_ = 0;
  bool stop_ = false;
  bool warmerWoken_ = false;  // once uncached_ is set
  std::atomic<bool> cancel_{false};
  std::atomic<bool> onShare_{false};   // a file lies on a share: the helpers take up files too
  std::atomic<bool> uncached_{false};  // a file's data was not in the cache: the warmer starts
  bool helpersAsked_ = false;          // by the caller's thread only, as helpers_
  // last: they end before the members they use
  OwnThread warmer_;
  OwnThread worker_;
  std::vector<OwnThread> helpers_;
};

}  // namespace tramsel
