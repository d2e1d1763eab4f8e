#pragma once
// Work in a child process of its own: what it changes of the process (a limit, a namespace, a
// signal's handling) never reaches the test runner, and it can be killed at any moment.
#include <sys/resource.h>

#include <chrono>
#include <exception>
#include <functional>

namespace tramsel::test_support {

// Runs body in a child and returns the code it ends with (body's result), or -1 where it did
// not end by itself.
int ExitCodeInChild(const std::function<int()>& body);

// Runs work in a child and sends it signal delay after work calls the ready function it is
// given (at once where work ends without calling it). Returns the child's wait status, or -1
// where work never called ready.
int SignalWhenReady(const std::function<void(const std::function<void()>& ready)>& work,
                    std::chrono::microseconds delay, int signal);

// A child's exit code for work that must fail: 0 where it threw one of Expected, 1 where it
// threw nothing, 2 where it threw something else.
template <class... Expected>
int FailsWith(const std::function<void()>& work) {
  try {
    work();
    return 1;
  } catch (const std::exception& e) {
    return (dynamic_cast<const Expected*>(&e) || ...) ? 0 : 2;
  }
}

// The tasks (processes and threads) of this user, which RLIMIT_NPROC counts.
rlim_t TasksOfThisUser();

}  // namespace tramsel::test_support
