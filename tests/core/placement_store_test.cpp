/*
 * Checks where a form's window placement is stored, what a write leaves in the INI file and what a
 * read makes of good, damaged or foreign content. Write takes a placement and a screen size, and
 * stores each rectangle under a key with that size and under a bare key. Read prefers the key of
 * the size it is given and falls back to the bare one. The tests that touch the disk each work in
 * a temporary folder of their own, so none depends on another's file.
 */
#include "core/placement_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/errors.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tramsel {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr ScreenSize kScreen{1024, 768};

using test_support::ReadFile;
using test_support::WriteFile;

bool RunsAsRoot() { return geteuid() == 0; }

TEST(PlacementStoreTest, PathNamesTheFileAfterTheExecutableInTheConfigFolder) {
  struct Case {
    const char* executable;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // The config folder is xdg where that is an absolute path; null, empty or relative values fall
  // back to .config under home. Only the last extension goes, so tool.tar.gz gives tool.tar.INI,
  // and the dot in the folder v1.2 does not count.
  const Case cases[] = {
      {"/usr/bin/tramsel", "/cfg", "/home/u", "/cfg/tramsel.INI"},
      {"/opt/Example.exe", "/cfg", "/home/u", "/cfg/Example.INI"},
      {"/opt/tool.tar.gz", "/cfg", "/home/u", "/cfg/tool.tar.INI"},
      {"/opt/v1.2/tramsel", "/cfg", "/home/u", "/cfg/tramsel.INI"},
      {"/usr/bin/tramsel", "/cfg/", "/home/u", "/cfg/tramsel.INI"},
      {"/usr/bin/tramsel", nullptr, "/home/u", "/home/u/.config/tramsel.INI"},
      {"/usr/bin/tramsel", "", "/home/u", "/home/u/.config/tramsel.INI"},
      {"/usr/bin/tramsel", "relative/cfg", "/home/u", "/home/u/.config/tramsel.INI"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlacementStorePath(c.executable, c.xdg, c.home), c.expected)
        << c.executable << " " << (c.xdg ? c.xdg : "(unset)");
}

// Rectangles are left, top, right, bottom: normPos runs from 177 to 846 and from 84 to 684, which
// is 669 wide and 600 high.
StoredPlacement Sample() {
  StoredPlacement p;
  p.showCmd = kShowNormal;
  p.pixelsPerInch = 96;
  p.minMaxPos = {-1, -1, 401, 102};
  p.normPos = {177, 84, 846, 684};
  return p;
}

TEST(PlacementStoreTest, WritesTheSectionWithEveryKeyUnderBothNames) {
  TempDir folder;
  PlacementStore(folder / "tramsel.INI", "TForm1").Write(Sample(), kScreen);
  EXPECT_EQ(ReadFile(folder / "tramsel.INI"),
            "[TForm1]\n"
            "FormVersion=0\n"
            "Flags=0\n"
            "ShowCmd=1\n"
            "PixelsPerInch=96\n"
            "MinMaxPos(1024x768)=-1,-1,401,102\n"
            "MinMaxPos=-1,-1,401,102\n"
            "NormPos(1024x768)=177,84,846,684\n"
            "NormPos=177,84,846,684\n"
            "Visible=1\n");
}

TEST(PlacementStoreTest, KeepsOtherSectionsAndKeysAndCreatesTheFolder) {
  TempDir folder;
  const std::string path = folder / "new/sub/tramsel.INI";
  PlacementStore store(path, "TForm1");
  store.Write(Sample(), kScreen);
  // Replaces the file behind the store object's back. The second Write can keep Extra and the
  // 800x600 key only by taking them from the disk, not from what the first Write left in memory.
  WriteFile(path,
            "[Other]\nkey=value\n\n[TForm1]\nExtra=kept\nNormPos=1,2,3,4\n"
            "NormPos(800x600)=5,6,700,606\n");
  store.Write(Sample(), kScreen);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("[Other]\nkey=value\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Extra=kept\n"), std::string::npos) << text;
  EXPECT_NE(text.find("NormPos(800x600)=5,6,700,606\n"), std::string::npos) << text;
  // The leading line feed ties the match to the start of a line. Together with the next check it
  // shows that the old bare value was replaced, not joined by a second one.
  EXPECT_NE(text.find("\nNormPos=177,84,846,684\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("NormPos=1,2,3,4"), std::string::npos) << text;
}

TEST(PlacementStoreTest, ReadingFollowsTheKeyRules) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    int showCmd;
    std::optional<PlacementRect> normPos;
  };
  const PlacementRect sized{10, 20, 700, 620};
  const PlacementRect bare{30, 40, 730, 640};
  // State and rectangle are judged apart. Another PixelsPerInch drops the rectangle but keeps
  // ShowCmd, while a FormVersion below the 0 passed to Read drops both. A missing version or
  // PixelsPerInch rejects nothing. A rectangle needs exactly four numbers in range, with right
  // beyond left and bottom beyond top; a malformed sized key gives way to the bare one.
  const Case cases[] = {
      {"no file", nullptr, 1, std::nullopt},
      {"empty file", "", 1, std::nullopt},
      {"not an INI file", "\x01\xff garbage\n=\n[[[\n", 1, std::nullopt},
      {"other section only", "[TForm2]\nShowCmd=3\nNormPos=30,40,730,640\n", 1, std::nullopt},
      {"sized key preferred", "[TForm1]\nNormPos=30,40,730,640\nNormPos(1024x768)=10,20,700,620\n",
       1, sized},
      {"bare key alone", "[TForm1]\nNormPos=30,40,730,640\n", 1, bare},
      {"key of another screen size",
       "[TForm1]\nNormPos(800x600)=10,20,700,620\nNormPos=30,40,730,640\n", 1, bare},
      {"malformed sized key", "[TForm1]\nNormPos(1024x768)=10,20\nNormPos=30,40,730,640\n", 1,
       bare},
      {"same pixels per inch", "[TForm1]\nPixelsPerInch=96\nShowCmd=3\nNormPos=30,40,730,640\n", 3,
       bare},
      {"other pixels per inch keeps the state",
       "[TForm1]\nPixelsPerInch=120\nShowCmd=3\nNormPos=30,40,730,640\n", 3, std::nullopt},
      {"minimized", "[TForm1]\nShowCmd=2\n", 2, std::nullopt},
      {"unknown state is normal", "[TForm1]\nShowCmd=7\n", 1, std::nullopt},
      {"malformed state is normal", "[TForm1]\nShowCmd=max\n", 1, std::nullopt},
      {"spaces around numbers", "[TForm1]\nNormPos = 30, 40 ,730,  640\n", 1, bare},
      {"names in other case", "[tform1]\nnormpos=30,40,730,640\nSHOWCMD=3\n", 3, bare},
      {"three numbers", "[TForm1]\nNormPos=30,40,730\n", 1, std::nullopt},
      {"five numbers", "[TForm1]\nNormPos=30,40,730,640,1\n", 1, std::nullopt},
      {"not numbers", "[TForm1]\nNormPos=a,b,c,d\n", 1, std::nullopt},
      {"empty rectangle", "[TForm1]\nNormPos=30,40,30,640\n", 1, std::nullopt},
      {"turned rectangle", "[TForm1]\nNormPos=730,640,30,40\n", 1, std::nullopt},
      {"number out of range", "[TForm1]\nNormPos=30,40,99999999999,640\n", 1, std::nullopt},
      {"later version", "[TForm1]\nFormVersion=4\nShowCmd=3\nNormPos=30,40,730,640\n", 3, bare},
      {"earlier version", "[TForm1]\nFormVersion=-1\nShowCmd=3\nNormPos=30,40,730,640\n", 1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir folder;
    const std::string path = folder / "tramsel.INI";
    // Null leaves the folder without a store, whereas "" writes an empty one; both must read as
    // the defaults.
    if (c.file) WriteFile(path, c.file);
    const RestoredPlacement read = PlacementStore(path, "TForm1").Read(kScreen, 96, 0);
    EXPECT_EQ(read.showCmd, c.showCmd) << c.name;
    EXPECT_EQ(read.normPos, c.normPos) << c.name;
  }
}

TEST(PlacementStoreTest, EachScreenSizeGetsBackWhatWasLastStoredAtIt) {
  TempDir folder;
  PlacementStore store(folder / "tramsel.INI", "TForm1");
  StoredPlacement small = Sample();
  small.normPos = {0, 0, 669, 600};
  StoredPlacement large = Sample();
  large.normPos = {500, 300, 1300, 900};
  large.showCmd = kShowMaximized;
  store.Write(small, {1024, 768});
  // This write replaces the bare NormPos but leaves NormPos(1024x768) alone, which is why the
  // first size still finds its own rectangle below.
  store.Write(large, {1920, 1080});

  EXPECT_EQ(store.Read({1024, 768}, 96, 0).normPos, small.normPos);
  EXPECT_EQ(store.Read({1920, 1080}, 96, 0).normPos, large.normPos);
  // A size never stored at takes the last store's rectangle.
  EXPECT_EQ(store.Read({1280, 1024}, 96, 0).normPos, large.normPos);
  // ShowCmd has no key per screen size, so the maximized state of the last write also applies at
  // 1024x768, where a normal one was stored.
  EXPECT_EQ(store.Read({1024, 768}, 96, 0).showCmd, kShowMaximized);
}

TEST(PlacementStoreTest, AFailedWriteThrowsTheMessageWithTheStorePath) {
  TempDir folder;
  // A folder that cannot be made: its parent is a file (refused even to root).
  WriteFile(folder / "file", "x");
  const std::string blocked = folder / "file/tramsel.INI";
  try {
    PlacementStore(blocked, "TForm1").Write(Sample(), kScreen);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), ("nach " + blocked + " kann nicht geschrieben werden").c_str());
  }
}

TEST(PlacementStoreTest, RefusedPermissionsNeverCorruptTheStore) {
  // Root passes the permission checks, so the writes below would succeed and EXPECT_THROW would
  // fail.
  if (RunsAsRoot()) GTEST_SKIP() << "root is never refused";
  const std::string before = "[Other]\nkey=value\n[TForm1]\nNormPos=1,2,300,400\n";
  struct Case {
    const char* name;
    fs::perms folderPerms;
    fs::perms filePerms;
  };
  // In both cases the store itself may be written, so overwriting it in place would go through;
  // the expected Error rules that out.
  const Case cases[] = {
      {"folder not writable", fs::perms::owner_read | fs::perms::owner_exec,
       fs::perms::owner_read | fs::perms::owner_write},
      // Writing would lose the other sections of a file that cannot be read.
      {"store not readable", fs::perms::owner_all, fs::perms::owner_write},
  };
  for (const Case& c : cases) {
    TempDir folder;
    const std::string path = folder / "cfg/tramsel.INI";
    fs::create_directory(folder / "cfg");
    WriteFile(path, before);
    fs::permissions(path, c.filePerms);
    fs::permissions(folder / "cfg", c.folderPerms);
    EXPECT_THROW(PlacementStore(path, "TForm1").Write(Sample(), kScreen), Error) << c.name;
    // EXPECT_THROW carries on after a failure, so the modes are restored either way. The store
    // must be readable again for the comparison, and the folder writable before its entries can be
    // removed.
    fs::permissions(folder / "cfg", fs::perms::owner_all);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(path), before) << c.name;
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "cfg"), fs::directory_iterator()), 1)
        << c.name;
  }
}

TEST(PlacementStoreTest, AStoreKeepsItsModeAndALinkStaysALink) {
  TempDir folder;
  const std::string target = folder / "dotfiles/tramsel.INI";
  const std::string link = folder / "tramsel.INI";
  fs::create_directory(folder / "dotfiles");
  WriteFile(target, "[Other]\nkey=value\n");
  // Mode 0640 differs from the usual 0644 of a new file and the 0600 of mkstemp, so a store
  // replaced without copying its mode would show.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(target, link);

  PlacementStore(link, "TForm1").Write(Sample(), kScreen);

  EXPECT_TRUE(fs::is_symlink(link));
  // Read through the target's own path: had the write put a new file in place of the link, the
  // target would still hold only [Other].
  EXPECT_NE(ReadFile(target).find("NormPos=177,84,846,684"), std::string::npos);
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace tramsel
