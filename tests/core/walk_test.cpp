#include "core/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/descriptors.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace tramsel {
namespace {

using test_support::MakeFile;
using test_support::MakeFolder;
using test_support::MakeLink;
using test_support::OpenDescriptors;
using test_support::TempDir;

// The names of a folder in the order readdir gives them, "." and ".." left out.
std::vector<std::string> ListedNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::vector<std::string> Collect(const std::string& folder, std::string_view typed) {
  std::vector<std::string> found;
  CollectFiles(folder, typed, [&](std::string&& path) { found.push_back(std::move(path)); });
  return found;
}

// What a folder of the fixture should yield: which of its names are listed, which entered.
struct Expectation {
  std::set<std::string> files;
  std::set<std::string> subfolders;
};

// The expected result in the file system's own listing order: listed files first, then each
// entered subfolder completely.
void ExpectedOrder(const std::string& folder, const std::string& relative,
                   const std::map<std::string, Expectation>& tree, std::vector<std::string>& out) {
  const Expectation& expectation = tree.at(relative);
  const std::vector<std::string> names = ListedNames(folder);
  const std::set<std::string> present(names.begin(), names.end());
  for (const auto* set : {&expectation.files, &expectation.subfolders}) {
    for (const std::string& name : *set) EXPECT_TRUE(present.count(name)) << folder << name;
  }
  for (const std::string& name : names) {
    if (expectation.files.count(name)) out.push_back(folder + name);
  }
  for (const std::string& name : names) {
    if (expectation.subfolders.count(name)) {
      ExpectedOrder(folder + name + "/", relative + name + "/", tree, out);
    }
  }
}

TEST(CollectFilesTest, ListsFilesFirstThenSubfoldersDepthFirstWithTheRightExclusions) {
  TempDir temp;
  const std::string r = temp.Folder();
  for (const char* name : {"r1.html", "R2.HTML", "r3.hTmL", ".hidden.html", "caf\xE9.html", "a.htm",
                           "b.htmlx", "c.html.bak", "noext", "html", ".html.x"}) {
    MakeFile(r + name);
  }
  MakeLink("r1.html", r + "file-link.html");
  MakeLink("nowhere", r + "dangling.html");
  for (const char* name : {"A", "A/X", "B", "x.html", "d.x", ".git", ".git/sub", "empty",
                           "empty/deeper", "d\xFC", "unmatched"}) {
    MakeFolder(r + name);
  }
  for (const char* name :
       {"A/a1.html", "A/X/x1.html", "B/b1.html", "B/B2.Html", "x.html/inner.html", "d.x/readme",
        "d.x/html", ".git/hid.html", ".git/sub/deep.html", "empty/deeper/e.html", "d\xFC/f.html",
        "unmatched/u.txt"}) {
    MakeFile(r + name);
  }
  // Links to folders are neither listed nor entered, whatever their names.
  MakeLink("A", r + "folder-link.html");
  MakeLink("A", r + "folder-link");
  MakeLink("x.html", r + "x-link.html");
  MakeLink(r + "B", r + "A/absolute-link.html");
  // Some FUSE mounts make links that they cannot read back: such a link to a folder cannot be
  // told from one to nowhere, and is listed like one.
  struct stat followed;
  if (stat((r + "A/absolute-link.html").c_str(), &followed) != 0)
    GTEST_SKIP() << "this file system does not follow the links it makes: " << std::strerror(errno);

  const std::map<std::string, Expectation> tree = {
      {"",
       {{"r1.html", "R2.HTML", "r3.hTmL", ".hidden.html", "caf\xE9.html", "file-link.html",
         "dangling.html"},
        {"A", "B", "x.html", "d.x", "empty", "d\xFC", "unmatched"}}},
      {"A/", {{"a1.html"}, {"X"}}},
      {"A/X/", {{"x1.html"}, {}}},
      {"B/", {{"b1.html", "B2.Html"}, {}}},
      {"x.html/", {{"inner.html"}, {}}},
      {"d.x/", {{}, {}}},
      {"empty/", {{}, {"deeper"}}},
      {"empty/deeper/", {{"e.html"}, {}}},
      {"d\xFC/", {{"f.html"}, {}}},
      {"unmatched/", {{}, {}}},
  };
  std::vector<std::string> expected;
  ExpectedOrder(r, "", tree, expected);
  ASSERT_EQ(expected.size(), 14u);

  EXPECT_EQ(Collect(r, "html"), expected);
  EXPECT_EQ(Collect(r, "HTML"), expected);
  // Neither the folder "d.x" nor the dotless names inside it carry the extension "x".
  EXPECT_EQ(Collect(r, "x"), std::vector<std::string>{r + ".html.x"});
  EXPECT_EQ(Collect(r, "readme"), std::vector<std::string>{});
}

TEST(CollectFilesTest, StartFolderThatCannotBeListedGivesNothing) {
  TempDir temp;
  const std::string r = temp.Folder();
  MakeFile(r + "a.html");
  EXPECT_EQ(Collect(r + "missing/", "html"), std::vector<std::string>{});
  EXPECT_EQ(Collect(r + "a.html/", "html"), std::vector<std::string>{});
}

TEST(CollectFilesTest, UnreadableFoldersContributeNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir temp;
  const std::string r = temp.Folder();
  MakeFile(r + "top.html");
  MakeFolder(r + "locked");
  MakeFile(r + "locked/l.html");
  MakeFolder(r + "locked/inner");
  MakeFile(r + "locked/inner/i.html");
  MakeFolder(r + "sibling");
  MakeFile(r + "sibling/s.html");
  ASSERT_EQ(chmod((r + "locked").c_str(), 0), 0);

  std::vector<std::string> expected;
  for (const std::string& name : ListedNames(r)) {
    if (name == "top.html") expected.insert(expected.begin(), r + name);
    if (name == "sibling") expected.push_back(r + "sibling/s.html");
  }
  EXPECT_EQ(Collect(r, "html"), expected);
  EXPECT_EQ(Collect(r + "locked/", "html"), std::vector<std::string>{});
  ASSERT_EQ(chmod((r + "locked").c_str(), 0755), 0);
}

TEST(CollectFilesTest, ExceptionFromTheCallbackEndsTheWalk) {
  TempDir temp;
  const std::string r = temp.Folder();
  for (const char* folder : {"a", "b", "c"}) {
    MakeFolder(r + folder);
    for (const char* file : {"/1.html", "/2.html"}) MakeFile(r + folder + file);
  }
  const std::size_t descriptorsBefore = OpenDescriptors();
  int calls = 0;
  EXPECT_THROW(CollectFiles(r, "html",
                            [&](std::string&&) {
                              if (++calls == 3) throw std::runtime_error("stop");
                            }),
               std::runtime_error);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// Built with relative steps, since the deep paths cannot be used whole. Each level holds a
// file; levels whose folder path reaches PATH_MAX cannot be opened and give nothing, all
// levels above give their file. The depth is also far beyond what deep recursion could take
// with large frames.
TEST(CollectFilesTest, TreeDeeperThanThePathLimitListsEverythingAbove) {
  TempDir temp;
  const std::string r = temp.Folder();
  std::vector<std::string> expected;
  int fd = open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string folder = r;
  struct statfs fs;
  const bool onShare = statfs(r.c_str(), &fs) == 0 && fs.f_type == 0x65735546;  // FUSE
  while (folder.size() < PATH_MAX + 64) {
    const int file = openat(fd, "f.html", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A share's server has a path limit of its own, on its own longer path: the tree ends
    // there.
    if (file < 0 && onShare && folder.size() < PATH_MAX) break;
    ASSERT_GE(file, 0);
    close(file);
    if (folder.size() < PATH_MAX) expected.push_back(folder + "f.html");
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    folder += "d/";
  }
  close(fd);
  ASSERT_GT(expected.size(), (PATH_MAX - 256) / 2 - r.size());

  EXPECT_EQ(Collect(r, "html"), expected);
}

}  // namespace
}  // namespace tramsel
