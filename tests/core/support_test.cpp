// The helpers that the tests of both suites lean on: a test that uses them proves nothing if
// the lock is not really held or a folder is left behind.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/file_size_limit.h"
#include "support/lock_in_other_process.h"
#include "support/temp_dir.h"

namespace tramsel::test_support {
namespace {

namespace fs = std::filesystem;

// Whether this process could take the lock now; released again at once.
bool CanLockHere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  const int error = errno;
  close(fd);
  EXPECT_TRUE(locked || error == EWOULDBLOCK) << error;
  return locked;
}

TEST(LockInOtherProcessTest, HoldsTheLockUntilDestroyed) {
  TempDir temp;
  const std::string path = temp / "locked.txt";
  std::ofstream(path) << "x";
  std::optional<LockInOtherProcess> lock(path);
  ASSERT_TRUE(lock->Locked());
  EXPECT_FALSE(CanLockHere(path));
  lock.reset();
  EXPECT_TRUE(CanLockHere(path));
}

TEST(LockInOtherProcessTest, SaysSoWhenTheFileCannotBeLocked) {
  TempDir temp;
  LockInOtherProcess lock(temp / "missing.txt");
  EXPECT_FALSE(lock.Locked());
}

// A write beyond the limit fails instead of ending the process; afterwards the limit and the
// signal's disposition are the ones from before, so later tests run as they would alone.
TEST(FileSizeLimitTest, FailsTheWriteAndRestoresWhatWasSet) {
  TempDir temp;
  struct rlimit before;
  getrlimit(RLIMIT_FSIZE, &before);
  struct sigaction handled {};
  handled.sa_handler = [](int) {};
  struct sigaction previous;
  sigaction(SIGXFSZ, &handled, &previous);
  {
    const FileSizeLimit limit(100);
    const int fd = open((temp / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string bytes(200, 'x');
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), 100);
    errno = 0;
    EXPECT_EQ(write(fd, bytes.data(), 1), -1);
    EXPECT_EQ(errno, EFBIG);
    close(fd);
  }
  struct rlimit after;
  getrlimit(RLIMIT_FSIZE, &after);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
  struct sigaction now;
  sigaction(SIGXFSZ, &previous, &now);
  EXPECT_EQ(now.sa_handler, handled.sa_handler);
}

TEST(TempDirTest, RemovesClosedFoldersAndNeverFollowsALink) {
  TempDir outside;
  const std::string kept = outside / "kept";
  fs::create_directory(kept);
  std::ofstream(kept + "/file") << "x";
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_exec);

  std::string path;
  {
    TempDir temp;
    path = temp.Path();
    EXPECT_EQ(temp.Folder(), path + "/");
    EXPECT_EQ(temp / "a", path + "/a");
    fs::create_directories(temp / "closed/deeper");
    std::ofstream(temp / "closed/deeper/file") << "x";
    fs::permissions(temp / "closed/deeper", fs::perms::none);
    fs::permissions(temp / "closed", fs::perms::none);
    fs::create_directory_symlink(kept, temp / "link");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_TRUE(fs::exists(kept + "/file"));
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec);
}

}  // namespace
}  // namespace tramsel::test_support
