// A connect that is never answered ends at the exchange's deadline, not after the
// per-address time-out. Linux only: it relies on a full listen queue dropping SYNs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/socket.h"

namespace tolvik {
namespace {

using Clock = std::chrono::steady_clock;

TEST(TcpSocketPosix, ConnectEndsAtTheDeadline) {
  // A listener with a queue of one that never accepts: once the queue is full, the
  // kernel drops further SYNs and a connect hangs like one to a silent host.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);
  std::vector<TcpSocket> queued(2);
  for (auto& s : queued) s.Connect("127.0.0.1", port, 300, 65536);

  TcpSocket socket;
  const auto start = Clock::now();
  EXPECT_FALSE(socket.Connect("127.0.0.1", port, 15000, 65536, start + std::chrono::milliseconds(700)));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(650));
  EXPECT_LT(waited, std::chrono::seconds(3));
  ::close(listener);
}

}  // namespace
}  // namespace tolvik
