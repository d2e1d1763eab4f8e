#include "core/rename.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::TempDir;

using test_support::ReadFile;
using test_support::WriteFile;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string LinkTarget(const std::string& path) {
  char buffer[256];
  const ssize_t size = readlink(path.c_str(), buffer, sizeof buffer);
  return size < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(size));
}

struct NameRow {
  const char* oldName;
  const char* newExtension;
  const char* newName;
};

TEST(ChangeExtensionTest, RenamesUnderTheExactBytes) {
  const NameRow rows[] = {
      {"a.txt", "bak", "a.bak"},     {"A.TXT", "bak", "A.bak"},
      {"a.b.txt", "bak", "a.b.bak"}, {"a:b.txt", "bak", "a:b.bak"},
      {"noext", "bak", "noext.bak"}, {".htaccess", "bak", ".bak"},
      {"a.txt", ".bak", "a..bak"},   {"caf\xE9.txt", "bak", "caf\xE9.bak"},
      {"a.txt", "b\xFC", "a.b\xFC"},
  };
  for (const NameRow& row : rows) {
    TempDir temp;
    const std::string from = temp.Folder() + row.oldName;
    const std::string to = temp.Folder() + row.newName;
    WriteFile(from, "content\r\n");
    EXPECT_TRUE(ChangeExtension(StartFolder(temp.Folder()), from, row.newExtension)) << row.oldName;
    EXPECT_FALSE(Exists(from)) << row.oldName;
    EXPECT_EQ(ReadFile(to), "content\r\n") << row.newName;
  }
}

// A '/' would move the file into the folder "a.sub"; a NUL would cut the name to "a.b".
TEST(ChangeExtensionTest, RefusesExtensionsThatAreNoName) {
  for (const std::string& newExtension : {std::string("sub/b"), std::string("b\0ak", 4)}) {
    TempDir temp;
    const std::string d = temp.Folder();
    WriteFile(d + "a.txt", "x");
    ASSERT_EQ(mkdir((d + "a.sub").c_str(), 0755), 0);
    EXPECT_FALSE(ChangeExtension(StartFolder(d), d + "a.txt", newExtension));
    EXPECT_EQ(ReadFile(d + "a.txt"), "x");
    EXPECT_FALSE(Exists(d + "a.sub/b"));
    EXPECT_FALSE(Exists(d + "a.b"));
  }
}

TEST(ChangeExtensionTest, TooLongNameFails) {
  TempDir temp;
  const std::string from = temp.Folder() + std::string(250, 'n') + ".txt";
  WriteFile(from, "x");
  EXPECT_FALSE(ChangeExtension(StartFolder(temp.Folder()), from, "longer"));
  EXPECT_EQ(ReadFile(from), "x");
}

// Both the rename and its fallback (link, then unlink) must keep every rule; each test runs on
// both.
class RenameTest : public testing::TestWithParam<RenameWay> {
 protected:
  bool Rename(const std::string& from, const std::string& to) const {
    return RenameNoReplace(AT_FDCWD, from, AT_FDCWD, to, GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(BothWays, RenameTest, testing::Values(RenameWay::kAny, RenameWay::kByLink),
                         [](const auto& info) {
                           return info.param == RenameWay::kAny ? std::string("Rename")
                                                                : std::string("Link");
                         });

TEST_P(RenameTest, MovesTheNameAndKeepsTheBytes) {
  TempDir temp;
  const std::string d = temp.Folder();
  WriteFile(d + "caf\xE9.txt", "content");
  EXPECT_TRUE(Rename(d + "caf\xE9.txt", d + "caf\xE9.bak"));
  EXPECT_FALSE(Exists(d + "caf\xE9.txt"));
  EXPECT_EQ(ReadFile(d + "caf\xE9.bak"), "content");
}

// A link is renamed itself; its target keeps its name.
TEST_P(RenameTest, RenamesALinkNotItsTarget) {
  TempDir temp;
  const std::string d = temp.Folder();
  WriteFile(d + "target.txt", "t");
  ASSERT_EQ(symlink("target.txt", (d + "link.txt").c_str()), 0);
  EXPECT_TRUE(Rename(d + "link.txt", d + "link.bak"));
  EXPECT_EQ(LinkTarget(d + "link.bak"), "target.txt");
  EXPECT_EQ(ReadFile(d + "target.txt"), "t");
}

TEST_P(RenameTest, NeverReplacesAndChangesNothingOnFailure) {
  enum Target { kFile, kFolder, kDanglingLink, kItself };
  for (const Target target : {kFile, kFolder, kDanglingLink, kItself}) {
    TempDir temp;
    const std::string d = temp.Folder();
    const std::string from = d + "a.txt";
    std::string to = d + "a.bak";
    WriteFile(from, "source");
    switch (target) {
      case kFile:
        WriteFile(to, "existing");
        break;
      case kFolder:
        ASSERT_EQ(mkdir(to.c_str(), 0755), 0);
        WriteFile(to + "/inside", "inner");
        break;
      case kDanglingLink:
        ASSERT_EQ(symlink("nowhere", to.c_str()), 0);
        break;
      case kItself:
        to = from;
        break;
    }
    EXPECT_FALSE(Rename(from, to)) << "target kind " << target;
    EXPECT_EQ(ReadFile(from), "source") << "target kind " << target;
    if (target == kFile) {
      EXPECT_EQ(ReadFile(to), "existing");
    } else if (target == kFolder) {
      EXPECT_EQ(ReadFile(to + "/inside"), "inner");
    } else if (target == kDanglingLink) {
      EXPECT_EQ(LinkTarget(to), "nowhere");
    }
  }
}

TEST_P(RenameTest, FailsForNamesThatCannotBe) {
  TempDir temp;
  const std::string d = temp.Folder();
  WriteFile(d + "a.txt", "x");
  EXPECT_FALSE(Rename(d + "missing.txt", d + "missing.bak"));
  EXPECT_FALSE(Exists(d + "missing.bak"));
  EXPECT_FALSE(Rename(d + "a.txt", d + std::string(256, 'n')));
  EXPECT_FALSE(Rename(d + "a.txt", d + std::string("a.b\0ak", 6)));
  EXPECT_FALSE(Exists(d + "a.b"));
  EXPECT_EQ(ReadFile(d + "a.txt"), "x");
}

// The new link can be made, but the old name cannot be removed from its read-only folder:
// the new link must go again.
TEST(RenameByLinkTest, TakesTheNewLinkBackWhenTheOldNameStays) {
  if (geteuid() == 0) GTEST_SKIP() << "root may remove names from read-only folders";
  TempDir temp;
  const std::string d = temp.Folder();
  ASSERT_EQ(mkdir((d + "readonly").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "writable").c_str(), 0755), 0);
  WriteFile(d + "readonly/a.txt", "x");
  ASSERT_EQ(chmod((d + "readonly").c_str(), 0555), 0);
  EXPECT_FALSE(RenameNoReplace(AT_FDCWD, d + "readonly/a.txt", AT_FDCWD, d + "writable/a.bak",
                               RenameWay::kByLink));
  EXPECT_EQ(ReadFile(d + "readonly/a.txt"), "x");
  EXPECT_FALSE(Exists(d + "writable/a.bak"));
}

// Every entry below root, relative, with "/" after folders: what a batch left.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    entries.push_back(e.path().string().substr(root.size()) + (e.is_directory() ? "/" : ""));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The batch's workers give what renaming one file after the other gives: the same result for
// every entry, in list order, and the same names on disk. The list is shuffled, so one folder's
// files stand apart, and holds what fails: two names that become one (the first wins), a name
// taken already, an entry that became a folder, a file gone, an error line, a path elsewhere.
TEST(ExtensionBatchTest, GivesWhatOneAfterTheOtherGives) {
  TempDir temp;
  const auto make = [&](const std::string& root) {
    std::vector<std::string> listed;
    for (int f = 0; f < 40; ++f) {
      const std::string folder = root + "/d" + std::to_string(f % 7) + "/e" + std::to_string(f);
      std::filesystem::create_directories(folder);
      for (const char* name : {"a.html", "b.html", "x.html", "x.HTML", "y.html", "gone.html"}) {
        WriteFile(folder + "/" + name, name);
        listed.push_back(folder + "/" + name);
      }
      WriteFile(folder + "/y.bak", "taken");
      std::filesystem::create_directory(folder + "/dir.html");
      listed.push_back(folder + "/dir.html");
      std::filesystem::remove(folder + "/gone.html");
    }
    listed.push_back("ERROR: " + root + "/d0/e0/a.html");
    listed.push_back(temp.Folder() + "outside.html");
    std::mt19937 rng(5);
    std::shuffle(listed.begin(), listed.end(), rng);
    // Two names that become one are decided in list order: keep the same order for both.
    return listed;
  };
  WriteFile(temp.Folder() + "outside.html", "outside");
  const std::string one = temp.Folder() + "one", both = temp.Folder() + "both";
  const std::vector<std::string> listedOne = make(one), listedBoth = make(both);

  const StartFolder startOne(one + "/");
  std::vector<bool> expected;
  for (const std::string& path : listedOne)
    expected.push_back(ChangeExtension(startOne, path, "bak"));

  const StartFolder startBoth(both + "/");
  std::vector<bool> results;
  {
    ExtensionBatch batch(startBoth, "bak");
    for (const std::string& path : listedBoth) batch.Add(path);
    for (std::size_t i = 0; i < listedBoth.size(); ++i) results.push_back(batch.Take());
  }
  EXPECT_EQ(results, expected);
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 40 * 3);
  EXPECT_EQ(Tree(both), Tree(one));
  EXPECT_EQ(ReadFile(temp.Folder() + "outside.html"), "outside");
}

// Within one batch a folder stays the one its first file was reached in, even where a link
// takes its place; a new batch does not follow that link at all. Nothing outside is renamed.
TEST(ExtensionBatchTest, AFolderSwappedForALinkMidBatchStaysTheOneOpened) {
  TempDir temp;
  const std::string root = temp.Folder() + "root/", other = temp.Folder() + "other/";
  std::filesystem::create_directories(root + "sub");
  std::filesystem::create_directories(other);
  for (const char* name : {"a.html", "b.html", "c.html"}) WriteFile(root + "sub/" + name, "in");
  WriteFile(other + "b.html", "out");
  WriteFile(other + "c.html", "out");
  const StartFolder start(root);
  FolderCursor folders(start);
  EXPECT_TRUE(ChangeExtension(folders, root + "sub/a.html", "bak"));
  ASSERT_EQ(rename((root + "sub").c_str(), (root + "sub.moved").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), (root + "sub").c_str()), 0);
  EXPECT_TRUE(ChangeExtension(folders, root + "sub/b.html", "bak"));
  FolderCursor later(start);
  EXPECT_FALSE(ChangeExtension(later, root + "sub/c.html", "bak"));
  EXPECT_EQ(Tree(other), (std::vector<std::string>{"b.html", "c.html"}));
  EXPECT_EQ(Tree(root + "sub.moved/"), (std::vector<std::string>{"a.bak", "b.bak", "c.html"}));
}

}  // namespace
}  // namespace tramsel
