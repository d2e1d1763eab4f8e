#include "core/rename.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "core/extension.h"
#include "core/file_io.h"
#include "core/own_thread.h"

namespace tramsel {

bool ChangeExtension(const StartFolder& start, const std::string& oldPath,
                     std::string_view newExtension) {
  FolderCursor folders(start);
  return ChangeExtension(folders, oldPath, newExtension);
}

bool ChangeExtension(FolderCursor& folders, const std::string& oldPath,
                     std::string_view newExtension) {
  if (newExtension.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return false;
  }
  const std::optional<FolderCursor::Slot> slot = folders.Locate(oldPath);
  // The list names files: an entry that became a folder since is not renamed.
  struct stat st;
  if (!slot || fstatat(slot->folder, slot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(st.st_mode)) {
    return false;
  }
  std::string dotted = ".";
  dotted += newExtension;
  return RenameNoReplace(slot->folder, slot->name, slot->folder,
                         ReplaceExtension(slot->name, dotted));
}

ExtensionBatch::ExtensionBatch(const StartFolder& start, std::string newExtension)
    : start_(start), newExtension_(std::move(newExtension)) {
  // A worker that cannot start throws; the one that did is ended by its thread's owner.
  for (std::size_t i = 0; i < 2; ++i) {
    threads_[i] = OwnThread([this, i] { Work(workers_[i]); },
                            [this, i] {
                              {
                                const std::lock_guard<std::mutex> lock(mutex_);
                                stop_ = true;
                                // Left only where the caller gave up early (it threw): what it
                                // has not taken stays listed, so nothing more is renamed.
                                workers_[i].jobs.clear();
                              }
                              workers_[i].work.notify_one();
                            });
  }
}

ExtensionBatch::~ExtensionBatch() = default;

void ExtensionBatch::Add(std::string path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view folder(path.data(), slash == std::string::npos ? 0 : slash);
  Worker& worker = workers_[std::hash<std::string_view>{}(folder) % 2];
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    worker.jobs.push_back(Job{added_++, std::move(path)});
    results_.push_back(-1);
  }
  worker.work.notify_one();
}

bool ExtensionBatch::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (results_.empty() || results_.front() < 0) {
    // Woken for a run of results, not for each: a wake-up per file costs more than its rename.
    waiting_ = true;
    done_.wait(lock, [this] { return ReadyForTaker(); });
    waiting_ = false;
  }
  const bool renamed = results_.front() == 1;
  results_.pop_front();
  ++taken_;
  --finished_;
  return renamed;
}

bool ExtensionBatch::ReadyForTaker() const {
  return !results_.empty() && results_.front() >= 0 &&
         (finished_ >= kWakeAfter || finished_ == results_.size());
}

void ExtensionBatch::Work(Worker& worker) {
  FolderCursor folders(start_);
  std::vector<Job> jobs;
  std::vector<bool> renamed;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    worker.work.wait(lock, [&] { return stop_ || !worker.jobs.empty(); });
    if (stop_) return;
    // A few jobs at a time: the lock is taken once for them, not twice for each.
    jobs.clear();
    while (!worker.jobs.empty() && jobs.size() < kJobsAtOnce) {
      jobs.push_back(std::move(worker.jobs.front()));
      worker.jobs.pop_front();
    }
    lock.unlock();
    renamed.clear();
    for (const Job& job : jobs)
      renamed.push_back(ChangeExtension(folders, job.path, newExtension_));
    lock.lock();
    for (std::size_t i = 0; i < jobs.size(); ++i)
      results_[jobs[i].index - taken_] = renamed[i] ? 1 : 0;
    finished_ += jobs.size();
    if (waiting_ && ReadyForTaker()) done_.notify_one();
  }
}

}  // namespace tramsel
