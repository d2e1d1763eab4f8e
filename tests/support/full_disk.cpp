/*
 * Gives tests a file system that really fills up: a child enters new user and mount namespaces,
 * mounts a tmpfs there and runs the body, and a filler file can take up spare space.
 */
#include "support/full_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "support/child.h"
#include "support/files.h"

namespace tramsel::test_support {
namespace {

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

int OnSmallTmpfs(const std::string& mountPoint, const std::string& size,
                 const std::function<int()>& body) {
  return ExitCodeInChild([&] {
    // Read before unshare: until the maps are written, the new namespace shows only overflow ids.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return kNoNamespaces;
    // An unprivileged process may write gid_map only after setgroups is denied.
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        mount("none", mountPoint.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      return kNoNamespaces;
    }
    return body();
  });
}

bool LeaveFree(const std::string& folder, std::uint64_t free) {
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) != 0) return false;
  const auto now = std::uint64_t{fs.f_bavail} * fs.f_frsize;
  if (now < free) return false;
  // With 64 available blocks of 4096 bytes and free 8192, the filler gets 262144 - 8192 = 253952
  // bytes.
  WriteFile(folder + "/filler", std::string(now - free, 'f'));
  return true;
}

}  // namespace tramsel::test_support
