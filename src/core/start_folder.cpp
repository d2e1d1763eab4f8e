#include "core/start_folder.h"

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
    current.Reset(
        openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
  UniqueFd folder(slash == std::string::npos ? fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)
                                             : OpenBeneath(fd_.get(), relative.substr(0, slash)));
  if (!folder.valid()) return std::nullopt;
  return FileSlot{std::move(folder), std::move(name)};
}

std::optional<FolderCursor::Slot> FolderCursor::Locate(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
  if (folder_.valid() && cut == folderPath_.size() && path.compare(0, cut, folderPath_) == 0) {
    // The folder passed Locate's checks; the name must pass them too.
    std::string name = path.substr(cut);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
      errno = ENOENT;
      return std::nullopt;
    }
    return Slot{folder_.get(), std::move(name)};
  }
  std::optional<FileSlot> slot = start_.Locate(path);
  if (!slot) {
    folder_.Reset();
    return std::nullopt;
  }
  folderPath_ = path.substr(0, cut);
  folder_ = std::move(slot->folder);
  return Slot{folder_.get(), std::move(slot->name)};
}

int OpenRegularFile(const FileSlot& slot, int flags, struct stat& st) {
  const int folder = slot.folder.get();
  // Every question is asked of handles, never of the name again: the entry is pinned first, a
  // link's owner and text are read from the pinned link, and what it leads to is pinned before
  // the file is opened for real. Nothing is opened but a regular file.
  UniqueFd entry(openat(folder, slot.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat pinned;
  if (!entry.valid() || fstat(entry.get(), &pinned) != 0) return -1;
  UniqueFd file = std::move(entry);
  struct stat target = pinned;
  if (S_ISLNK(pinned.st_mode)) {
    std::string text(4096, '\0');
    const ssize_t n = readlinkat(file.get(), "", text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return -1;
    text.resize(static_cast<std::size_t>(n));
    // Relative to the link's folder; an absolute text ignores it.
    file.Reset(openat(folder, text.c_str(), O_PATH | O_CLOEXEC));
    if (!file.valid() || fstat(file.get(), &target) != 0) return -1;
    if (pinned.st_uid != geteuid() && pinned.st_uid != target.st_uid) {
      errno = EACCES;
      return -1;
    }
  }
  if (!S_ISREG(target.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // Reopening the pinned handle opens exactly that file, with the usual permission checks.
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  UniqueFd opened(::open(self.c_str(), flags | O_NOCTTY | O_CLOEXEC));
  if (!opened.valid() && errno == ENOENT) {
    // Without /proc: by name, checked afterwards; O_NONBLOCK so a FIFO swapped in cannot hang.
    opened.Reset(openat(
        folder, slot.name.c_str(),
        flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISLNK(pinned.st_mode) ? 0 : O_NOFOLLOW)));
    const int fileFlags = opened.valid() ? fcntl(opened.get(), F_GETFL) : -1;
    if (fileFlags >= 0) fcntl(opened.get(), F_SETFL, fileFlags & ~O_NONBLOCK);
  }
  if (!opened.valid() || fstat(opened.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) || !SameFile(st, target)) {
    errno = EAGAIN;
    return -1;
  }
  return opened.Release();
}

void ClearReadOnly(const StartFolder& start, const std::string& path) {
  const std::optional<FileSlot> slot = start.Locate(path);
  if (!slot) return;
  struct stat st;
  const UniqueFd file(OpenRegularFile(*slot, O_RDONLY, st));
  if (file.valid() && !(st.st_mode & S_IWUSR)) fchmod(file.get(), (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace tramsel
