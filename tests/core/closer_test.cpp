// The closing threads: every descriptor handed to them is closed soon, however few come, and one
// whose close takes long holds up no other.
#include "core/closer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace tramsel {
namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose writing end is handed on: its reading end sees the close.
struct Watched {
  UniqueFd reading;
  UniqueFd writing;
};

Watched NewPipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  return Watched{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

bool SeesClose(int fd) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// Whether every pipe's writing end is closed before deadline.
bool AllClosedBefore(const std::vector<Watched>& pipes, Clock::time_point deadline) {
  while (true) {
    bool all = true;
    for (const Watched& p : pipes) all = all && SeesClose(p.reading.get());
    if (all) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// However many come, one alone or more than may wait, each is closed soon: none waits for files
// that never come, nor for the program's end.
TEST(CloserTest, EveryDescriptorHandedOnIsClosedSoon) {
  for (const std::size_t count :
       {std::size_t{1}, std::size_t{3}, Closer::MostFiles() / 2, Closer::MostFiles() + 9}) {
    SCOPED_TRACE(std::to_string(count) + " handed on");
    std::vector<Watched> pipes;
    for (std::size_t i = 0; i < count; ++i) {
      pipes.push_back(NewPipe());
      ASSERT_TRUE(pipes.back().writing.valid());
    }
    for (Watched& p : pipes) Closer::Instance().Add(std::move(p.writing));
    EXPECT_TRUE(AllClosedBefore(pipes, Clock::now() + std::chrono::seconds(10)));
  }
}

// A TCP connection to a peer that reads nothing, its buffers full and lingering on close: its
// close waits for the peer until the linger ends.
struct Stuck {
  UniqueFd sender;
  UniqueFd peer;
};

Stuck StuckConnection(int lingerSeconds) {
  UniqueFd listening(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int small = 4096;
  if (!listening.valid() ||
      setsockopt(listening.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
      bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      listen(listening.get(), 1) != 0)
    return {};
  UniqueFd sender(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sender.valid() ||
      setsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0 ||
      connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return {};
  UniqueFd peer(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.valid()) return {};
  // Filled until the peer's window is shut and the sender's buffer full.
  const int flags = fcntl(sender.get(), F_GETFL);
  fcntl(sender.get(), F_SETFL, flags | O_NONBLOCK);
  const std::string bytes(4096, 'x');
  for (int quiet = 0; quiet < 50;) {
    if (write(sender.get(), bytes.data(), bytes.size()) > 0) {
      quiet = 0;
    } else {
      ++quiet;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  fcntl(sender.get(), F_SETFL, flags);
  const linger wait{1, lingerSeconds};
  if (setsockopt(sender.get(), SOL_SOCKET, SO_LINGER, &wait, sizeof wait) != 0) return {};
  return Stuck{std::move(sender), std::move(peer)};
}

// While one close waits, the files handed on after it are closed beside it.
TEST(CloserTest, ACloseThatWaitsHoldsUpNoOther) {
  constexpr int kLingerSeconds = 4;
  Stuck stuck = StuckConnection(kLingerSeconds);
  ASSERT_TRUE(stuck.sender.valid());
  const Clock::time_point handed = Clock::now();
  Closer::Instance().Add(std::move(stuck.sender));
  std::vector<Watched> pipes;
  for (int i = 0; i < 5; ++i) {
    pipes.push_back(NewPipe());
    ASSERT_TRUE(pipes.back().writing.valid());
    Closer::Instance().Add(std::move(pipes.back().writing));
  }
  EXPECT_TRUE(AllClosedBefore(pipes, handed + std::chrono::seconds(kLingerSeconds - 1)));
  // The connection's close was still waiting for its peer meanwhile: the pipes were closed by
  // another thread.
  EXPECT_FALSE(SeesClose(stuck.peer.get())) << "the connection's close did not wait";
}

}  // namespace
}  // namespace tramsel
