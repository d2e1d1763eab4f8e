// What the one write routine promises about a file's access, its identity and its recovery
// copy, over both ways a file gets its content: a new file that takes its place (one name) and
// a write in place (two names). The tests named AsRoot act as root on a tree of another user;
// elsewhere they are skipped.
#include "core/safe_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/file_edit.h"
#include "core/start_folder.h"
#include "support/batch_edit.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::List;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

constexpr uid_t kNobody = 65534;
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// An ACL as the kernel stores it: a version, then tag, permissions and id of each entry.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                        kOther = 0x20;
constexpr std::uint32_t kNoId = 0xffffffff;

std::string Acl(const std::vector<AclEntry>& entries) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

// user::rw-, user:nobody:<perm>, group::r--, mask::<perm|r>, other::---
std::string NobodyMay(std::uint16_t perm) {
  return Acl({{kUserObj, 6, kNoId},
              {kUser, perm, kNobody},
              {kGroupObj, 4, kNoId},
              {kMask, static_cast<std::uint16_t>(perm | 4), kNoId},
              {kOther, 0, kNoId}});
}

std::optional<std::string> Attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t n = lgetxattr(path.c_str(), name, value.data(), value.size());
  if (n < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(n));
  return value;
}

bool SetAttribute(const std::string& path, const char* name, const std::string& value) {
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// -1 where the file system has none. The kernel reads and writes an int.
int InodeFlags(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = -1;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) close(fd);
  return flags;
}

bool SetInodeFlags(const std::string& path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const bool done = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return done;
}

// Loads path below start as the batch does, to replace search by replacement.
PreparedEdit Prepare(const StartFolder& start, const std::string& path, const std::string& search,
                     const std::string& replacement) {
  return test_support::Prepare(start, path, test_support::Edits(search, replacement));
}

// Loads and saves path below folder, replacing search by replacement.
void Save(const std::string& folder, const std::string& path, const std::string& search,
          const std::string& replacement) {
  const StartFolder start(folder);
  PreparedEdit edit = Prepare(start, path, search, replacement);
  SaveEdit(start, edit);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The status and ACL of the first recovery copy that appears in folder, taken the moment it
// gets its name, while the write it guards runs.
class CopyWatch {
 public:
  explicit CopyWatch(const std::string& folder) : folder_(folder) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    thread_ = std::thread([this] { Run(); });
  }
  ~CopyWatch() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool seen = false;
  struct stat st {};
  std::optional<std::string> acl;

  void Stop() {
    stop_ = true;
    thread_.join();
    thread_ = std::thread([] {});
  }

 private:
  void Run() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_ && !seen) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len ? e->name : "";
        if (name.find(kRecoverySuffix) == std::string::npos) continue;
        const std::string path = folder_ + name;
        if (lstat(path.c_str(), &st) == 0) {
          acl = Attribute(path, kAccessAcl);
          seen = true;
          break;
        }
      }
    }
  }

  std::string folder_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

enum class Route { kNewFile, kInPlace };

// The route by its name, in the tests' names and in their messages.
void PrintTo(Route route, std::ostream* out) {
  *out << (route == Route::kNewFile ? "NewFile" : "InPlace");
}

class SafeWriteTest : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    path_ = dir_ / "f.txt";
    WriteFile(path_, "alt\n");
    if (GetParam() == Route::kInPlace) {
      ASSERT_EQ(link(path_.c_str(), (dir_ / "g.txt").c_str()), 0);
    }
  }

  TempDir dir_;
  std::string path_;
};

// Whatever the folder's default ACL hands down, the file ends with exactly its old mode and
// ACL: none where it had none, its own where it had one.
TEST_P(SafeWriteTest, TheFileKeepsExactlyItsAccess) {
  if (!SetAttribute(dir_.Path(), kDefaultAcl, NobodyMay(6))) GTEST_SKIP() << "no ACLs here";
  struct Case {
    const char* what;
    std::optional<std::string> acl;
  };
  for (const Case& c : {Case{"no ACL", std::nullopt}, Case{"an ACL", NobodyMay(4)}}) {
    SCOPED_TRACE(c.what);
    WriteFile(path_, "alt\n");
    removexattr(path_.c_str(), kAccessAcl);
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    if (c.acl) {
      ASSERT_TRUE(SetAttribute(path_, kAccessAcl, *c.acl));
    }
    ASSERT_EQ(setxattr(path_.c_str(), "user.note", "x", 1, 0), 0);
    Save(dir_.Folder(), path_, "alt", "neu");
    EXPECT_EQ(ReadFile(path_), "neu\r\n");
    EXPECT_EQ(Attribute(path_, kAccessAcl), c.acl);
    EXPECT_EQ(Attribute(path_, "user.note"), std::optional<std::string>("x"));
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// The inode flags that the owner set (chattr +d) stay.
TEST_P(SafeWriteTest, TheFileKeepsItsOwnersInodeFlags) {
  const int flags = InodeFlags(path_);
  if (flags < 0 || !SetInodeFlags(path_, flags | FS_NODUMP_FL)) GTEST_SKIP() << "no inode flags";
  Save(dir_.Folder(), path_, "alt", "neu");
  EXPECT_EQ(ReadFile(path_), "neu\r\n");
  EXPECT_TRUE(InodeFlags(path_) & FS_NODUMP_FL);
}

// Another program's write of the same size, with the modification time put back, is a change:
// refused, and the other program's bytes stay.
TEST_P(SafeWriteTest, AChangeWithItsTimePutBackIsRefused) {
  const StartFolder start(dir_.Folder());
  PreparedEdit edit = Prepare(start, path_, "alt", "neu");
  ASSERT_FALSE(edit.failure);
  struct stat before;
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past a coarse clock's tick
  WriteFile(path_, "ALT\n");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  EXPECT_THROW(SaveEdit(start, edit), EFChangedError);
  EXPECT_EQ(ReadFile(path_), "ALT\n");
  EXPECT_EQ(List(dir_.Path()).size(), GetParam() == Route::kInPlace ? 2u : 1u);
}

// Clearing the read-only bit is the batch's own change, not another program's.
TEST_P(SafeWriteTest, TheBatchsOwnReadOnlyClearingIsNoChange) {
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  const StartFolder start(dir_.Folder());
  PreparedEdit edit = Prepare(start, path_, "alt", "neu");
  ASSERT_FALSE(edit.failure);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ClearReadOnly(start, path_, &edit.identity);
  SaveEdit(start, edit);
  EXPECT_EQ(ReadFile(path_), "neu\r\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, SafeWriteTest,
                         testing::Values(Route::kNewFile, Route::kInPlace),
                         testing::PrintToStringParamName());

// A file big enough that its in-place write outlasts a look at its copy.
std::string BigText() {
  std::string text;
  text.reserve(48u << 20);
  while (text.size() < (48u << 20)) text += "alt und alt und alt\n";
  return text;
}

// The recovery copy of a file written in place gives exactly those access who had it to the
// file: its owner, group, mode and ACL, none of what the folder hands down.
void ExpectCopyWithTheFilesAccess(const TempDir& dir, const std::string& path) {
  struct stat file;
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  const std::optional<std::string> acl = Attribute(path, kAccessAcl);
  CopyWatch watch(dir.Folder());
  Save(dir.Folder(), path, "alt", "neu");
  watch.Stop();
  ASSERT_TRUE(watch.seen) << "no copy seen while the file was written";
  EXPECT_EQ(watch.st.st_mode & 07777, file.st_mode & 0777);
  EXPECT_EQ(watch.st.st_uid, file.st_uid);
  EXPECT_EQ(watch.st.st_gid, file.st_gid);
  EXPECT_EQ(watch.acl, acl);
  EXPECT_EQ(List(dir.Path()).size(), 2u);  // the copy is gone again
}

TEST(RecoveryCopy, HasTheFilesAccess) {
  TempDir dir;
  if (!SetAttribute(dir.Path(), kDefaultAcl, NobodyMay(6))) GTEST_SKIP() << "no ACLs here";
  const std::string path = dir / "big.txt";
  WriteFile(path, BigText());
  ASSERT_EQ(link(path.c_str(), (dir / "second.txt").c_str()), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(SetAttribute(path, kAccessAcl, NobodyMay(4)));
  ExpectCopyWithTheFilesAccess(dir, path);
}

// Where the copy cannot stand beside the file, it goes to the state folder; one reached through
// a link is never used: the file is refused and stays as it was.
TEST(RecoveryCopy, AStateFolderBehindALinkIsNotUsed) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  TempDir dir, elsewhere, state;
  const std::string folder = dir / "files";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/f.txt";
  WriteFile(path, "alt\n");
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);  // takes no new file
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), (dir / "state").c_str()), 0);
  {
    const ScopedEnv env("XDG_STATE_HOME", dir / "state");
    EXPECT_THROW(Save(dir.Folder(), path, "alt", "neu"), EFBackupError);
  }
  EXPECT_EQ(ReadFile(path), "alt\n");
  EXPECT_TRUE(List(elsewhere.Path()).empty());
  {
    const ScopedEnv env("XDG_STATE_HOME", state.Path());
    Save(dir.Folder(), path, "alt", "neu");
  }
  EXPECT_EQ(ReadFile(path), "neu\r\n");
  EXPECT_EQ(List(state / "tramsel"), std::set<std::string>{});
  chmod(folder.c_str(), 0755);
}

// As root over a tree of another user (nobody).
class SafeWriteAsRoot : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    tree_ = dir_ / "tree";
    ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
    ASSERT_EQ(chown(tree_.c_str(), kNobody, kNobody), 0);
  }
  static void Own(const std::string& path, uid_t user) {
    ASSERT_EQ(lchown(path.c_str(), user, user), 0);
  }

  TempDir dir_;
  std::string tree_;
};

// A link that nobody planted is followed only to a target beneath the start folder, even where
// the target is nobody's own: nobody need not be able to reach it.
TEST_F(SafeWriteAsRoot, AnotherUsersLinkLeadsNowhereOutsideTheTree) {
  const std::string secret = dir_ / "secret";
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  WriteFile(secret + "/t.html", "alt\n");
  Own(secret + "/t.html", kNobody);
  WriteFile(tree_ + "/inside.html", "alt\n");
  Own(tree_ + "/inside.html", kNobody);
  struct Case {
    const char* what;
    std::string target;
    std::string file;
    bool followed;
  };
  const Case cases[] = {
      {"outside, relative", "../secret/t.html", secret + "/t.html", false},
      {"outside, absolute", secret + "/t.html", secret + "/t.html", false},
      {"inside", "inside.html", tree_ + "/inside.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = tree_ + "/a.html";
    unlink(link.c_str());
    ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
    Own(link, kNobody);
    const StartFolder start(tree_ + "/");
    PreparedEdit edit = Prepare(start, link, "alt", "neu");
    if (c.followed) {
      SaveEdit(start, edit);
      EXPECT_EQ(ReadFile(c.file), "neu\r\n");
    } else {
      EXPECT_THROW(SaveEdit(start, edit), EFOpenError);
      EXPECT_EQ(ReadFile(c.file), "alt\n");
    }
  }
}

// Root's own links are trusted only where nobody else could have changed where they lead: a
// folder on their way that nobody swapped for a link, a relative link that nobody moved into
// another folder of theirs, a second name that nobody gave a link of root's.
TEST_F(SafeWriteAsRoot, RootsOwnLinksInAnotherUsersTreeLeadNowhereOutsideIt) {
  const std::string secret = dir_ / "secret";
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  WriteFile(secret + "/t.html", "alt\n");
  ASSERT_EQ(chmod((secret + "/t.html").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((tree_ + "/sub").c_str(), 0755), 0);
  Own(tree_ + "/sub", kNobody);
  const std::string link = tree_ + "/a.html";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a folder on the way swapped for a link",
       [&] {
         ASSERT_EQ(symlink("sub/t.html", link.c_str()), 0);
         ASSERT_EQ(rename((tree_ + "/sub").c_str(), (tree_ + "/sub.old").c_str()), 0);
         ASSERT_EQ(symlink(secret.c_str(), (tree_ + "/sub").c_str()), 0);
         Own(tree_ + "/sub", kNobody);
       }},
      {"a relative link moved up",
       [&] { ASSERT_EQ(symlink("../secret/t.html", link.c_str()), 0); }},
      {"a second name of a link of root's",
       [&] {
         const std::string own = dir_ / "own.html";
         ASSERT_EQ(symlink((secret + "/t.html").c_str(), own.c_str()), 0);
         ASSERT_EQ(linkat(AT_FDCWD, own.c_str(), AT_FDCWD, link.c_str(), 0), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const StartFolder start(tree_ + "/");
    PreparedEdit edit = Prepare(start, link, "alt", "neu");
    EXPECT_THROW(SaveEdit(start, edit), EFOpenError);
    EXPECT_EQ(ReadFile(secret + "/t.html"), "alt\n");
    unlink(link.c_str());
    unlink((dir_ / "own.html").c_str());
    if (unlink((tree_ + "/sub").c_str()) == 0)
      rename((tree_ + "/sub.old").c_str(), (tree_ + "/sub").c_str());
  }
  // Root's link in root's own folder of the tree leads where it says.
  const std::string rootsFolder = tree_ + "/roots";
  ASSERT_EQ(mkdir(rootsFolder.c_str(), 0755), 0);
  ASSERT_EQ(symlink((secret + "/t.html").c_str(), (rootsFolder + "/a.html").c_str()), 0);
  Save(tree_ + "/", rootsFolder + "/a.html", "alt", "neu");
  EXPECT_EQ(ReadFile(secret + "/t.html"), "neu\r\n");
}

// A second name of root's own file, planted in nobody's folder, is not written through; in
// root's own folder it is.
TEST_F(SafeWriteAsRoot, AHardLinkIsWrittenOnlyFromItsOwnersFolder) {
  const std::string outside = dir_ / "root.txt";
  WriteFile(outside, "alt\n");
  ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
  ASSERT_EQ(link(outside.c_str(), (tree_ + "/a.txt").c_str()), 0);
  const StartFolder start(tree_ + "/");
  PreparedEdit edit = Prepare(start, tree_ + "/a.txt", "alt", "neu");
  EXPECT_THROW(SaveEdit(start, edit), EFCreateError);
  EXPECT_EQ(ReadFile(outside), "alt\n");
  EXPECT_EQ(List(tree_), std::set<std::string>{"a.txt"});

  Own(tree_, 0);
  Save(tree_ + "/", tree_ + "/a.txt", "alt", "neu");
  EXPECT_EQ(ReadFile(outside), "neu\r\n");
}

// A folder that takes new names but never loses one (chattr +a): the file is written in place,
// its copy in the state folder, and nothing is left in the folder. A state folder of somebody
// else (sudo -E keeps the user's XDG_STATE_HOME) is never used.
TEST_F(SafeWriteAsRoot, AnAppendOnlyFolderIsLeftWithoutLitter) {
  const std::string path = tree_ + "/f.txt";
  WriteFile(path, "alt\n");
  Own(path, kNobody);
  const int flags = InodeFlags(tree_);
  if (flags < 0 || !SetInodeFlags(tree_, flags | FS_APPEND_FL)) GTEST_SKIP() << "no chattr +a";
  const std::string others = dir_ / "nobodys-state";
  ASSERT_EQ(mkdir(others.c_str(), 0755), 0);
  Own(others, kNobody);
  {
    const ScopedEnv env("XDG_STATE_HOME", others);
    EXPECT_THROW(Save(tree_ + "/", path, "alt", "neu"), EFBackupError);
    EXPECT_EQ(ReadFile(path), "alt\n");
    EXPECT_TRUE(List(others).empty());
  }
  TempDir state;
  {
    const ScopedEnv env("XDG_STATE_HOME", state.Path());
    Save(tree_ + "/", path, "alt", "neu");
  }
  SetInodeFlags(tree_, flags);
  EXPECT_EQ(ReadFile(path), "neu\r\n");
  EXPECT_EQ(List(tree_), std::set<std::string>{"f.txt"});
  EXPECT_EQ(List(state / "tramsel"), std::set<std::string>{});
}

// Root's copy of nobody's file belongs to nobody, so that nobody can restore it.
TEST_F(SafeWriteAsRoot, TheRecoveryCopyBelongsToTheFilesOwner) {
  const std::string path = tree_ + "/big.txt";
  WriteFile(path, BigText());
  ASSERT_EQ(link(path.c_str(), (tree_ + "/second.txt").c_str()), 0);
  Own(path, kNobody);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  TempDir tree;  // ExpectCopyWithTheFilesAccess watches a TempDir
  const std::string moved = tree / "big.txt";
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  ASSERT_EQ(rename((tree_ + "/second.txt").c_str(), (tree / "second.txt").c_str()), 0);
  ASSERT_EQ(chown(tree.Path().c_str(), kNobody, kNobody), 0);
  ExpectCopyWithTheFilesAccess(tree, moved);
}

}  // namespace
}  // namespace tramsel
