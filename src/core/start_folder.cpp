#include "core/start_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/file_io.h"

namespace tramsel {
namespace {

// Component by component, for kernels without openat2.
int OpenBeneathByComponents(int start, const std::string& relative) {
  return OpenFolderByComponents(UniqueFd(fcntl(start, F_DUPFD_CLOEXEC, 0)), relative,
                                Missing::kFail)
      .Release();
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

// A chain of links ends here, as the kernel's own limit on nested links does.
constexpr int kMostLinks = 8;

struct LinkTarget {
  UniqueFd folder;
  std::string name;
};

// Whether the link (status link, standing in folder) can only be the running user's own, or
// root's: it belongs to them, has one name (a second name could stand anywhere), and stands in
// a folder of theirs, where nobody else could have put it or moved it to.
bool TrustedLink(int folder, const struct stat& link, bool rootToo) {
  const uid_t me = geteuid();
  struct stat in;
  return (link.st_uid == me || (rootToo && link.st_uid == 0)) && link.st_nlink == 1 &&
         fstat(folder, &in) == 0 && (in.st_uid == me || in.st_uid == 0);
}

std::optional<std::string> LinkText(int link) {
  std::string text(4096, '\0');
  const ssize_t n = readlinkat(link, "", text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Opens the folder path, relative to at (an absolute path ignores it), following on the way
// only links of the running user or of root (TrustedLink): a folder of the tree that another
// user swapped for a link leads nowhere. -1 with errno otherwise.
int OpenFolderOnTrustedPath(int at, const std::string& path, int& linksLeft) {
  UniqueFd current(path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                         : fcntl(at, F_DUPFD_CLOEXEC, 0));
  std::size_t from = 0;
  while (current.valid() && from < path.size()) {
    std::size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    const std::string part = path.substr(from, to - from);
    from = to + 1;
    if (part.empty() || part == ".") continue;
    UniqueFd next(openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!next.valid() || fstat(next.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      if (!TrustedLink(current.get(), st, true)) {
        errno = EACCES;
        return -1;
      }
      if (--linksLeft < 0) {
        errno = ELOOP;
        return -1;
      }
      const std::optional<std::string> text = LinkText(next.get());
      if (!text) return -1;
      next.Reset(OpenFolderOnTrustedPath(current.get(), *text, linksLeft));
      if (!next.valid()) return -1;
    } else if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    current = std::move(next);
  }
  return current.Release();
}

// The entry a link (pinned as link, in folder) points to: its folder, reached as
// OpenFolderOnTrustedPath reaches it, and its last name.
std::optional<LinkTarget> FollowLink(int folder, int link, int& linksLeft) {
  std::optional<std::string> text = LinkText(link);
  if (!text) return std::nullopt;
  while (text->size() > 1 && text->back() == '/') text->pop_back();
  const std::size_t slash = text->rfind('/');
  std::string name = slash == std::string::npos ? *text : text->substr(slash + 1);
  const std::string path = slash == std::string::npos ? "."
                           : slash == 0               ? "/"
                                                      : text->substr(0, slash);
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;  // a folder
    return std::nullopt;
  }
  UniqueFd next(OpenFolderOnTrustedPath(folder, path, linksLeft));
  if (!next.valid()) return std::nullopt;
  return LinkTarget{std::move(next), std::move(name)};
}

// Whether folder lies beneath (or is) the start folder with that identity: its parents are
// followed up to the root.
bool Beneath(int folder, dev_t startDevice, ino_t startInode) {
  if (startInode == 0) return false;
  UniqueFd current(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  for (int depth = 0; current.valid() && depth < 4096; ++depth) {
    struct stat here;
    if (fstat(current.get(), &here) != 0) return false;
    if (here.st_dev == startDevice && here.st_ino == startInode) return true;
    UniqueFd parent(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up;
    if (!parent.valid() || fstat(parent.get(), &up) != 0) return false;
    if (SameFile(up, here)) return false;  // the root
    current = std::move(parent);
  }
  return false;
}

}  // namespace

UniqueFd OpenFolderByComponents(UniqueFd from, std::string_view path, Missing missing,
                                const std::function<bool(int folder, bool last)>& accept) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd current = std::move(from);
  std::size_t at = 0;
  while (current.valid() && at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string part(path.substr(at, end - at));
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      errno = EXDEV;
      return UniqueFd();
    }
    UniqueFd next(openat(current.get(), part.c_str(), kFlags));
    if (!next.valid() && errno == ENOENT && missing == Missing::kMake) {
      if (mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
      next.Reset(openat(current.get(), part.c_str(), kFlags));
    }
    if (next.valid() && accept && !accept(next.get(), at >= path.size())) {
      errno = EACCES;
      return UniqueFd();
    }
    current = std::move(next);
  }
  return current;
}

int ReopenPinned(int pinned, int flags) {
  return ::open(SelfPath(pinned).c_str(), flags | O_CLOEXEC);
}

StartFolder::StartFolder(std::string folder)
    : path_(std::move(folder)),
      fd_(::open(path_.empty() ? "." : path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_.valid() && fstat(fd_.get(), &st_) != 0) fd_.Reset();
}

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
  return FileSlot{std::move(folder), std::move(name), st_.st_dev, st_.st_ino};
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

int OpenRegularFile(const FileSlot& slot, int flags, struct stat& st, FileSlot* entry) {
  // Every question is asked of handles, never of the name again: the entry is pinned first, a
  // link's owner and text are read from the pinned link, and what it leads to is pinned before
  // the file is opened for real. Nothing is opened but a regular file.
  UniqueFd folder(fcntl(slot.folder.get(), F_DUPFD_CLOEXEC, 0));
  std::string name = slot.name;
  UniqueFd file(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat target;
  if (!file.valid() || fstat(file.get(), &target) != 0) return -1;
  // Owners of the links on the way that are not surely the running user's own.
  std::vector<uid_t> others;
  int linksLeft = kMostLinks;
  while (S_ISLNK(target.st_mode)) {
    if (--linksLeft < 0) {
      errno = ELOOP;
      return -1;
    }
    if (!TrustedLink(folder.get(), target, false)) others.push_back(target.st_uid);
    std::optional<LinkTarget> next = FollowLink(folder.get(), file.get(), linksLeft);
    if (!next) return -1;
    folder = std::move(next->folder);
    name = std::move(next->name);
    file.Reset(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid() || fstat(file.get(), &target) != 0) return -1;
  }
  if (!others.empty()) {
    const bool sameOwner = std::all_of(others.begin(), others.end(),
                                       [&](uid_t owner) { return owner == target.st_uid; });
    if (!sameOwner || !Beneath(folder.get(), slot.startDevice, slot.startInode)) {
      errno = EACCES;
      return -1;
    }
  }
  if (!S_ISREG(target.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // Reopening the pinned handle opens exactly that file, with the usual permission checks.
  UniqueFd opened(ReopenPinned(file.get(), flags | O_NOCTTY));
  if (!opened.valid() && errno == ENOENT) {
    // Without /proc: by name, checked afterwards; O_NONBLOCK so a FIFO swapped in cannot hang.
    opened.Reset(
        openat(folder.get(), name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    const int fileFlags = opened.valid() ? fcntl(opened.get(), F_GETFL) : -1;
    if (fileFlags >= 0) fcntl(opened.get(), F_SETFL, fileFlags & ~O_NONBLOCK);
  }
  if (!opened.valid() || fstat(opened.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) || !SameFile(st, target)) {
    errno = EAGAIN;
    return -1;
  }
  if (entry)
    *entry = FileSlot{std::move(folder), std::move(name), slot.startDevice, slot.startInode};
  return opened.Release();
}

void ClearReadOnly(const StartFolder& start, const std::string& path, FileIdentity* loaded) {
  const std::optional<FileSlot> slot = start.Locate(path);
  if (!slot) return;
  struct stat st;
  const UniqueFd file(OpenRegularFile(*slot, O_RDONLY, st));
  if (!file.valid() || (st.st_mode & S_IWUSR)) return;
  if (fchmod(file.get(), (st.st_mode & 07777) | S_IWUSR) != 0) return;
  // Only where the file was still the one loaded: a change of somebody else's stays seen.
  struct stat after;
  if (loaded && IdentityOf(st) == *loaded && fstat(file.get(), &after) == 0) {
    FileIdentity mine = IdentityOf(after);
    mine.changedNs = loaded->changedNs;
    if (mine == *loaded) *loaded = IdentityOf(after);
  }
}

}  // namespace tramsel
