// Listed files are read, written and renamed only where the search found them: reached from the
// search's start folder without following folder links, regular files only, and written only
// while they are still the file that was read.
#include "core/start_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/file_edit.h"
#include "core/rename.h"
#include "core/safe_write.h"
#include "core/text_buffer.h"
#include "support/batch_edit.h"
#include "support/child.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::TempDir;

using test_support::List;
using test_support::ReadFile;
using test_support::WriteFile;

// A buffer that holds text, as the preview holds what the batch wrote.
TextBuffer WithText(const std::string& text) {
  TextBuffer b;
  b.SetHead(text, text.size());
  return b;
}

// Prepares path's new text through the batch, which edits the whole present text into it.
PreparedEdit PrepareText(const StartFolder& start, const std::string& path,
                         const std::string& text) {
  return test_support::PrepareRewrite(start, path, text);
}

// root/sub/a.html inside the tree, other/a.html outside it.
class StartFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Folder() + "root/";
    other_ = dir_.Folder() + "other/";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other_.c_str(), 0755), 0);
    WriteFile(root_ + "sub/a.html", "inside\r\n");
    WriteFile(other_ + "a.html", "outside\r\n");
  }

  // The folder root/sub becomes a link to the other tree, as another user could make it.
  void SwapSubForLink() {
    ASSERT_EQ(rename((root_ + "sub").c_str(), (root_ + "sub.moved").c_str()), 0);
    ASSERT_EQ(symlink(other_.c_str(), (root_ + "sub").c_str()), 0);
  }

  TempDir dir_;
  std::string root_;
  std::string other_;
};

TEST_F(StartFolderTest, FolderSwappedForALinkLeadsNowhere) {
  const std::string path = root_ + "sub/a.html";
  struct Step {
    const char* when;
    std::function<void(const StartFolder&)> act;
  };
  const std::vector<Step> steps = {
      {"between the search and the load",
       [&](const StartFolder& start) {
         TextBuffer b;
         EXPECT_THROW(b.LoadFile(start, path), EFOpenError);
       }},
      {"between the load and the save",
       [&](const StartFolder& start) {
         ASSERT_EQ(rename((root_ + "sub").c_str(), (root_ + "back").c_str()), 0);
         ASSERT_EQ(rename((root_ + "sub.moved").c_str(), (root_ + "sub").c_str()), 0);
         PreparedEdit edit = PrepareText(start, path, "written");
         ASSERT_FALSE(edit.failure);
         ASSERT_EQ(rename((root_ + "sub").c_str(), (root_ + "sub.moved").c_str()), 0);
         ASSERT_EQ(rename((root_ + "back").c_str(), (root_ + "sub").c_str()), 0);
         EXPECT_THROW(SaveEdit(start, edit), EFCreateError);
       }},
      {"before the extension change",
       [&](const StartFolder& start) { EXPECT_FALSE(ChangeExtension(start, path, "bak")); }},
      {"before the read-only attribute is cleared",
       [&](const StartFolder& start) {
         ASSERT_EQ(chmod((other_ + "a.html").c_str(), 0444), 0);
         ClearReadOnly(start, path);
         struct stat st;
         ASSERT_EQ(stat((other_ + "a.html").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 0777, 0444u);
         ASSERT_EQ(chmod((other_ + "a.html").c_str(), 0644), 0);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.when);
    const StartFolder start(root_);
    SwapSubForLink();
    step.act(start);
    EXPECT_EQ(ReadFile(other_ + "a.html"), "outside\r\n");
    EXPECT_EQ(List(other_), std::set<std::string>{"a.html"});
    EXPECT_EQ(ReadFile(root_ + "sub.moved/a.html"), "inside\r\n");
    ASSERT_EQ(unlink((root_ + "sub").c_str()), 0);
    ASSERT_EQ(rename((root_ + "sub.moved").c_str(), (root_ + "sub").c_str()), 0);
  }
}

TEST_F(StartFolderTest, LinksInTheStartFoldersOwnPathAreFollowed) {
  const std::string alias = dir_.Folder() + "alias";
  ASSERT_EQ(symlink(root_.c_str(), alias.c_str()), 0);
  const StartFolder start(alias + "/");
  const std::string path = alias + "/sub/a.html";
  PreparedEdit edit = PrepareText(start, path, "new");
  SaveEdit(start, edit);
  EXPECT_EQ(ReadFile(root_ + "sub/a.html"), "new");
  EXPECT_TRUE(ChangeExtension(start, path, "bak"));
  EXPECT_EQ(List(root_ + "sub"), std::set<std::string>{"a.bak"});
}

TEST_F(StartFolderTest, PathsOutsideTheStartFolderAreRefused) {
  const StartFolder start(root_);
  for (const std::string& path :
       {other_ + "a.html", "ERROR: " + root_ + "sub/a.html", root_ + "sub/../../other/a.html",
        root_ + "sub", root_ + "sub/", root_}) {
    SCOPED_TRACE(path);
    TextBuffer b;
    EXPECT_THROW(b.LoadFile(start, path), EFOpenError);
    EXPECT_FALSE(ChangeExtension(start, path, "bak"));
  }
  EXPECT_EQ(ReadFile(other_ + "a.html"), "outside\r\n");
  EXPECT_EQ(List(root_ + "sub"), std::set<std::string>{"a.html"});
}

// Only regular files are read or written: a FIFO must not hang the load, a device is never read.
TEST_F(StartFolderTest, FifosAndDevicesAreRefused) {
  ASSERT_EQ(mkfifo((root_ + "pipe.html").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (root_ + "zero.html").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (root_ + "null.html").c_str()), 0);
  const StartFolder start(root_);
  for (const char* name : {"pipe.html", "zero.html", "null.html"}) {
    SCOPED_TRACE(name);
    TextBuffer b = WithText("kept");
    EXPECT_THROW(b.LoadFile(start, root_ + name), EFOpenError);
    EXPECT_EQ(b.Text(), "kept");
    PreparedEdit edit = PrepareText(start, root_ + name, "new");
    EXPECT_THROW(SaveEdit(start, edit), EFOpenError);
  }
}

// The kernel's protected-symlink rule: a link is followed where it belongs to the running user
// or to the owner of its target. A link of another user is tried as root (a link handed to
// nobody) or, when the suite runs unprivileged, on a link that the set-up made as root.
TEST_F(StartFolderTest, LinkOfAnotherUserIsNotFollowed) {
  std::string link;
  std::string target;
  if (geteuid() == 0) {
    target = other_ + "a.html";
    link = root_ + "evil.html";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  } else {
    const char* planted = std::getenv("TRAMSEL_FOREIGN_LINK");
    if (!planted || !*planted) GTEST_SKIP() << "needs root or a link made by the set-up";
    link = planted;
    char buffer[4096];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    target = std::string(buffer, static_cast<std::size_t>(n));
    WriteFile(target, "outside\r\n");
  }
  const std::string folder = link.substr(0, link.rfind('/') + 1);
  const StartFolder start(folder);
  TextBuffer b = WithText("kept");
  EXPECT_THROW(b.LoadFile(start, link), EFOpenError);
  PreparedEdit edit = PrepareText(start, link, "new");
  EXPECT_THROW(SaveEdit(start, edit), EFOpenError);
  EXPECT_EQ(ReadFile(target), "outside\r\n");
}

TEST_F(StartFolderTest, OwnLinkIsFollowedAndStaysALink) {
  ASSERT_EQ(symlink("../../other/a.html", (root_ + "sub/mine.html").c_str()), 0);
  const StartFolder start(root_);
  const std::string path = root_ + "sub/mine.html";
  TextBuffer b;
  b.LoadFile(start, path);
  EXPECT_EQ(b.Text(), "outside\r\n");
  PreparedEdit edit = PrepareText(start, path, "through my link");
  SaveEdit(start, edit);
  EXPECT_EQ(ReadFile(other_ + "a.html"), "through my link");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(List(other_), std::set<std::string>{"a.html"});
}

// Another program changes the file between the load and the save: nothing is written over it.
TEST_F(StartFolderTest, FileChangedSinceTheLoadIsNotOverwritten) {
  const std::string path = root_ + "sub/a.html";
  struct Change {
    const char* what;
    std::function<void()> make;
    std::string left;  // what the file holds afterwards
  };
  const std::vector<Change> changes = {
      {"appended to", [&] { std::ofstream(path, std::ios::app) << "more"; }, "inside\r\nmore"},
      {"same size, new time",
       [&] {
         WriteFile(path, "INSIDE\r\n");
         const timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
         utimensat(AT_FDCWD, path.c_str(), later, 0);
       },
       "INSIDE\r\n"},
      {"replaced by another file",
       [&] {
         WriteFile(root_ + "sub/x", "inside\r\n");
         rename((root_ + "sub/x").c_str(), path.c_str());
       },
       "inside\r\n"},
      {"deleted", [&] { unlink(path.c_str()); }, "<missing>"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    WriteFile(path, "inside\r\n");
    const StartFolder start(root_);
    PreparedEdit edit = PrepareText(start, path, "new");
    // Another process, so that nothing of this one's state can explain the refusal.
    const pid_t pid = fork();
    if (pid == 0) {
      change.make();
      _exit(0);
    }
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    try {
      SaveEdit(start, edit);
      ADD_FAILURE() << "saved over a changed file";
    } catch (const EFChangedError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
    EXPECT_EQ(ReadFile(path), change.left);
    EXPECT_EQ(List(root_ + "sub").count("a.html"), change.left == "<missing>" ? 0u : 1u);
    EXPECT_EQ(List(root_ + "sub").size(), change.left == "<missing>" ? 0u : 1u);
  }
}

// Extended attributes (ACLs are some) go over to the new file: nobody gains or loses access.
TEST_F(StartFolderTest, ExtendedAttributesAreKept) {
  const std::string path = root_ + "sub/a.html";
  const std::string value = "from the camera\xff";
  if (setxattr(path.c_str(), "user.origin", value.data(), value.size(), 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  const StartFolder start(root_);
  PreparedEdit edit = PrepareText(start, path, "new");
  SaveEdit(start, edit);
  EXPECT_EQ(ReadFile(path), "new");
  char got[64] = {};
  const ssize_t n = getxattr(path.c_str(), "user.origin", got, sizeof got);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), value);
}

// A save killed with SIGKILL at any moment leaves the old bytes or the new ones, and no temporary
// file but in the two system calls between naming the whole new file and its rename; written in
// place (several names), a copy of the old bytes stands beside the file until the write has
// finished.
TEST_F(StartFolderTest, SaveKilledAtAnyMomentLosesNothing) {
  const std::string folder = root_ + "sub/";
  const std::string path = folder + "big.txt";
  const std::string oldText(8 << 20, 'o');
  const std::string newText((8 << 20) + 5, 'n');
  int caughtInTheMiddle = 0;
  int namedBeforeTheRename = 0;
  for (const bool secondLink : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(secondLink ? "in place" : "new file") + ", round " +
                   std::to_string(round));
      WriteFile(path, oldText);
      if (secondLink) {
        ASSERT_EQ(link(path.c_str(), (folder + "other-name").c_str()), 0);
      }
      test_support::SignalWhenReady(
          [&](const std::function<void()>& ready) {
            const StartFolder start(root_);
            PreparedEdit edit = PrepareText(start, path, newText);
            ready();
            SaveEdit(start, edit);
          },
          std::chrono::microseconds(round * round * 150), SIGKILL);

      const std::string now = ReadFile(path);
      std::set<std::string> names = List(folder);
      const std::string copy = std::string("big.txt") + std::string(kRecoverySuffix);
      if (now != oldText && now != newText) {
        ++caughtInTheMiddle;
        ASSERT_TRUE(secondLink) << "a file with one name was left mixed";
        ASSERT_EQ(names.count(copy), 1u) << "mixed bytes and no copy of the old ones";
      }
      // A copy that stands under its name is whole.
      if (names.count(copy)) {
        EXPECT_TRUE(ReadFile(folder + copy) == oldText);
      }
      names.erase(copy);
      unlink((folder + copy).c_str());
      // SIGKILL cannot be held off: killed between naming the whole new file and the rename
      // over the old one (two system calls), the new text stands beside the untouched file
      // under a temporary name. Nothing else may be left.
      for (auto it = names.begin(); it != names.end();) {
        if (!it->starts_with(".tramsel-")) {
          ++it;
          continue;
        }
        ++namedBeforeTheRename;
        EXPECT_FALSE(secondLink) << "a temporary file beside a file written in place";
        EXPECT_TRUE(ReadFile(folder + *it) == newText) << "a temporary file that is not whole";
        EXPECT_TRUE(now == oldText) << "a temporary file beside a file already replaced";
        unlink((folder + *it).c_str());
        it = names.erase(it);
      }
      EXPECT_EQ(names, secondLink ? (std::set<std::string>{"a.html", "big.txt", "other-name"})
                                  : (std::set<std::string>{"a.html", "big.txt"}));
      unlink((folder + "other-name").c_str());
    }
  }
  std::printf("saves caught with mixed bytes in place: %d, between naming and rename: %d\n",
              caughtInTheMiddle, namedBeforeTheRename);
}

// SIGTERM, SIGINT and SIGHUP in the middle of a batch of saves end the program between two
// files: every file holds its old bytes or its new ones, and no temporary file or copy is left.
// The files have a second name, so each is written in place: a save cut short would show.
TEST_F(StartFolderTest, TerminationSignalsWaitForTheFileInHand) {
  const std::string folder = root_ + "sub/";
  const std::string oldText(8 << 20, 'o');
  const std::string newText((8 << 20) + 1, 'n');
  constexpr int kFiles = 3;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (const int delayUs : {1000, 4000}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " after " + std::to_string(delayUs) + " us");
      for (int i = 0; i < kFiles; ++i) {
        const std::string path = folder + "f" + std::to_string(i);
        WriteFile(path, oldText);
        unlink((path + "-link").c_str());
        ASSERT_EQ(link(path.c_str(), (path + "-link").c_str()), 0);
      }
      const int status = test_support::SignalWhenReady(
          [&](const std::function<void()>& ready) {
            // An idle thread, as a GUI toolkit keeps: the signal may be delivered to it.
            std::thread idle([] { pause(); });
            idle.detach();
            const StartFolder start(root_);
            for (int i = 0; i < kFiles; ++i) {
              const std::string path = folder + "f" + std::to_string(i);
              PreparedEdit edit = PrepareText(start, path, newText);
              if (i == 1) ready();
              SaveEdit(start, edit);
            }
          },
          std::chrono::microseconds(delayUs), signal);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
      for (int i = 0; i < kFiles; ++i) {
        const std::string now = ReadFile(folder + "f" + std::to_string(i));
        ASSERT_TRUE(now == oldText || now == newText) << "file " << i << " is mixed";
      }
      EXPECT_EQ(List(folder).size(), 2 * kFiles + 1u);  // the files, their links and a.html
    }
  }
}

// The walk by names that reaches a folder where openat2 is missing, and the state folder: only
// folders, no link on the way, nothing above where it starts, and each folder asked.
TEST_F(StartFolderTest, FolderByComponentsTakesOnlyFoldersWithoutLinks) {
  ASSERT_EQ(symlink(other_.c_str(), (root_ + "link").c_str()), 0);
  const auto open = [&](const std::string& path, Missing missing,
                        const std::function<bool(int, bool)>& accept = {}) {
    return OpenFolderByComponents(UniqueFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                                  path, missing, accept);
  };
  struct stat sub, got;
  ASSERT_EQ(stat((root_ + "sub").c_str(), &sub), 0);
  for (const char* path : {"sub", "sub/", ".//sub/."}) {
    const UniqueFd fd = open(path, Missing::kFail);
    ASSERT_TRUE(fd.valid()) << path;
    ASSERT_EQ(fstat(fd.get(), &got), 0);
    EXPECT_TRUE(got.st_dev == sub.st_dev && got.st_ino == sub.st_ino) << path;
  }
  struct Refusal {
    const char* path;
    int error;
  };
  for (const Refusal& r :
       {Refusal{"link", ENOTDIR}, Refusal{"link/", ENOTDIR}, Refusal{"sub/../sub", EXDEV},
        Refusal{"sub/a.html", ENOTDIR}, Refusal{"missing", ENOENT}}) {
    errno = 0;
    EXPECT_FALSE(open(r.path, Missing::kFail).valid()) << r.path;
    EXPECT_EQ(errno, r.error) << r.path;
  }

  // Made where missing, for the running user alone; never through a link.
  EXPECT_FALSE(open("link/made", Missing::kMake).valid());
  EXPECT_EQ(List(other_), std::set<std::string>{"a.html"});
  ASSERT_TRUE(open("made/deeper", Missing::kMake).valid());
  struct stat made;
  ASSERT_EQ(stat((root_ + "made/deeper").c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 0777, 0700u);

  std::vector<bool> asked;
  const auto refuseTheLast = [&](int, bool last) {
    asked.push_back(last);
    return !last;
  };
  errno = 0;
  EXPECT_FALSE(open("made/deeper", Missing::kFail, refuseTheLast).valid());
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace tramsel
