#pragma once
// Drives: a "drive" is a mounted file system, named by its mount point. Folder paths are bytes,
// spelled "/" for the root and without a trailing "/" else.
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tramsel {

// A field of the mount table with the kernel's escapes undone: "\" and three octal digits stand
// for one byte (space, tab, newline and "\" itself are written so). A "\" that no three octal
// digits follow stays as it is.
std::string UnescapeMountField(std::string_view field);

// The mount points of the real file systems in a mount table (the format of /proc/self/mounts),
// sorted, "/" always among them. Kernel interfaces (proc, sysfs, cgroup, ...) and everything
// mounted below /proc, /sys or /dev are left out.
std::vector<std::string> MountPointsIn(std::istream& table);
// The same for the file systems mounted now.
std::vector<std::string> MountPoints();

// True when folder is root or lies below it; whole path components only, so /home2 does not
// lie below /home.
bool IsWithin(std::string_view folder, std::string_view root);

// The mount point among mounts that holds path: the longest that path lies within; "/" when
// none does.
std::string MountOf(std::string_view path, const std::vector<std::string>& mounts);

// root, then each folder below it on the way down to folder, ending with folder. Just root
// when folder does not lie within it.
std::vector<std::string> FoldersDownFrom(const std::string& root, const std::string& folder);

// The folder last opened on each drive, which picking that drive opens again.
class DriveFolders {
 public:
  explicit DriveFolders(std::vector<std::string> drives = {}) : drives_(std::move(drives)) {}

  const std::vector<std::string>& Drives() const { return drives_; }
  // Remembers folder as the folder of the drive that holds it; returns that drive.
  std::string Opened(const std::string& folder);
  // The folder to open when drive is picked: the one last opened on it, else its root.
  std::string FolderFor(const std::string& drive) const;

 private:
  std::vector<std::string> drives_;
  std::map<std::string, std::string> last_;
};

}  // namespace tramsel
