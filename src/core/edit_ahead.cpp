#include "core/edit_ahead.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "core/quiet_thread.h"

namespace tramsel {

EditAhead::EditAhead(const StartFolder& start, TextEdits edits, std::size_t headBytes)
    : start_(start),
      edits_(std::make_shared<const TextEdits>(std::move(edits))),
      headBytes_(headBytes) {
  worker_ = QuietThread([this] { Work(); });
}

namespace {

// Closes the replaced files for the whole program, so that not even the end of a batch waits
// for it; what is left when the program ends is closed before it exits.
class Closer {
 public:
  static Closer& Instance() {
    static Closer closer;
    return closer;
  }
  void Add(UniqueFd fd) {
    // The old content's blocks stay taken until the close.
    struct stat st;
    const std::uint64_t bytes =
        fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
    std::unique_lock<std::mutex> lock(mutex_);
    // Where closing lags this far behind, the caller closes its file itself: old files never
    // pile up, each holding a descriptor and its old content on the disk.
    if (pendingFiles_ >= EditAhead::kMostClosing ||
        (pendingFiles_ > 0 && pendingBytes_ + bytes > kMostBytes)) {
      lock.unlock();
      fd.Reset();
      return;
    }
    open_.push_back(Pending{std::move(fd), bytes});
    ++pendingFiles_;
    pendingBytes_ += bytes;
    lock.unlock();
    changed_.notify_one();
  }

 private:
  struct Pending {
    UniqueFd fd;
    std::uint64_t bytes;
  };

  Closer() : thread_(QuietThread([this] { Run(); })) {}
  ~Closer() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stop_ || !open_.empty(); });
      if (open_.empty()) return;
      Pending closing = std::move(open_.front());
      open_.pop_front();
      lock.unlock();
      closing.fd.Reset();
      lock.lock();
      // Counted out one by one, so that a save never closes its own file while this thread
      // has just begun on a long row of them.
      --pendingFiles_;
      pendingBytes_ -= closing.bytes;
    }
  }

  static constexpr std::uint64_t kMostBytes = std::uint64_t{256} << 20;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> open_;
  std::size_t pendingFiles_ = 0;  // added and not yet closed
  std::uint64_t pendingBytes_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

EditAhead::~EditAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cancel_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void EditAhead::Add(std::string path, bool keepHead, bool keepLoadedHead) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Job{std::move(path), keepHead, keepLoadedHead});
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
      return stop_ || (!jobs_.empty() && ready_.size() < kAhead && wholeBytes_ < kWholeAhead);
    });
    if (stop_) return;
    const Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const std::uint64_t index = prepared_;
    lock.unlock();
    PreparedEdit edit = PrepareEdit(
        start_, job.path, edits_, job.keepHead || job.keepLoadedHead ? headBytes_ : 0,
        job.keepLoadedHead, [&](const struct stat& st) { return MayRead(st, index); }, &cancel_);
    if (!job.keepHead) edit.text.head = std::string();
    lock.lock();
    if (!edit.failure) inHand_.push_back(InHand{edit.status.st_dev, edit.status.st_ino, index});
    wholeBytes_ += edit.content ? edit.content->HeldBytes() : 0;
    ready_.push_back(std::move(edit));
    ++prepared_;
    changed_.notify_all();
  }
}

}  // namespace tramsel
