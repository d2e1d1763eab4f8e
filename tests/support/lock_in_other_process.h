#pragma once
// A file locked by another program: a child process holds an exclusive flock on it, as an
// editor or a backup tool would, until this object is destroyed.
#include <sys/types.h>

#include <string>

namespace tramsel::test_support {

class LockInOtherProcess {
 public:
  explicit LockInOtherProcess(const std::string& path);
  LockInOtherProcess(const LockInOtherProcess&) = delete;
  LockInOtherProcess& operator=(const LockInOtherProcess&) = delete;
  // Releases the lock and waits for the child to end.
  ~LockInOtherProcess();

  // True once the child holds the lock; false when it could not take it.
  bool Locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace tramsel::test_support
