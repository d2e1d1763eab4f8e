// A file changed on a network share's far side, between its load here and its save, is left as
// it is: the caches of the share's client must not hide the change. Runs where the temporary
// folder is on the share, TRAMSEL_SHARE_MOUNT names the mount and TRAMSEL_SHARE_BACKING the
// folder it shows (scripts/fs-matrix sets them up with sshfs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/file_edit.h"
#include "core/start_folder.h"
#include "support/batch_edit.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

using test_support::Edits;
using test_support::Prepare;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

class ShareTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* mount = getenv("TRAMSEL_SHARE_MOUNT");
    const char* backing = getenv("TRAMSEL_SHARE_BACKING");
    if (!mount || !backing) GTEST_SKIP() << "no share (TRAMSEL_SHARE_MOUNT, _BACKING)";
    mount_ = std::string(mount) + "/";
    if (temp_.Folder().compare(0, mount_.size(), mount_) != 0)
      GTEST_SKIP() << "TMPDIR is not on the share " << mount_;
    backing_ = std::string(backing) + "/";
  }
  // The same file seen on the share's far side, not through the mount.
  std::string FarSide(const std::string& path) const {
    return backing_ + path.substr(mount_.size());
  }

  TempDir temp_;
  std::string mount_;
  std::string backing_;
};

// Each change is made on the far side after the file was read here and stat'ed through the
// mount (as a search and a load do), so that a client that answers from its cache sees the
// file as it was.
TEST_F(ShareTest, AChangeOnTheFarSideBetweenLoadAndSaveIsRefused) {
  const std::string folder = temp_.Folder() + "sub/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // A name of its own for each case: what the client knows of one case's file must not decide
  // the next.
  std::string path;
  std::string far;
  struct Change {
    const char* what;
    std::function<void()> make;
    std::string left;
  };
  const std::vector<Change> changes = {
      {"appended to", [&] { std::ofstream(far, std::ios::app) << "more"; }, "alt\r\nmore"},
      {"same size, new time",
       [&] {
         WriteFile(far, "ALT\r\n");
         const timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
         utimensat(AT_FDCWD, far.c_str(), later, 0);
       },
       "ALT\r\n"},
      {"replaced by another file",
       [&] {
         WriteFile(far + ".x", "alt\r\n");
         std::rename((far + ".x").c_str(), far.c_str());
       },
       "alt\r\n"},
      {"deleted", [&] { unlink(far.c_str()); }, "<missing>"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    path = folder + std::to_string(&change - changes.data()) + "b.html";
    far = FarSide(path);
    WriteFile(path, "alt\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const StartFolder start(temp_.Folder());
    PreparedEdit edit = Prepare(start, path, Edits("alt", "neu"));
    ASSERT_FALSE(edit.failure);
    change.make();
    bool refused = false;
    try {
      SaveEdit(start, edit);
    } catch (const EFChangedError&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << "saved over a file changed on the far side";
    EXPECT_EQ(ReadFile(far), change.left);
  }
}

}  // namespace
}  // namespace tramsel
