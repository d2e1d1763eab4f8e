#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tramsel {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), std::min(data.size(), kWritePiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string SelfPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                     RenameWay way) {
  // A NUL would cut a name short at it.
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  if (way == RenameWay::kAny) {
    // The raw system call: older C libraries have no renameat2 wrapper.
    if (syscall(SYS_renameat2, fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) ==
        0)
      return true;
    // These are how a file system (or an old kernel) refuses the flag itself.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  }
  // A link never replaces an existing name either.
  if (linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) return false;
  if (unlinkat(fromFolder, from.c_str(), 0) != 0) {
    const int error = errno;
    unlinkat(toFolder, to.c_str(), 0);
    errno = error;
    return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p; new folders are private to the user, as configuration folders should be.
bool MakeFolders(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
    return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace tramsel
