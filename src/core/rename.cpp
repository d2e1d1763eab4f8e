#include "rename.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "extension.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tramsel {

namespace {

// A name with a NUL would be cut short at it by every system call.
bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

bool RenameByLink(const std::string& from, const std::string& to) {
  if (HoldsNul(from) || HoldsNul(to)) return false;
  // link never replaces an existing name, so no check is needed before it.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    unlink(to.c_str());
    return false;
  }
  return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (HoldsNul(from) || HoldsNul(to)) return false;
  // The raw system call: older C libraries have no renameat2 wrapper.
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  const int error = errno;
  // These are how a file system (or an old kernel) refuses the flag itself.
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) return RenameByLink(from, to);
  return false;
}

bool ChangeExtension(const std::string& oldPath, std::string_view newExtension) {
  // A '/' would move the file into another folder; a NUL would cut the name short.
  if (newExtension.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return false;
  }
  std::string dotted = ".";
  dotted += newExtension;
  return RenameNoReplace(oldPath, ReplaceExtension(oldPath, dotted));
}

}  // namespace tramsel
