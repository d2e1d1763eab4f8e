#include "support/lock_in_other_process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tramsel::test_support {

LockInOtherProcess::LockInOtherProcess(const std::string& path) {
  // Close-on-exec: a program that the test starts meanwhile must not keep the lock alive.
  int ready[2], release[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(release, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls: the test program may run threads.
    close(ready[0]);
    close(release[1]);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // Held until the parent closes its end.
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char ok = '0';
  if (pid_ > 0) locked_ = read(ready[0], &ok, 1) == 1 && ok == '1';
  close(ready[0]);
}

LockInOtherProcess::~LockInOtherProcess() {
  if (release_ >= 0) close(release_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

}  // namespace tramsel::test_support
