/*
 * Runs work in forked children and reports through waitpid how they ended. For a timed signal, one
 * byte through a pipe starts the delay. Tasks are counted from /proc.
 */
#include "support/child.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace tramsel::test_support {

int ExitCodeInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  // _exit skips the exit handlers and stdio buffers inherited from the test runner.
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int SignalWhenReady(const std::function<void(const std::function<void()>& ready)>& work,
                    std::chrono::microseconds delay, int signal) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    work([&] {
      if (::write(ready[1], "s", 1) != 1) _exit(2);
    });
    _exit(0);
  }
  // With this copy left open, the read would never see end-of-file from a child that ends without
  // calling ready.
  close(ready[1]);
  char c;
  const bool said = ::read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (said) std::this_thread::sleep_for(delay);
  kill(pid, signal);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !said) return -1;
  return status;
}

rlim_t TasksOfThisUser() {
  rlim_t tasks = 0;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    struct stat st;
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (stat(process.path().c_str(), &st) != 0 || st.st_uid != getuid()) continue;
    // A process may end during the scan; the error code then ends its loop without throwing.
    std::error_code error;
    for (std::filesystem::directory_iterator task(process.path() / "task", error), end;
         !error && task != end; task.increment(error)) {
      ++tasks;
    }
  }
  return tasks;
}

}  // namespace tramsel::test_support
