// slow_link DELAY_US HOST PORT: a network's round trip for a share mounted over localhost.
// Used as ssh's ProxyCommand, it connects to HOST:PORT and passes standard input to it and
// what comes back to standard output, each piece held back DELAY_US microseconds after it
// arrived, in order. Over localhost a share's requests take no time on the way, so its cost
// is the processor alone; a share elsewhere on a network waits for each round trip.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// What one way holds at most before it stops reading: a far end that does not keep up slows
// the near one, as a network's buffers would.
constexpr std::size_t kMostHeld = std::size_t{4} << 20;

// One way of the link: pieces read, each with the time it may go on, and what is due but not
// yet taken by the far end (from dueAt on).
struct Way {
  int from = -1;
  int to = -1;
  bool open = true;  // from has not ended
  std::deque<std::pair<Clock::time_point, std::string>> held;
  std::string due;
  std::size_t dueAt = 0;
  std::size_t bytes = 0;  // held and due
  bool ended = false;     // the end was passed on

  bool Done() const { return !open && bytes == 0; }
};

int Connect(const char* host, const char* port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

// Moves what is due on; false where the far end is gone.
bool Pass(Way& way, Clock::time_point now) {
  while (!way.held.empty() && way.held.front().first <= now) {
    way.due += way.held.front().second;
    way.held.pop_front();
  }
  while (way.dueAt < way.due.size()) {
    const ssize_t n = write(way.to, way.due.data() + way.dueAt, way.due.size() - way.dueAt);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return false;
    way.dueAt += static_cast<std::size_t>(n);
    way.bytes -= static_cast<std::size_t>(n);
  }
  // Dropped once taken, or once half is: never moved byte by byte as it goes.
  if (way.dueAt == way.due.size() || way.dueAt > way.due.size() / 2) {
    way.due.erase(0, way.dueAt);
    way.dueAt = 0;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: slow_link DELAY_US HOST PORT\n");
    return 2;
  }
  char* end = nullptr;
  const long delayUs = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || delayUs < 0) {
    std::fprintf(stderr, "slow_link: %s is no delay in microseconds\n", argv[1]);
    return 2;
  }
  const auto delay = std::chrono::microseconds(delayUs);
  int link = Connect(argv[2], argv[3]);
  if (link < 0) {
    std::fprintf(stderr, "slow_link: cannot connect to %s:%s\n", argv[2], argv[3]);
    return 1;
  }
  // Where standard input or output was closed, the socket took its number.
  if (link <= 2) {
    const int moved = fcntl(link, F_DUPFD_CLOEXEC, 3);
    close(link);
    if (moved < 0) return 1;
    link = moved;
  }
  // The default slack of 50 us would lengthen every delay by up to as much.
  prctl(PR_SET_TIMERSLACK, 1UL);
  // A far end slow to take what is due must not stop the other way.
  for (const int fd : {0, 1, link}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  Way up;
  up.from = 0;
  up.to = link;
  Way down;
  down.from = link;
  down.to = 1;
  Way* ways[] = {&up, &down};
  std::string buffer(1 << 16, '\0');
  while (!up.Done() || !down.Done()) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    pollfd polled[4];
    Way* reading[4] = {};
    nfds_t count = 0;
    for (Way* way : ways) {
      if (!Pass(*way, now)) return 0;
      // Each end is told once its way has passed everything on; the other way goes on.
      if (way->Done() && !way->ended) {
        way->ended = true;
        if (way == &up) {
          shutdown(link, SHUT_WR);
        } else {
          close(1);
        }
      }
      if (way->open && way->bytes < kMostHeld) {
        reading[count] = way;
        polled[count++] = pollfd{way->from, POLLIN, 0};
      }
      if (way->dueAt < way->due.size()) polled[count++] = pollfd{way->to, POLLOUT, 0};
      if (!way->held.empty() && way->held.front().first < next) next = way->held.front().first;
    }
    if (up.Done() && down.Done()) break;
    timespec wait{};
    timespec* waitFor = nullptr;
    if (next != Clock::time_point::max()) {
      const auto left = std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now()).count());
      wait.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(left % 1'000'000'000);
      waitFor = &wait;
    }
    if (ppoll(polled, count, waitFor, nullptr) < 0 && errno != EINTR) return 1;
    for (nfds_t i = 0; i < count; ++i) {
      Way* way = reading[i];
      if (!way || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      const ssize_t n = read(way->from, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        way->open = false;
        continue;
      }
      way->held.emplace_back(Clock::now() + delay,
                             std::string(buffer.data(), static_cast<std::size_t>(n)));
      way->bytes += static_cast<std::size_t>(n);
    }
  }
  return 0;
}
