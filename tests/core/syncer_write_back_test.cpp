// The syncing threads against write-back failures of files that are not theirs: a failure that
// another program's file met on the same file system, before or while the batch's files wait,
// is no failure of those files, whose data is on the disk.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/edit_ahead.h"
#include "core/syncer.h"
#include "gtest/gtest.h"
#include "support/batch_edit.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::Edits;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

int Shell(const std::string& command) { return std::system(command.c_str()); }

// An ext4 whose disk is a loop device over a sparse image on a tmpfs too small for it: write-back
// past the tmpfs's room fails for real.
class SyncerWriteBackAsRootTest : public testing::Test {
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
    struct Handed {
      UniqueFd fd;
      std::uint64_t opened;
    };
    std::vector<Handed> files;
    for (int i = 0; i < 64; ++i) {
      const std::string path = mounted_ + "/f" + std::to_string(i);
      UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      ASSERT_TRUE(fd.valid()) << path;
      const std::uint64_t opened = Syncer::Opened();
      const std::string text = "file " + std::to_string(i);
      ASSERT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
      files.push_back(Handed{std::move(fd), opened});
    }
    if (!failsBeforeOpening) {
      sync();
      FailAnotherWriteBack();
    }
    std::vector<std::shared_ptr<Syncer::Ticket>> tickets;
    for (const Handed& file : files)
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

// A failure from before: nobody has synced that file system whole since, so every file opened
// since would hear of it from syncfs.
TEST_F(SyncerWriteBackAsRootTest, AnEarlierFailureOfAnotherFileFailsNoneOfTheFiles) {
  HandOverAroundAnotherFailure(true);
}

TEST_F(SyncerWriteBackAsRootTest, AFailureOfAnotherFileWhileTheyWaitFailsNoneOfTheFiles) {
  HandOverAroundAnotherFailure(false);
}

// A failure of one of the files handed over is still that file's, and only that file's.
TEST_F(SyncerWriteBackAsRootTest, AFileWhoseWriteBackFailedIsReportedAndOnlyThatOne) {
  struct Handed {
    UniqueFd fd;
    std::uint64_t opened;
  };
  std::vector<Handed> files;
  const auto open = [&](int i) {
    const std::string path = mounted_ + "/f" + std::to_string(i);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid()) << path;
    files.push_back(Handed{std::move(fd), Syncer::Opened()});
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
  for (const Handed& file : files)
    tickets.push_back(
        Syncer::Instance().Sync(UniqueFd(fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0)), file.opened));
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(tickets[i]->Wait(), i != failing) << "f" << i;
}

// The batch itself, as "Ersetzen !" runs it: no good file is reported as not written.
TEST_F(SyncerWriteBackAsRootTest, TheBatchWritesEveryFileAfterAnotherFilesFailedWriteBack) {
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

}  // namespace
}  // namespace tramsel
