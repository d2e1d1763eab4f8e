#pragma once
// The rename of the extension change. It never replaces an existing file or folder.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "core/own_thread.h"
#include "core/start_folder.h"

namespace tramsel {

// Renames a listed file, reached from the search's start folder without following folder
// links, to the same name with the extension newExtension (without the dot); a file that lies
// elsewhere is not renamed. False, with nothing changed, when the file does not exist, the new
// name exists already, is no valid name (holds '/' or NUL, or is too long), or the system
// refuses (RenameNoReplace).
bool ChangeExtension(const StartFolder& start, const std::string& oldPath,
                     std::string_view newExtension);
// The same, reached through a cursor that keeps the last folder open.
bool ChangeExtension(FolderCursor& folders, const std::string& oldPath,
                     std::string_view newExtension);

// The extension change of a whole list. Two workers rename while the caller follows the list:
// the files of one folder go to one worker, in list order, so that two names that would become
// one are decided as one after the other would decide them; folders apart share nothing that a
// rename changes. The caller adds the listed paths in order and takes the results in that order.
class ExtensionBatch {
 public:
  ExtensionBatch(const StartFolder& start, std::string newExtension);
  ExtensionBatch(const ExtensionBatch&) = delete;
  ExtensionBatch& operator=(const ExtensionBatch&) = delete;
  // Ends the workers; files added and not yet begun are not renamed.
  ~ExtensionBatch();

  // Whether the caller should add another file: enough are added ahead of the one taken to
  // keep both workers busy.
  bool WantsMore() const { return added_ - taken_ < kAhead; }
  void Add(std::string path);
  // Whether the first added file not yet taken was renamed (ChangeExtension); waits for it.
  bool Take();

  // Files added ahead of the one taken: enough to keep both workers busy.
  static constexpr std::size_t kAhead = 256;

 private:
  struct Job {
    std::uint64_t index;
    std::string path;
  };
  struct Worker {
    std::deque<Job> jobs;
    std::condition_variable work;  // a job was added, or the end
  };
  void Work(Worker& worker);
  bool ReadyForTaker() const;

  static constexpr std::size_t kJobsAtOnce = 16;
  static constexpr std::size_t kWakeAfter = 32;

  const StartFolder& start_;
  const std::string newExtension_;
  std::mutex mutex_;
  std::condition_variable done_;  // a result came
  Worker workers_[2];
  std::deque<signed char> results_;  // from the first not taken: -1 while open, else renamed
  std::uint64_t added_ = 0;
  std::uint64_t taken_ = 0;
  std::size_t finished_ = 0;  // results in results_
  bool waiting_ = false;      // the caller waits in Take
  bool stop_ = false;
  OwnThread threads_[2];  // last: they end before the members they use
};

}  // namespace tramsel
