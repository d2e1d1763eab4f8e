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
#include <vector>

#include "support/file_size_limit.h"
#include "support/lock_in_other_process.h"
#include "support/temp_dir.h"
#include "support/text_model.h"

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

// The model of a loaded text's lines that the empty-line filter is held against: lines as the
// words say, and deleting one.
struct LinesCase {
  std::string text;
  std::vector<std::string> lines;
};

TEST(TextModelTest, CountAndContent) {
  const std::vector<LinesCase> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n", {"a"}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\r\nb\r\nc", {"a", "b", "c"}},
      // Only CR LF cuts lines; lone ones come from typing and stay inside a line.
      {"a\rb", {"a\rb"}},
      {"a\nb", {"a\nb"}},
      {"\r\r\n", {"\r"}},
      {"a\n\r\nb", {"a\n", "b"}},
      {" \r\n\t", {" ", "\t"}},
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(c.text);
    ASSERT_EQ(model::LineCount(c.text), static_cast<int>(c.lines.size())) << shown;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(model::LineAt(c.text, static_cast<int>(i)), c.lines[i]) << shown << " line " << i;
    }
  }
}

struct DeleteCase {
  std::string text;
  int line;
  std::string after;
};

TEST(TextModelTest, DeleteLine) {
  const std::vector<DeleteCase> cases = {
      {"\r\n", 0, ""},
      {"a\r\nb", 1, "a\r\n"},  // the break before the last line stays
      {"a\r\n\r\nb", 1, "a\r\nb"},
      {"a\r\nb", 0, "b"},
      {"a\r\nb\r\n", 1, "a\r\n"},
      {"a\r\nb\r\nc", 1, "a\r\nc"},
      {"abc", 0, ""},
      {"a\rb\r\nc", 0, "c"},
      // Out of range: nothing changes.
      {"a\r\nb", 2, "a\r\nb"},
      {"a\r\n", 1, "a\r\n"},
      {"a", -1, "a"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    model::DeleteLine(text, c.line);
    EXPECT_EQ(text, c.after) << testing::PrintToString(c.text) << " line " << c.line;
  }
  std::string text = "a\r\nb";
  model::DeleteLine(text, 1);
  EXPECT_EQ(model::LineCount(text), 1);
}

}  // namespace
}  // namespace tramsel::test_support
