// The syncing threads: every file handed to them ends synced, whichever file systems the files
// lie on; a write-back that failed is reported, also where a group is synced whole, and only to
// the file that it failed for: a failure that another program's file met on the same file
// system, before or while the batch's files wait, is no failure of those files.
#include "core/syncer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/edit_ahead.h"
#include "gtest/gtest.h"
#include "support/batch_edit.h"
#include "support/child.h"
#include "support/descriptors.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::Edits;
using test_support::ExitCodeInChild;
using test_support::OpenDescriptors;
using test_support::ReadFile;
using test_support::TasksOfThisUser;
using test_support::TempDir;
using test_support::WriteFile;

struct Opened {
  UniqueFd fd;
  std::uint64_t opened;
};

Opened OpenNew(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  return Opened{std::move(fd), Syncer::Opened()};
}

bool Put(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Files on the test's file system and on a tmpfs, handed over in turns and faster than they are
// synced: groups form, one file system waits while the other is synced, and every ticket ends.
TEST(SyncerTest, EveryFileHandedOverEndsSynced) {
  TempDir local;
  std::vector<std::string> folders{local.Path()};
  if (access("/dev/shm", W_OK) == 0) folders.push_back("/dev/shm");
  std::vector<std::string> paths;
  std::vector<std::shared_ptr<Syncer::Ticket>> tickets;
  for (int i = 0; i < 200; ++i) {
    const std::string path = folders[i % folders.size()] + "/tramsel-sync-" +
                             std::to_string(getpid()) + "-" + std::to_string(i);
    Opened file = OpenNew(path);
    ASSERT_TRUE(file.fd.valid()) << path;
    ASSERT_TRUE(Put(file.fd.get(), "file " + std::to_string(i)));
    paths.push_back(path);
    tickets.push_back(Syncer::Instance().Sync(std::move(file.fd), file.opened));
  }
  for (std::size_t i = 0; i < tickets.size(); ++i) EXPECT_TRUE(tickets[i]->Wait()) << paths[i];
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(ReadFile(paths[i]), "file " + std::to_string(i));
    unlink(paths[i].c_str());
  }
}

// The descriptors open once the syncing threads have started and whatever a first use opens for
// good is open.
std::size_t DescriptorsOnceStarted(const std::string& folder) {
  Opened first = OpenNew(folder + "/first");
  EXPECT_TRUE(first.fd.valid());
  EXPECT_TRUE(Syncer::Instance().Sync(std::move(first.fd), first.opened)->Wait());
  return OpenDescriptors();
}

// Hands count new files of folder over, each holding bytes, and waits for none of them.
std::vector<std::shared_ptr<Syncer::Ticket>> HandOver(const std::string& folder, std::size_t count,
                                                      const std::string& bytes) {
  std::vector<std::shared_ptr<Syncer::Ticket>> tickets;
  for (std::size_t i = 0; i < count; ++i) {
    Opened file = OpenNew(folder + "/f" + std::to_string(i));
    EXPECT_TRUE(file.fd.valid() && Put(file.fd.get(), bytes));
    tickets.push_back(Syncer::Instance().Sync(std::move(file.fd), file.opened));
  }
  return tickets;
}

// The descriptors open once they are back to before, or after ten seconds.
std::size_t DescriptorsSettlingTo(std::size_t before) {
  for (int i = 0; i < 200 && OpenDescriptors() > before; ++i) usleep(50 * 1000);
  return OpenDescriptors();
}

// Files whose sync nobody waits for any more (a batch stopped before them) are not held open
// until enough others come to fill a group.
TEST(SyncerTest, AFileGivenUpBeforeItsSyncIsClosed) {
  TempDir local;
  const std::size_t before = DescriptorsOnceStarted(local.Path());
  HandOver(local.Path(), 3, "given up");
  // Where each file is synced by itself, a thread may still be closing it.
  EXPECT_EQ(DescriptorsSettlingTo(before), before);
}

// A full group is synced as soon as it is full, with nobody waiting for any of its files: the
// descriptors it held are closed then.
TEST(SyncerTest, AFullGroupIsSyncedWithoutAWaiter) {
  TempDir local;
  const std::size_t before = DescriptorsOnceStarted(local.Path());
  const auto tickets = HandOver(local.Path(), Syncer::kGroup, "in a group");
  EXPECT_EQ(DescriptorsSettlingTo(before), before) << "files of a full group still wait";
}

// Several threads hand files over at once, on a file system synced whole and on one that is not,
// and give each up, wait for it at once, or leave it to another thread that waits for it, maybe
// two at a time: every wait ends and says synced, and every descriptor is closed afterwards.
TEST(SyncerTest, FilesWaitedForGivenUpOrPassedOnAcrossThreadsAllEnd) {
  TempDir local;
  std::vector<std::string> folders{local.Path()};
  if (access("/dev/shm", W_OK) == 0) folders.push_back("/dev/shm");
  const std::size_t before = OpenDescriptors();
  constexpr int kThreadsHanding = 4;
  constexpr int kFiles = 400;
  std::mutex passedMutex;
  std::vector<std::shared_ptr<Syncer::Ticket>> passed;
  std::atomic<int> notSynced{0};
  std::atomic<bool> handing{true};
  {
    const auto waitPassed = [&] {
      while (true) {
        std::vector<std::shared_ptr<Syncer::Ticket>> taken;
        {
          const std::lock_guard<std::mutex> lock(passedMutex);
          // The last ones twice: two threads wait for the same file.
          if (!passed.empty()) taken.push_back(passed.back());
          taken.insert(taken.end(), passed.begin(), passed.end());
          passed.clear();
        }
        for (const auto& ticket : taken)
          if (!ticket->Wait()) ++notSynced;
        if (taken.empty() && !handing) return;
        if (taken.empty()) usleep(1000);
      }
    };
    std::vector<std::thread> waiters;
    for (int w = 0; w < 2; ++w) waiters.emplace_back(waitPassed);
    std::vector<std::thread> handers;
    for (int t = 0; t < kThreadsHanding; ++t) {
      handers.emplace_back([&, t] {
        std::vector<std::shared_ptr<Syncer::Ticket>> held;
        for (int i = 0; i < kFiles; ++i) {
          const std::string path = folders[(i + t) % folders.size()] + "/tramsel-race-" +
                                   std::to_string(getpid()) + "-" + std::to_string(t) + "-" +
                                   std::to_string(i);
          Opened file = OpenNew(path);
          if (!file.fd.valid() || !Put(file.fd.get(), "race")) {
            ++notSynced;
            continue;
          }
          unlink(path.c_str());
          std::shared_ptr<Syncer::Ticket> ticket =
              Syncer::Instance().Sync(std::move(file.fd), file.opened);
          switch (i % 5) {
            case 0:  // waited for at once
              if (!ticket->Wait()) ++notSynced;
              break;
            case 1:  // given up at once
              break;
            case 2: {  // waited for by another thread
              const std::lock_guard<std::mutex> lock(passedMutex);
              passed.push_back(std::move(ticket));
              break;
            }
            default:  // held a while, then given up, some while another waits
              held.push_back(std::move(ticket));
              if (held.size() > 7) {
                if (i % 3 == 0) {
                  const std::lock_guard<std::mutex> lock(passedMutex);
                  passed.push_back(held[3]);
                }
                held.clear();
              }
          }
        }
      });
    }
    for (std::thread& thread : handers) thread.join();
    handing = false;
    for (std::thread& thread : waiters) thread.join();
  }
  EXPECT_EQ(notSynced, 0);
  for (int i = 0; i < 200 && OpenDescriptors() > before; ++i) usleep(50 * 1000);
  EXPECT_EQ(OpenDescriptors(), before);
}

// Where no syncing thread or only a few can be started, every file handed over still ends
// synced, waited for from several threads at once, and one given up is closed.
TEST(SyncerTest, WithFewOrNoThreadsEveryFileEndsSynced) {
  if (geteuid() == 0) GTEST_SKIP() << "root is not held to RLIMIT_NPROC";
  TempDir local;
  for (const rlim_t threadsLeft : {rlim_t{0}, rlim_t{2}}) {
    SCOPED_TRACE(threadsLeft);
    const int code = ExitCodeInChild([&] {
      // The waiting threads of the test's own start first.
      std::vector<std::shared_ptr<Syncer::Ticket>> tickets;
      std::mutex ticketsMutex;
      std::condition_variable handed;
      std::atomic<int> notSynced{0};
      std::atomic<bool> done{false};
      std::vector<std::thread> waiters;
      for (int w = 0; w < 2; ++w) {
        waiters.emplace_back([&, w] {
          std::unique_lock<std::mutex> lock(ticketsMutex);
          for (std::size_t next = w; true; next += 2) {
            handed.wait(lock, [&] { return done || next < tickets.size(); });
            if (next >= tickets.size()) return;
            const std::shared_ptr<Syncer::Ticket> ticket = tickets[next];
            lock.unlock();
            if (!ticket->Wait()) ++notSynced;
            lock.lock();
          }
        });
      }
      struct rlimit tasks;
      getrlimit(RLIMIT_NPROC, &tasks);
      tasks.rlim_cur = std::min(tasks.rlim_max, TasksOfThisUser() + threadsLeft);
      if (setrlimit(RLIMIT_NPROC, &tasks) != 0) return 5;
      const std::size_t before = OpenDescriptors();
      for (int i = 0; i < 300; ++i) {
        Opened file =
            OpenNew(local.Path() + "/n" + std::to_string(threadsLeft) + "-" + std::to_string(i));
        if (!file.fd.valid() || !Put(file.fd.get(), "few")) return 4;
        std::shared_ptr<Syncer::Ticket> ticket =
            Syncer::Instance().Sync(std::move(file.fd), file.opened);
        if (i % 4 == 3) continue;  // given up
        {
          const std::lock_guard<std::mutex> lock(ticketsMutex);
          tickets.push_back(std::move(ticket));
        }
        handed.notify_all();
      }
      {
        const std::lock_guard<std::mutex> lock(ticketsMutex);
        done = true;
      }
      handed.notify_all();
      for (std::thread& waiter : waiters) waiter.join();
      if (notSynced != 0) return 1;
      tickets.clear();
      for (int i = 0; i < 200 && OpenDescriptors() > before; ++i) usleep(50 * 1000);
      return OpenDescriptors() > before ? 2 : 0;
    });
    EXPECT_EQ(code, 0);
  }
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// An ext4 whose disk is a loop device over a sparse image on a tmpfs too small for it: write-back
// past the tmpfs's room fails for real.
class SyncerAsRootTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    backing_ = dir_ / "backing";
    mounted_ = dir_ / "mounted";
    ASSERT_EQ(mkdir(backing_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(mounted_.c_str(), 0700), 0);
    ASSERT_EQ(mount("tmpfs", backing_.c_str(), "tmpfs", 0, "size=12m"), 0);
    const std::string image = backing_ + "/image";
    ASSERT_EQ(Shell("truncate -s 128M '" + image + "' && mkfs.ext4 -q -F -O ^has_journal -N 256 " +
                    "-E nodiscard,lazy_itable_init=0 '" + image + "' && mount -o loop '" + image +
                    "' '" + mounted_ + "'"),
              0);
    loop_ = true;
    filler_ = backing_ + "/filler";
    WriteFile(filler_, std::string(std::size_t{4} << 20, 'f'));
  }
  void TearDown() override {
    // The closing thread may still hold a replaced file of the batch's for a moment.
    if (loop_) Shell("umount '" + mounted_ + "' || umount -l '" + mounted_ + "'");
    if (!backing_.empty()) umount2(backing_.c_str(), MNT_DETACH);
  }

  // Another program's file whose write-back fails; the room comes back afterwards. Nothing here
  // syncs the file system through syncfs, as no other program need.
  void FailAnotherWriteBack() {
    const UniqueFd other(
        open((mounted_ + "/other").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(other.valid());
    const std::string big(std::size_t{1} << 20, 'x');
    for (int i = 0; i < 32; ++i)
      ASSERT_EQ(write(other.get(), big.data(), big.size()), static_cast<ssize_t>(big.size()));
    EXPECT_NE(fdatasync(other.get()), 0);  // the other program is told
    ASSERT_EQ(ftruncate(other.get(), 0), 0);
    ASSERT_EQ(unlink(filler_.c_str()), 0);
    sync();
  }

  // 64 files as the batch hands them over: opened, stamped, written, then all at once; another
  // program's write-back fails before they are opened, or once they are written and on the disk.
  void HandOverAroundAnotherFailure(bool failsBeforeOpening) {
    if (failsBeforeOpening) FailAnotherWriteBack();
    std::vector<Opened> files;
    for (int i = 0; i < 64; ++i) {
      const std::string path = mounted_ + "/f" + std::to_string(i);
      UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      ASSERT_TRUE(fd.valid()) << path;
      const std::uint64_t opened = Syncer::Opened();
      const std::string text = "file " + std::to_string(i);
      ASSERT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
      files.push_back(Opened{std::move(fd), opened});
    }
    if (!failsBeforeOpening) {
      sync();
      FailAnotherWriteBack();
    }
    std::vector<std::shared_ptr<Syncer::Ticket>> tickets;
    for (const Opened& file : files)
      tickets.push_back(
          Syncer::Instance().Sync(UniqueFd(fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0)), file.opened));
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Each file's own sync finds nothing failed, and its content is there.
      EXPECT_TRUE(tickets[i]->Wait()) << "f" << i;
      EXPECT_EQ(fdatasync(files[i].fd.get()), 0) << "f" << i;
      EXPECT_EQ(ReadFile(mounted_ + "/f" + std::to_string(i)), "file " + std::to_string(i));
    }
  }

  TempDir dir_;
  std::string backing_;
  std::string mounted_;
  std::string filler_;
  bool loop_ = false;
};

// The group is synced through its earliest opened file, whichever comes first in the group: a
// write-back that failed before a later file was opened is not reported to that later one.
TEST_F(SyncerAsRootTest, AFailedWriteBackIsReportedToTheWholeGroup) {
  Opened early = OpenNew(mounted_ + "/early");
  ASSERT_TRUE(early.fd.valid());
  const std::string big(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(Put(early.fd.get(), big));
  // Its write-back fails here: the tmpfs under the image is full.
  EXPECT_NE(sync_file_range(
                early.fd.get(), 0, 0,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER),
            0);
  // Its pages go, and the room comes back: nothing fails from here on.
  ASSERT_EQ(ftruncate(early.fd.get(), 0), 0);
  ASSERT_EQ(unlink(filler_.c_str()), 0);
  {
    // What the failure left to do (extents to convert, metadata) is done before the later file
    // is opened.
    const UniqueFd settle(open(mounted_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    syncfs(settle.get());
  }
  Opened late = OpenNew(mounted_ + "/late");
  ASSERT_TRUE(late.fd.valid());
  ASSERT_TRUE(Put(late.fd.get(), "late"));
  EXPECT_FALSE(
      Syncer::SyncTogether({{late.fd.get(), late.opened}, {early.fd.get(), early.opened}}));
  // The later file alone never saw the failure: only the earliest can tell.
  EXPECT_EQ(syncfs(late.fd.get()), 0);
}

// A failure from before: nobody has synced that file system whole since, so every file opened
// since would hear of it from syncfs.
TEST_F(SyncerAsRootTest, AnEarlierFailureOfAnotherFileFailsNoneOfTheFiles) {
  HandOverAroundAnotherFailure(true);
}

TEST_F(SyncerAsRootTest, AFailureOfAnotherFileWhileTheyWaitFailsNoneOfTheFiles) {
  HandOverAroundAnotherFailure(false);
}

// A failure of one of the files handed over is still that file's, and only that file's.
TEST_F(SyncerAsRootTest, AFileWhoseWriteBackFailedIsReportedAndOnlyThatOne) {
  std::vector<Opened> files;
  const auto open = [&](int i) {
    const std::string path = mounted_ + "/f" + std::to_string(i);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid()) << path;
    files.push_back(Opened{std::move(fd), Syncer::Opened()});
  };
  for (int i = 0; i < 32; ++i) {
    open(i);
    ASSERT_EQ(write(files.back().fd.get(), "good", 4), 4);
  }
  const std::size_t failing = files.size();
  open(static_cast<int>(failing));
  for (int i = 33; i < 64; ++i) {
    open(i);
    ASSERT_EQ(write(files.back().fd.get(), "good", 4), 4);
  }
  sync();
  const std::string big(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(write(files[failing].fd.get(), big.data(), big.size()),
              static_cast<ssize_t>(big.size()));
  sync();  // the big file's write-back fails here; the others' data is on the disk already
  ASSERT_EQ(ftruncate(files[failing].fd.get(), 0), 0);
  ASSERT_EQ(unlink(filler_.c_str()), 0);
  sync();
  std::vector<std::shared_ptr<Syncer::Ticket>> tickets;
  for (const Opened& file : files)
    tickets.push_back(
        Syncer::Instance().Sync(UniqueFd(fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0)), file.opened));
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(tickets[i]->Wait(), i != failing) << "f" << i;
}

// Files handed over one by one while each is waited for in turn, as the batch's saver waits for
// the file it renames next while the worker makes the next ones: they are synced in a few big
// groups, not in one per wait, each of which costs a flush of the disk's cache.
TEST_F(SyncerAsRootTest, FilesStillComingAreSyncedWithTheFileWaitedFor) {
  struct stat st;
  ASSERT_EQ(stat(mounted_.c_str(), &st), 0);
  const std::string stat = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                           std::to_string(minor(st.st_dev)) + "/stat";
  // The sixteenth field: flushes of the disk's cache, one for each syncfs on this file system.
  const auto flushes = [&stat] {
    std::istringstream fields(ReadFile(stat));
    long long value = -1;
    for (int field = 0; field < 16 && fields >> value; ++field) {
    }
    return value;
  };
  constexpr int kFiles = 200;
  std::mutex mutex;
  std::condition_variable came;
  std::vector<Opened> files;
  std::vector<std::shared_ptr<Syncer::Ticket>> tickets;
  sync();
  const long long before = flushes();
  ASSERT_GE(before, 0) << stat;
  std::thread maker([&] {
    for (int i = 0; i < kFiles; ++i) {
      Opened file = OpenNew(mounted_ + "/f" + std::to_string(i));
      ASSERT_TRUE(file.fd.valid());
      ASSERT_TRUE(Put(file.fd.get(), "file " + std::to_string(i)));
      auto ticket =
          Syncer::Instance().Sync(UniqueFd(fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0)), file.opened);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        files.push_back(std::move(file));
        tickets.push_back(std::move(ticket));
      }
      came.notify_all();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int i = 0; i < kFiles; ++i) {
    std::shared_ptr<Syncer::Ticket> ticket;
    {
      std::unique_lock<std::mutex> lock(mutex);
      came.wait(lock, [&] { return tickets.size() > static_cast<std::size_t>(i); });
      ticket = tickets[static_cast<std::size_t>(i)];
    }
    EXPECT_TRUE(ticket->Wait()) << "f" << i;
  }
  maker.join();
  const long long groups = flushes() - before;
  EXPECT_GE(groups, 1);
  // Waits that found the maker late by more than the quiet time may each start a group; one
  // sync per wait would be near kFiles.
  EXPECT_LE(groups, 20);
}

// The batch itself, as "Ersetzen !" runs it: no good file is reported as not written.
TEST_F(SyncerAsRootTest, TheBatchWritesEveryFileAfterAnotherFilesFailedWriteBack) {
  const std::string root = mounted_ + "/baum";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  std::vector<std::string> paths;
  for (int i = 0; i < 100; ++i) {
    paths.push_back(root + "/f" + std::to_string(i) + ".txt");
    WriteFile(paths.back(), "alt\n");
  }
  sync();
  FailAnotherWriteBack();
  const StartFolder start(root + "/");
  EditAhead ahead(start, *Edits("alt", "neu"), 0);
  std::size_t handed = 0;
  for (std::size_t done = 0; done < paths.size(); ++done) {
    for (; handed < paths.size() && ahead.WantsMore(); ++handed) ahead.Add(paths[handed]);
    PreparedEdit edit = ahead.Take();
    try {
      ahead.Saved(SaveEdit(start, edit));
    } catch (const std::exception& e) {
      ADD_FAILURE() << paths[done] << ": " << e.what();
      ahead.Saved(UniqueFd());
    }
  }
  for (const std::string& path : paths) EXPECT_EQ(ReadFile(path), "neu\r\n") << path;
}

// The batch on each other file system that is synced whole, stopped at a file that is gone:
// every file before it replaced, none after, and no descriptor left open.
TEST(SyncerOnFileSystemsAsRootTest, AStoppedBatchOnXfsAndBtrfs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const std::string type : {"xfs", "btrfs"}) {
    SCOPED_TRACE(type);
    TempDir dir;
    const std::string image = dir / "image";
    const std::string mounted = dir / "mounted";
    ASSERT_EQ(mkdir(mounted.c_str(), 0700), 0);
    if (Shell("command -v mkfs." + type + " >/dev/null") != 0) continue;
    ASSERT_EQ(Shell("truncate -s 320M '" + image + "' && mkfs." + type + " -q -f '" + image +
                    "' >/dev/null && mount -o loop '" + image + "' '" + mounted + "'"),
              0);
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
      paths.push_back(mounted + "/f" + std::to_string(i) + ".txt");
      WriteFile(paths.back(), "alt\n");
    }
    constexpr std::size_t kStop = 40;
    ASSERT_EQ(unlink(paths[kStop].c_str()), 0);
    const std::size_t before = OpenDescriptors();
    std::size_t done = 0;
    {
      const StartFolder start(mounted + "/");
      EditAhead ahead(start, *Edits("alt", "neu"), 0);
      std::size_t handed = 0;
      try {
        for (; done < paths.size(); ++done) {
          for (; handed < paths.size() && ahead.WantsMore(); ++handed) ahead.Add(paths[handed]);
          PreparedEdit edit = ahead.Take();
          ahead.Saved(SaveEdit(start, edit));
        }
      } catch (const std::exception&) {
      }
    }
    EXPECT_EQ(done, kStop);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (i == kStop) continue;
      EXPECT_EQ(ReadFile(paths[i]), i < kStop ? "neu\r\n" : "alt\n") << i;
    }
    for (int i = 0; i < 200 && OpenDescriptors() > before; ++i) usleep(50 * 1000);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(Shell("umount '" + mounted + "' || umount -l '" + mounted + "'"), 0);
  }
}

}  // namespace
}  // namespace tramsel
