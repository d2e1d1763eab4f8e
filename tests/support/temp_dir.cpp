#include "support/temp_dir.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace tramsel::test_support {

namespace {

void RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0)
    waitpid(pid, nullptr, 0);
}

}  // namespace

std::string MakeTempFolder(std::string_view prefix) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/";
  pattern.append(prefix).append(".XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  return pattern;
}

TempDir::TempDir(std::string_view prefix) : path_(MakeTempFolder(prefix)) {}

// chmod and rm walk trees deeper than the path limit, open every folder again before they
// enter it, and never follow a link.
TempDir::~TempDir() {
  RunTool({"chmod", "-R", "u+rwx", "--", path_});
  RunTool({"rm", "-rf", "--", path_});
}

}  // namespace tramsel::test_support
