// A file changed on a network share's far side, between its load here and its save, is left as
// it is: the caches of the share's client must not hide the change. Runs where the temporary
// folder is on the share, TRAMSEL_SHARE_MOUNT names the mount and TRAMSEL_SHARE_BACKING the
// folder it shows (scripts/fs-matrix sets them up with sshfs). The digest of the bytes read,
// which the save compares there, is tested everywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/file_edit.h"
#include "core/file_identity.h"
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
  // The far side's times as they are now, to set them back or forward from.
  const auto farTimes = [&] {
    struct stat st;
    EXPECT_EQ(stat(far.c_str(), &st), 0);
    return st;
  };
  const auto setTimes = [](const std::string& file, timespec modified) {
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
  };
  const std::vector<Change> changes = {
      {"appended to", [&] { std::ofstream(far, std::ios::app) << "more"; }, "alt\r\nmore"},
      {"same size, new time",
       [&] {
         WriteFile(far, "ALT\r\n");
         setTimes(far, {2'000'000'000, 0});
       },
       "ALT\r\n"},
      // Nothing of its status tells: only its bytes do.
      {"same size and time, other bytes",
       [&] {
         const struct stat before = farTimes();
         WriteFile(far, "ALT\r\n");
         setTimes(far, before.st_mtim);
       },
       "ALT\r\n"},
      // SFTP gives no inode and whole seconds: the same bytes under the same name within the
      // same second are, to any client, the same file (and saving over them loses nothing).
      {"replaced by another file a second later",
       [&] {
         const struct stat before = farTimes();
         WriteFile(far + ".x", "alt\r\n");
         setTimes(far + ".x", {before.st_mtim.tv_sec + 1, 0});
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
    EXPECT_TRUE(edit.readBytes) << "the share's caches are trusted";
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

// SFTP counts one name for every file, so a file with two names on the share is rewritten like
// any other: the listed name gets the new text, the other name keeps the old one, and nothing is
// left behind.
TEST_F(ShareTest, AFileWithTwoNamesGetsTheNewTextUnderTheListedNameAlone) {
  const std::string path = temp_.Folder() + "a.html";
  const std::string other = temp_.Folder() + "b.html";
  WriteFile(FarSide(path), "alt\r\n");
  ASSERT_EQ(link(FarSide(path).c_str(), FarSide(other).c_str()), 0);
  const StartFolder start(temp_.Folder());
  PreparedEdit edit = Prepare(start, path, Edits("alt", "neu"));
  ASSERT_FALSE(edit.failure);
  SaveEdit(start, edit);
  EXPECT_EQ(ReadFile(FarSide(path)), "neu\r\n");
  EXPECT_EQ(ReadFile(FarSide(other)), "alt\r\n");
  // FUSE keeps a replaced file that is still open under a hidden name until its last close,
  // which reaches the server a moment after the save.
  std::vector<std::string> names;
  for (int wait = 0; wait < 100; ++wait) {
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator(FarSide(temp_.Folder())))
      names.push_back(entry.path().filename().string());
    if (names.size() <= 2) break;
    usleep(20'000);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.html", "b.html"}));
}

// The digest that the save compares tells bytes apart, wherever the reads cut them.
TEST(ContentDigestTest, SameBytesInAnyPiecesAgreeAndAnyOtherBytesDiffer) {
  std::string text;
  for (int i = 0; text.size() < 3 * ContentDigest::kBlock + 123; ++i)
    text += "line " + std::to_string(i) + "\r\n";
  const auto digest = [](std::string_view bytes, std::size_t piece) {
    ContentDigest d;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      d.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    return d;
  };
  const ContentDigest whole = digest(text, text.size());
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, ContentDigest::kBlock - 1,
        ContentDigest::kBlock, ContentDigest::kBlock + 1, std::size_t{256 * 1024}}) {
    EXPECT_TRUE(digest(text, piece) == whole) << "pieces of " << piece;
  }
  EXPECT_TRUE(ContentDigest() == digest("", 1));
  EXPECT_FALSE(ContentDigest() == digest("x", 1));
  for (const std::size_t at : {std::size_t{0}, ContentDigest::kBlock - 1, ContentDigest::kBlock,
                               text.size() / 2, text.size() - 1}) {
    std::string other = text;
    other[at] ^= 0x20;
    EXPECT_FALSE(digest(other, 4096) == whole) << "a byte changed at " << at;
  }
  EXPECT_FALSE(digest(text + "x", 4096) == whole);
  EXPECT_FALSE(digest(std::string_view(text).substr(0, text.size() - 1), 4096) == whole);
  // The same bytes moved between blocks.
  std::string swapped = text;
  std::swap_ranges(swapped.begin(), swapped.begin() + 16,
                   swapped.begin() + static_cast<std::ptrdiff_t>(ContentDigest::kBlock));
  EXPECT_FALSE(digest(swapped, 4096) == whole);
}

}  // namespace
}  // namespace tramsel
