#include "core/edit_ahead.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "core/closer.h"

namespace tramsel {

EditAhead::EditAhead(const StartFolder& start, TextEdits edits, std::size_t headBytes)
    : start_(start),
      edits_(std::make_shared<const TextEdits>(std::move(edits))),
      headBytes_(headBytes),
      worker_([this] { Work(); },
              [this] {
                {
                  const std::lock_guard<std::mutex> lock(mutex_);
                  stop_ = true;
                  cancel_ = true;
                }
                changed_.notify_all();
              }) {}

EditAhead::~EditAhead() = default;

std::size_t EditAhead::Ahead() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kAhead;
  std::size_t open = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds)) ++open;
    closedir(fds);
  }
  // A file prepared ahead holds three: itself, its new content, and that one's sync. Kept
  // free: the files the closing thread may hold, the file being saved, and some for the rest of
  // the program.
  const std::size_t kept = open + Closer::kMostFiles + 16;
  if (limit.rlim_cur <= kept + 3) return 1;
  return std::clamp<std::size_t>((limit.rlim_cur - kept) / 3, 1, kAhead);
}

void EditAhead::Add(std::string path, KeptHeads heads) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::move(path), heads});
    ++added_;
  }
  changed_.notify_all();
}

PreparedEdit EditAhead::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_ == added_) throw std::logic_error("EditAhead::Take without a file added");
  changed_.wait(lock, [this] { return !ready_.empty(); });
  PreparedEdit edit = std::move(ready_.front());
  ready_.pop_front();
  wholeBytes_ -= edit.content ? edit.content->HeldBytes() : 0;
  ++taken_;
  lock.unlock();
  changed_.notify_all();
  return edit;
}

void EditAhead::Saved(UniqueFd replaced) {
  if (replaced.valid()) Closer::Instance().Add(std::move(replaced));
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++saved_;
    std::erase_if(inHand_, [this](const InHand& in) { return in.index < saved_; });
  }
  changed_.notify_all();
}

bool EditAhead::MayRead(const struct stat& st, std::uint64_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::uint64_t last = 0;
  bool shared = false;
  for (const InHand& in : inHand_) {
    if (in.index < index && in.device == st.st_dev && in.inode == st.st_ino) {
      last = std::max(last, in.index);
      shared = true;
    }
  }
  if (!shared) return true;
  changed_.wait(lock, [&] { return stop_ || saved_ > last; });
  if (stop_) throw std::runtime_error("cancelled");
  return false;
}

void EditAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] {
      return stop_ || (!jobs_.empty() && ready_.size() < ahead_ && wholeBytes_ < kWholeAhead);
    });
    if (stop_) return;
    const Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const std::uint64_t index = prepared_;
    lock.unlock();
    PreparedEdit edit = PrepareEdit(
        start_, job.path, edits_, job.heads.edited || job.heads.loaded ? headBytes_ : 0,
        job.heads.loaded, [&](const struct stat& st) { return MayRead(st, index); }, &cancel_);
    if (!job.heads.edited) edit.text.head = std::string();
    if (edit.content && !edit.failure) edit.content->SyncAhead();
    lock.lock();
    if (!edit.failure) inHand_.push_back(InHand{edit.status.st_dev, edit.status.st_ino, index});
    wholeBytes_ += edit.content ? edit.content->HeldBytes() : 0;
    ready_.push_back(std::move(edit));
    ++prepared_;
    changed_.notify_all();
  }
}

}  // namespace tramsel
