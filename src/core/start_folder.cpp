#include "start_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tramsel {
namespace {

// Component by component, for kernels without openat2.
int OpenBeneathByComponents(int start, const std::string& relative) {
  UniqueFd current(fcntl(start, F_DUPFD_CLOEXEC, 0));
  std::size_t from = 0;
  while (current.valid() && from < relative.size()) {
    std::size_t to = relative.find('/', from);
    if (to == std::string::npos) to = relative.size();
    const std::string part = relative.substr(from, to - from);
    from = to + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    current.Reset(openat(current.get(), part.c_str(),
                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current.Release();
}

int OpenBeneath(int start, const std::string& relative) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, start, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno == ENOSYS || errno == E2BIG) return OpenBeneathByComponents(start, relative);
  return -1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

StartFolder::StartFolder(std::string folder)
    : path_(std::move(folder)),
      fd_(::open(path_.empty() ? "." : path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

StartFolder StartFolder::Of(const std::string& filePath) {
  const std::size_t slash = filePath.rfind('/');
  return StartFolder(slash == std::string::npos ? std::string() : filePath.substr(0, slash + 1));
}

std::optional<FileSlot> StartFolder::Locate(const std::string& path) const {
  errno = ENOENT;
  if (!fd_.valid() || path.size() <= path_.size() || path.compare(0, path_.size(), path_) != 0 ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::string relative = path.substr(path_.size());
  const std::size_t slash = relative.rfind('/');
  std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  UniqueFd folder(slash == std::string::npos
                      ? fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)
                      : OpenBeneath(fd_.get(), relative.substr(0, slash)));
  if (!folder.valid()) return std::nullopt;
  return FileSlot{std::move(folder), std::move(name)};
}

int OpenRegularFile(const FileSlot& slot, int flags, struct stat& st) {
  const int folder = slot.folder.get();
  const char* name = slot.name.c_str();
  struct stat entry;
  if (fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  struct stat expected = entry;
  int follow = O_NOFOLLOW;
  if (S_ISLNK(entry.st_mode)) {
    if (fstatat(folder, name, &expected, 0) != 0) return -1;
    if (entry.st_uid != geteuid() && entry.st_uid != expected.st_uid) {
      errno = EACCES;
      return -1;
    }
    follow = 0;
  }
  if (!S_ISREG(expected.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK: should the entry have become a FIFO meanwhile, the open must not hang.
  UniqueFd fd(openat(folder, name, flags | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() || fstat(fd.get(), &st) != 0) return -1;
  // The file opened must be the one checked: a link or entry swapped meanwhile is refused.
  if (!S_ISREG(st.st_mode) || !SameFile(st, expected)) {
    errno = EAGAIN;
    return -1;
  }
  const int fileFlags = fcntl(fd.get(), F_GETFL);
  if (fileFlags >= 0) fcntl(fd.get(), F_SETFL, fileFlags & ~O_NONBLOCK);
  return fd.Release();
}

void ClearReadOnly(const StartFolder& start, const std::string& path) {
  const std::optional<FileSlot> slot = start.Locate(path);
  if (!slot) return;
  struct stat st;
  const UniqueFd file(OpenRegularFile(*slot, O_RDONLY, st));
  if (file.valid() && !(st.st_mode & S_IWUSR)) fchmod(file.get(), (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace tramsel
