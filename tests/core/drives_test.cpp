#include "core/drives.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tramsel {
namespace {

using Folders = std::vector<std::string>;

TEST(UnescapeMountFieldTest, Table) {
  const struct {
    std::string field, expected;
  } rows[] = {
      // what the kernel escapes: space, tab, newline, backslash
      {"/mnt/my\\040disk", "/mnt/my disk"},
      {"/mnt/a\\011b\\012c", "/mnt/a\tb\nc"},
      {"/mnt/back\\134slash", "/mnt/back\\slash"},
      // octal, not decimal: \101 is 'A' (decimal 101 would be 'e')
      {"/mnt/\\101", "/mnt/A"},
      {"/mnt/\\377", "/mnt/\xFF"},
      {"\\040", " "},
      // an escaped backslash is not read again as the start of an escape
      {"/mnt/\\134040", "/mnt/\\040"},
      // no three octal digits: the backslash stays
      {"/mnt/\\04", "/mnt/\\04"},
      {"/mnt/\\", "/mnt/\\"},
      {"/mnt/\\080", "/mnt/\\080"},
      {"/mnt/\\x20", "/mnt/\\x20"},
      // other bytes pass unchanged, valid UTF-8 or not
      {"/mnt/caf\xC3\xA9", "/mnt/caf\xC3\xA9"},
      {"/mnt/caf\xE9", "/mnt/caf\xE9"},
      {"", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(UnescapeMountField(row.field), row.expected) << testing::PrintToString(row.field);
}

TEST(MountPointsInTest, ListsRealFileSystemsOnceEachWithTheRootAlways) {
  std::istringstream table(
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "binfmt_misc /proc/sys/fs/binfmt_misc binfmt_misc rw 0 0\n"
      "/dev/sdb1 /home ext4 rw 0 0\n"
      "/dev/sdc1 /media/usb\\040stick vfat rw 0 0\n"
      // below /proc, /sys and /dev only by whole components
      "/dev/sdd1 /sysroot xfs rw 0 0\n"
      "/dev/sde1 /devel ext4 rw 0 0\n"
      "/dev/sdf1 /processes ext4 rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "broken-line\n"
      "\n");
  EXPECT_EQ(MountPointsIn(table), (Folders{"/", "/devel", "/home", "/media/usb stick", "/processes",
                                           "/run", "/sysroot"}));

  std::istringstream withoutRoot("/dev/sdb1 /home ext4 rw 0 0\n");
  EXPECT_EQ(MountPointsIn(withoutRoot), (Folders{"/", "/home"}));
}

TEST(MountOfTest, Table) {
  const Folders mounts = {"/", "/home", "/home/user/usb", "/media/usb stick"};
  const struct {
    std::string path, mount;
  } rows[] = {
      {"/", "/"},
      {"/etc", "/"},
      {"/home", "/home"},
      {"/home/", "/home"},
      {"/home/a/b", "/home"},
      // a prefix that is not a whole component
      {"/home2/x", "/"},
      {"/home2", "/"},
      {"/hom", "/"},
      {"/home/user/usbx", "/home"},
      // the longest mount that holds the path
      {"/home/user/usb", "/home/user/usb"},
      {"/home/user/usb/x", "/home/user/usb"},
      {"/home/user", "/home"},
      {"/media/usb stick/a", "/media/usb stick"},
      {"/media/usb", "/"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(MountOf(row.path, mounts), row.mount) << row.path;
    // The order of the list does not matter.
    EXPECT_EQ(MountOf(row.path, Folders(mounts.rbegin(), mounts.rend())), row.mount) << row.path;
  }
  // Without a mount that holds it, a path lies on the root.
  EXPECT_EQ(MountOf("/etc", {"/home"}), "/");
}

TEST(FoldersDownFromTest, Table) {
  const struct {
    std::string root, folder;
    Folders expected;
  } rows[] = {
      {"/", "/", {"/"}},
      {"/", "/a", {"/", "/a"}},
      {"/", "/a/b/c", {"/", "/a", "/a/b", "/a/b/c"}},
      {"/", "/a/b/", {"/", "/a", "/a/b"}},
      {"/home", "/home", {"/home"}},
      {"/home", "/home/a/b", {"/home", "/home/a", "/home/a/b"}},
      {"/media/usb stick", "/media/usb stick/a b", {"/media/usb stick", "/media/usb stick/a b"}},
      // not below the root: the root alone
      {"/home", "/home2/a", {"/home"}},
      {"/home", "/etc", {"/home"}},
      {"/home", "", {"/home"}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(FoldersDownFrom(row.root, row.folder), row.expected)
        << row.root << " -> " << row.folder;
}

TEST(DriveFoldersTest, PickingADriveOpensTheFolderLastOpenedThere) {
  DriveFolders drives({"/", "/home", "/media/usb"});
  const struct {
    const char* opened;           // a folder opened, or nullptr for none
    std::string drive;            // the drive that holds it
    std::string root, home, usb;  // what picking each drive opens afterwards
  } steps[] = {
      {nullptr, "", "/", "/home", "/media/usb"},
      {"/home/a/b", "/home", "/", "/home/a/b", "/media/usb"},
      {"/etc", "/", "/etc", "/home/a/b", "/media/usb"},
      {"/media/usb/x", "/media/usb", "/etc", "/home/a/b", "/media/usb/x"},
      // the last folder opened on a drive counts, its root too
      {"/home", "/home", "/etc", "/home", "/media/usb/x"},
      // /home2 lies on the root, not on /home
      {"/home2/x", "/", "/home2/x", "/home", "/media/usb/x"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.opened ? step.opened : "nothing opened");
    if (step.opened) {
      EXPECT_EQ(drives.Opened(step.opened), step.drive);
    }
    EXPECT_EQ(drives.FolderFor("/"), step.root);
    EXPECT_EQ(drives.FolderFor("/home"), step.home);
    EXPECT_EQ(drives.FolderFor("/media/usb"), step.usb);
  }
}

}  // namespace
}  // namespace tramsel
