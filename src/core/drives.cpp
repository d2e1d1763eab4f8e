/*
 * Turns the kernel's mount table into a sorted list of mount points and assigns paths to them by
 * comparing text alone, without asking the file system. IsWithin is the one test of containment:
 * it filters the table, picks the mount for a path and guards the walk down to a folder.
 * DriveFolders builds on MountOf, so its map is keyed by mount points.
 */
#include "core/drives.h"

#include <fstream>
#include <set>
#include <sstream>

namespace tramsel {

namespace {

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string UnescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
        IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3])) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string> MountPointsIn(std::istream& table) {
  static const std::set<std::string> kernelInterfaces = {
      "proc",    "sysfs",  "devtmpfs",    "devpts",  "cgroup",     "cgroup2",   "securityfs",
      "pstore",  "bpf",    "tracefs",     "debugfs", "mqueue",     "hugetlbfs", "configfs",
      "fusectl", "autofs", "binfmt_misc", "nsfs",    "rpc_pipefs", "efivarfs",  "selinuxfs"};
  std::set<std::string> mounts{"/"};
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    if (!(fields >> device >> point >> type) || kernelInterfaces.count(type)) continue;
    // Only after the split: an unescaped space would have cut the mount point in two.
    point = UnescapeMountField(point);
    if (point.empty() || point[0] != '/' || IsWithin(point, "/proc") || IsWithin(point, "/sys") ||
        IsWithin(point, "/dev"))
      continue;
    // The set keeps one entry where several file systems are mounted on the same point.
    mounts.insert(std::move(point));
  }
  return {mounts.begin(), mounts.end()};
}

std::vector<std::string> MountPoints() {
  std::ifstream table("/proc/self/mounts");
  // If the table cannot be opened, no line is read and the result is just "/".
  return MountPointsIn(table);
}

bool IsWithin(std::string_view folder, std::string_view root) {
  // The general test would look for a second "/" at index 1 and so refuse "/home".
  if (root == "/") return !folder.empty() && folder[0] == '/';
  return folder.substr(0, root.size()) == root &&
         (folder.size() == root.size() || folder[root.size()] == '/');
}

std::string MountOf(std::string_view path, const std::vector<std::string>& mounts) {
  std::string_view best = "/";
  // Strictly longer, so the order of mounts does not matter: with "/home" and "/home/data",
  // "/home/data/x" goes to the latter.
  for (const std::string& m : mounts)
    if (m.size() > best.size() && IsWithin(path, m)) best = m;
  return std::string(best);
}

std::vector<std::string> FoldersDownFrom(const std::string& root, const std::string& folder) {
  std::vector<std::string> folders{root};
  if (!IsWithin(folder, root)) return folders;
  // pos: the separator before the next component.
  for (std::size_t pos = root == "/" ? 0 : root.size(); pos < folder.size();) {
    std::size_t next = folder.find('/', pos + 1);
    if (next == std::string::npos) next = folder.size();
    // An empty component ("//") adds no folder.
    if (next > pos + 1) folders.push_back(folder.substr(0, next));
    pos = next;
  }
  return folders;
}

std::string DriveFolders::Opened(const std::string& folder) {
  std::string drive = MountOf(folder, drives_);
  last_[drive] = folder;
  return drive;
}

std::string DriveFolders::FolderFor(const std::string& drive) const {
  const auto it = last_.find(drive);
  // A drive's name is its mount point, so it serves as the folder itself.
  return it != last_.end() ? it->second : drive;
}

}  // namespace tramsel
