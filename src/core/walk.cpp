#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "extension.h"

namespace tramsel {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool IsHidden(const char* name) { return name[0] == '.'; }

bool PointsAtFolder(int dirFd, const char* name) {
  struct stat target;
  return fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// Reads one folder in a single pass: reports its matching files at once and collects the
// names of the subfolders to enter. The folder is closed before anything below it is read,
// so the walk holds one descriptor whatever the depth.
void ReadFolder(const std::string& folder, std::string_view typed,
                const std::function<void(std::string&&)>& onFile,
                std::vector<std::string>& subfolders) {
  const DirHandle dir(opendir(folder.c_str()));
  if (!dir) return;
  const int dirFd = dirfd(dir.get());
  // A failing readdir ends the folder as if it had no further entries.
  while (const dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const bool matches = ExtensionMatches(name, typed);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // Without a match only a folder matters, and a hidden one is not entered anyway.
      if (!matches && IsHidden(name)) continue;
      struct stat st;
      if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      if (!IsHidden(name)) subfolders.emplace_back(name);
    } else if (matches && (type != DT_LNK || !PointsAtFolder(dirFd, name))) {
      std::string path;
      path.reserve(folder.size() + std::char_traits<char>::length(name));
      path += folder;
      path += name;
      onFile(std::move(path));
    }
  }
}

}  // namespace

void CollectFiles(const std::string& folder, std::string_view typed,
                  const std::function<void(std::string&&)>& onFile) {
  // An explicit stack of folders still to read keeps the depth of the tree off the call stack.
  // Siblings are pushed in reverse so that they are popped in listing order.
  std::vector<std::string> pending;
  if (folder.size() < PATH_MAX) pending.push_back(folder);
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    subfolders.clear();
    ReadFolder(current, typed, onFile, subfolders);
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
      // A path the system cannot take contributes nothing.
      if (current.size() + it->size() + 1 >= PATH_MAX) continue;
      std::string path;
      path.reserve(current.size() + it->size() + 1);
      path += current;
      path += *it;
      path += '/';
      pending.push_back(std::move(path));
    }
  }
}

}  // namespace tramsel
