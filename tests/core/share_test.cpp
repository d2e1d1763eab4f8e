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
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edit_ahead.h"
#include "core/errors.h"
#include "core/file_edit.h"
#include "core/file_identity.h"
#include "core/safe_write.h"
#include "core/start_folder.h"
#include "support/batch_edit.h"
#include "support/child.h"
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

  // The names below folder (on the far side) that the saves' new files could leave behind.
  std::vector<std::string> NewFilesLeft(const std::string& folder) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FarSide(folder))) {
      if (entry.path().filename().string().starts_with(".tramsel-"))
        found.push_back(entry.path().string());
    }
    return found;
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

// On the share the new file is made ahead of the save, under its hidden name, with the access
// the file had when it was read (NewContent::SyncAhead). The save's checks come after it all the
// same, and where the file's access changed since, the new content gets the new one.
TEST_F(ShareTest, AChangeOnTheFarSideAfterTheNewFileWasMadeAheadIsRefusedOrKept) {
  const std::string folder = temp_.Folder() + "ahead/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string far;
  const auto setTime = [&](const std::string& file, timespec modified) {
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    bool refused;
    std::string left;
    mode_t mode;  // of what is left
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, false, "neu\r\n", 0644},
      {"appended to", [&] { std::ofstream(far, std::ios::app) << "more"; }, true, "alt\r\nmore",
       0644},
      {"same size and time, other bytes",
       [&] {
         struct stat before;
         ASSERT_EQ(stat(far.c_str(), &before), 0);
         WriteFile(far, "ALT\r\n");
         setTime(far, before.st_mtim);
       },
       true, "ALT\r\n", 0644},
      {"replaced by another file a second later",
       [&] {
         struct stat before;
         ASSERT_EQ(stat(far.c_str(), &before), 0);
         WriteFile(far + ".x", "alt\r\n");
         chmod((far + ".x").c_str(), 0644);
         setTime(far + ".x", {before.st_mtim.tv_sec + 1, 0});
         std::rename((far + ".x").c_str(), far.c_str());
       },
       true, "alt\r\n", 0644},
      {"deleted", [&] { unlink(far.c_str()); }, true, "<missing>", 0},
      // SFTP tells no change time: a new mode alone is no change of the file, and the new
      // content gets it, not the mode that its new file was given ahead.
      {"given another mode", [&] { chmod(far.c_str(), 0640); }, false, "neu\r\n", 0640},
  };
  for (const Case& change : cases) {
    SCOPED_TRACE(change.what);
    const std::string path = folder + std::to_string(&change - cases.data()) + ".html";
    far = FarSide(path);
    WriteFile(path, "alt\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const StartFolder start(temp_.Folder());
    {
      PreparedEdit edit = Prepare(start, path, Edits("alt", "neu"));
      ASSERT_FALSE(edit.failure);
      edit.content->SyncAhead();
      edit.content->WaitAhead();
      ASSERT_EQ(NewFilesLeft(folder).size(), 1u) << "no new file made ahead";
      change.make();
      bool refused = false;
      try {
        SaveEdit(start, edit);
      } catch (const EFChangedError&) {
        refused = true;
      }
      EXPECT_EQ(refused, change.refused);
    }
    EXPECT_EQ(ReadFile(far), change.left);
    struct stat st;
    if (change.mode != 0 && stat(far.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 07777, change.mode);
    }
    EXPECT_EQ(NewFilesLeft(folder), std::vector<std::string>{}) << "a new file left behind";
  }
}

// New files made ahead stand under their hidden names, so no more than kNamedAhead of them are
// made at a time: the others wait, and a content whose file could only be made once a later one's
// goes is taken back by its save instead of waited for. Dropped, they leave nothing.
TEST_F(ShareTest, NoMoreThanTheNamedAheadAreMadeAtATimeAndNoneIsLeft) {
  const std::string folder = temp_.Folder() + "many/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const StartFolder start(temp_.Folder());
  std::vector<PreparedEdit> edits;
  for (std::size_t i = 0; i < kNamedAhead + 8; ++i) {
    const std::string path = folder + std::to_string(i) + ".html";
    WriteFile(path, "alt\n");
    edits.push_back(Prepare(start, path, Edits("alt", "neu")));
    ASSERT_FALSE(edits.back().failure);
  }
  // Asked for last first: every one of them has begun or waits behind the others.
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) it->content->SyncAhead();
  for (std::size_t i = 0; i < kNamedAhead; ++i) edits[edits.size() - 1 - i].content->WaitAhead();
  usleep(300'000);  // time for any more to be made, were they allowed
  EXPECT_EQ(NewFilesLeft(folder).size(), kNamedAhead);
  // The first file's own was asked for first of all, behind kNamedAhead others: it is taken
  // back and made by its save.
  SaveEdit(start, edits.front());
  EXPECT_EQ(ReadFile(FarSide(edits.front().path)), "neu\r\n");
  EXPECT_EQ(NewFilesLeft(folder).size(), kNamedAhead);
  edits.clear();
  EXPECT_EQ(NewFilesLeft(folder), std::vector<std::string>{});
}

// A batch killed at any moment: every file holds its old text or its new one, whole; the new
// ones are the first files of the list; and no more new files made ahead are left than the
// README allows (their name is all they are: nothing of value). A big file early in the list
// holds the saves up while the files after it are made ahead. Each round is killed a moment
// after a given file was taken, so that it dies with files still to go however fast the share
// is: during the big file's save, just after it, and further on.
TEST_F(ShareTest, ABatchKilledMidwayLeavesWholeFilesInListOrderAndFewNewFiles) {
  struct Kill {
    std::size_t afterTaking;
    std::chrono::milliseconds delay;
  };
  const Kill kills[] = {{12, std::chrono::milliseconds(2)},
                        {12, std::chrono::milliseconds(30)},
                        {40, std::chrono::milliseconds(3)},
                        {100, std::chrono::milliseconds(5)}};
  std::size_t mostLeft = 0;
  for (int round = 0; round < 4; ++round) {
    const Kill kill = kills[round];
    SCOPED_TRACE("round " + std::to_string(round));
    // Names of its own for each round: what the killed batch had still on its way to the server
    // must not meet the next round's files.
    std::vector<std::string> paths;
    const std::string top = temp_.Folder() + "r" + std::to_string(round) + "/";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    for (int folder = 0; folder < 6; ++folder) {
      const std::string sub = top + "k" + std::to_string(folder) + "/";
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
      for (int file = 0; file < 25; ++file) paths.push_back(sub + std::to_string(file) + ".html");
    }
    for (const std::string& path : paths) WriteFile(FarSide(path), "alt\n");
    std::string big;
    std::string bigNew;
    for (int line = 0; line < 2'000'000; ++line) {
      big += "alt\n";
      bigNew += "neu\r\n";
    }
    WriteFile(FarSide(paths[12]), big);
    const int status = test_support::SignalWhenReady(
        [&](const std::function<void()>& ready) {
          const StartFolder start(temp_.Folder());
          EditAhead ahead(start, EditsFor("alt", "neu", true, false), 0);
          std::size_t handed = 0;
          for (std::size_t done = 0; done < paths.size(); ++done) {
            for (; handed < paths.size() && ahead.WantsMore(); ++handed) ahead.Add(paths[handed]);
            PreparedEdit edit = ahead.Take();
            if (done == kill.afterTaking) ready();
            ahead.Saved(SaveEdit(start, edit));
          }
        },
        kill.delay, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before it was killed: " << status;
    std::size_t rewritten = 0;
    for (const std::string& path : paths) {
      const std::string text = ReadFile(FarSide(path));
      const bool isBig = &path == &paths[12];
      const bool rewrittenNow = text == (isBig ? bigNew : "neu\r\n");
      ASSERT_TRUE(rewrittenNow || text == (isBig ? big : "alt\n")) << path;
      if (rewrittenNow) {
        EXPECT_EQ(&path - paths.data(), static_cast<std::ptrdiff_t>(rewritten))
            << path << " rewritten after a file that was not";
        ++rewritten;
      }
    }
    EXPECT_GE(rewritten, kill.afterTaking);
    EXPECT_LT(rewritten, paths.size()) << "killed only at the end";
    const std::vector<std::string> left = NewFilesLeft(top);
    EXPECT_LE(left.size(), kNamedAhead + 1);
    mostLeft = std::max(mostLeft, left.size());
    for (const std::string& name : left) unlink(name.c_str());
  }
  std::printf("new files left by a kill, at most: %zu\n", mostLeft);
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

// A batch on the share, where several files are prepared at once: the same file listed twice,
// next to itself and far from itself, is read the second time only once the first is saved (its
// text shows both passes); a file that its owner may not read stops the batch there, with every
// file before it rewritten, it and every file after it untouched, the replacements counted of the
// saved files alone, and no new file left behind. A name that is not UTF-8 is rewritten under its
// bytes.
TEST_F(ShareTest, ABatchStopsAtTheFirstFailureWithTheFilesBeforeItSavedInListOrder) {
  const std::string top = temp_.Folder() + "batch/";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  std::vector<std::string> files;
  for (int folder = 0; folder < 4; ++folder) {
    const std::string sub = top + "k" + std::to_string(folder) + "/";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    for (int file = 0; file < 12; ++file) files.push_back(sub + std::to_string(file) + ".html");
  }
  files[7] = top + "k0/\xff\xfe caf\xe9.html";
  for (std::size_t i = 0; i < files.size(); ++i)
    WriteFile(FarSide(files[i]), "x " + std::to_string(i) + "\n");
  // The list: each file of k1 twice in a row, file 2 again much later, file 30 unreadable.
  const auto twice = [](std::size_t i) { return i == 2 || (i >= 12 && i < 24); };
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    paths.push_back(files[i]);
    if (i >= 12 && i < 24) paths.push_back(files[i]);
    if (i == 26) paths.push_back(files[2]);
  }
  const std::size_t failing = 30 + 13;
  ASSERT_EQ(paths[failing], files[30]);
  ASSERT_EQ(chmod(FarSide(files[30]).c_str(), 0), 0);
  std::size_t done = 0;
  std::int64_t count = 0;
  bool refused = false;
  {
    const StartFolder start(temp_.Folder());
    // The replacement holds the search: one pass, so a second pass over a saved text shows.
    EditAhead ahead(start, EditsFor("x", "xy", true, false), 0);
    std::size_t handed = 0;
    try {
      for (; done < paths.size(); ++done) {
        for (; handed < paths.size() && ahead.WantsMore(); ++handed) ahead.Add(paths[handed]);
        PreparedEdit edit = ahead.Take();
        if (edit.failure) std::rethrow_exception(edit.failure);
        count += edit.text.count;
        ahead.Saved(SaveEdit(start, edit));
      }
    } catch (const EFOpenError&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(done, failing);
  EXPECT_EQ(count, static_cast<std::int64_t>(failing));
  ASSERT_EQ(chmod(FarSide(files[30]).c_str(), 0644), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::string n = std::to_string(i);
    std::string expected = "x " + n + "\n";
    if (i < 30) expected = (twice(i) ? "xyy " : "xy ") + n + "\r\n";
    EXPECT_EQ(ReadFile(FarSide(files[i])), expected);
  }
  EXPECT_EQ(NewFilesLeft(top), std::vector<std::string>{}) << "a new file left behind";
}

// The next files are read ahead while the one before is saved: a change made on the far side
// after such a file was read here is still seen at its save, and the file is left as the far
// side holds it.
TEST_F(ShareTest, AFarSideChangeToTheNextFileAfterItsLoadIsRefusedAtItsSave) {
  const std::string folder = temp_.Folder() + "next/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(folder + std::to_string(i) + ".html");
    WriteFile(FarSide(paths.back()), "alt\n");
    // An access time older than the content: the server's read of it sets it anew.
    const timespec times[2] = {{1'000'000'000, 0}, {2'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, FarSide(paths.back()).c_str(), times, 0), 0);
  }
  const auto readOnTheFarSide = [&](const std::string& path) {
    struct stat st;
    return stat(FarSide(path).c_str(), &st) == 0 && st.st_atim.tv_sec != 1'000'000'000;
  };
  const StartFolder start(temp_.Folder());
  bool refused = false;
  {
    EditAhead ahead(start, EditsFor("alt", "neu", true, false), 0);
    for (const std::string& path : paths) ahead.Add(path);
    PreparedEdit first = ahead.Take();
    ASSERT_FALSE(first.failure);
    for (int wait = 0; wait < 500 && !readOnTheFarSide(paths[1]); ++wait) usleep(20'000);
    ASSERT_TRUE(readOnTheFarSide(paths[1])) << "the next file was not read ahead";
    WriteFile(FarSide(paths[1]), "ALT\n");
    ahead.Saved(SaveEdit(start, first));
    PreparedEdit next = ahead.Take();
    ASSERT_FALSE(next.failure);
    try {
      SaveEdit(start, next);
    } catch (const EFChangedError&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused) << "saved over a file changed on the far side";
  EXPECT_EQ(ReadFile(FarSide(paths[0])), "neu\r\n");
  EXPECT_EQ(ReadFile(FarSide(paths[1])), "ALT\n");
  EXPECT_EQ(ReadFile(FarSide(paths[2])), "alt\n");
  EXPECT_EQ(NewFilesLeft(folder), std::vector<std::string>{}) << "a new file left behind";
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
