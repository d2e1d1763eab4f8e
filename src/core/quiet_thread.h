#pragma once
// Threads of the program's own that never take a signal meant for the process: SIGTERM & co.
// must reach a thread that holds them back while a file is written (HeldSignals).
#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace tramsel {

// Starts body on a thread that blocks every signal but those its own code causes.
template <typename F>
std::thread QuietThread(F&& body) {
  sigset_t blocked, previous;
  sigfillset(&blocked);
  for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, own);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread thread(std::forward<F>(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace tramsel
