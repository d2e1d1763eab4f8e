#pragma once
// A real file-size limit for this process, as a shell's ulimit -f sets it, with SIGXFSZ ignored
// so that a write beyond it fails with EFBIG instead of ending the process. Both are restored
// when this object is destroyed.
#include <signal.h>
#include <sys/resource.h>

namespace tramsel::test_support {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    sigaction(SIGXFSZ, nullptr, &oldAction_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
    const struct rlimit limit = {bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    sigaction(SIGXFSZ, &oldAction_, nullptr);
  }

 private:
  struct rlimit old_ {};
  struct sigaction oldAction_ {};
};

}  // namespace tramsel::test_support
