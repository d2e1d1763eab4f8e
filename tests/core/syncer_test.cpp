// The syncing threads: every file handed to them ends synced, whichever file systems the files
// lie on, and a write-back that failed is reported, also where a group is synced whole.
#include "core/syncer.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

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

int Shell(const std::string& command) { return std::system(command.c_str()); }

// A file system whose disk is a loop device over a sparse image on a tmpfs too small for it:
// write-back past the tmpfs's room fails for real.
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
    // Room that the test gives back once the write-back has failed.
    filler_ = backing_ + "/filler";
    test_support::WriteFile(filler_, std::string(std::size_t{4} << 20, 'f'));
  }
  void TearDown() override {
    if (loop_) Shell("umount '" + mounted_ + "'");
    if (!backing_.empty()) umount2(backing_.c_str(), MNT_DETACH);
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

}  // namespace
}  // namespace tramsel
