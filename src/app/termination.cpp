/*
 * Carries a termination signal from the signal handler into Qt's event loop through a pipe. The
 * handler stores the number and writes a byte; a notifier on the read end then runs the callback
 * as ordinary code. The stored number is not reset, so Requested() stays true afterwards.
 */
#include "app/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "app/dispatch.h"

namespace tramsel::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int wakeUp[2] = {-1, -1};
std::atomic<int> arrived{0};
// Counts the live objects that have a notifier; at zero the handler falls back to the default
// action.
std::atomic<int> listeners{0};

// Only what is safe in a signal handler: note the signal and wake the event loop.
extern "C" void OnTermination(int signal) {
  if (listeners.load() == 0) {
    ::signal(signal, SIG_DFL);
    raise(signal);  // blocked until this handler returns, then it ends the program
    return;
  }
  // write may change errno, which the interrupted code may be about to read.
  const int savedErrno = errno;
  arrived.store(signal);
  const char byte = 1;
  // If the pipe is full the write fails at once, and the bytes already in it still wake the loop.
  [[maybe_unused]] const ssize_t n = write(wakeUp[1], &byte, 1);
  errno = savedErrno;
}

bool Install() {
  static bool installed = false;
  static std::once_flag once;
  std::call_once(once, [] {
    // Non-blocking at both ends: the handler must not hang on a full pipe, and the read loop in
    // Arrived must end on an empty one.
    if (pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) return;
    installed = true;
    for (const int signal : kSignals) {
      struct sigaction current;
      if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction handler {};
      handler.sa_handler = OnTermination;
      handler.sa_flags = SA_RESTART;
      sigemptyset(&handler.sa_mask);
      sigaction(signal, &handler, nullptr);
    }
  });
  return installed;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent, std::function<void(int)> end)
    : QObject(parent), end_(std::move(end)) {
  if (!Install()) return;
  ++listeners;
  notifier_ = new QSocketNotifier(wakeUp[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Arrived(); });
}

TerminationSignals::~TerminationSignals() {
  if (notifier_) --listeners;
}

bool TerminationSignals::Requested() { return arrived.load() != 0; }

void TerminationSignals::Arrived() {
  char bytes[64];
  // Emptied first, or the notifier would fire again for the same bytes. Signals that come close
  // together may give one call, with the latest number.
  while (read(wakeUp[0], bytes, sizeof bytes) > 0) {
  }
  if (const int signal = arrived.load(); signal != 0) Dispatch([&] { end_(signal); });
}

}  // namespace tramsel::app
