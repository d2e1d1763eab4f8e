#pragma once
// A fresh folder below $TMPDIR for one test, removed at the end with everything in it, however
// deep and whatever its permissions.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tramsel::test_support {

inline void RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, nullptr, 0);
  }
}

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tramsel_test") {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    RunTool({"chmod", "-R", "u+rwx", path_});
    RunTool({"rm", "-rf", path_});
  }
  // The folder path with its trailing '/'.
  std::string Folder() const { return path_ + "/"; }

 private:
  std::string path_;
};

}  // namespace tramsel::test_support
