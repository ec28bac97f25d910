// TCP client sockets. The class TcpSocket is declared here so that every layer, the TLS
// back-ends included, can use it without including upwards; its members are portable
// and defined once in net/tcp_socket.cpp on top of the primitives in namespace os below,
// which platform/posix and platform/win32 implement in socket.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvik {

// A connected TCP client socket (POSIX sockets or Winsock), RAII. Used by one thread at
// a time; different sockets may be used on different threads. Failures are results.
class TcpSocket {
 public:
  enum class Status { kOk, kClosed, kTimeout, kError };
  // The moment a whole exchange must be over; max() for none.
  using Deadline = std::chrono::steady_clock::time_point;

  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Takes over `handle`, a connected non-blocking OS socket (one a listener accepted,
  // say), which the result then closes. Any thread; never fails.
  static TcpSocket Adopt(intptr_t handle) { return TcpSocket(handle); }

  // Resolves `host` with the system resolver and connects to the first address that
  // answers within `connect_timeout_ms`. Sets send/receive buffers to `buffer_size`.
  // The lookup may take at most `connect_timeout_ms`, and lookup plus every attempt
  // together end at `deadline`; false when either runs out.
  bool Connect(const std::string& host, uint16_t port, int connect_timeout_ms, int buffer_size,
               Deadline deadline = Deadline::max());
  // Sends every byte; false on any socket error or when `deadline` passes first.
  bool SendAll(const void* data, size_t size, Deadline deadline = Deadline::max());
  // Waits at most `timeout_ms` until some bytes can be sent, then sends what fits.
  // kOk with *sent > 0; kTimeout when nothing could be sent in time; kError otherwise
  // (peer gone included). Never raises SIGPIPE.
  Status Send(const void* data, size_t size, int timeout_ms, size_t* sent);
  // Waits at most `timeout_ms` for data, then reads up to `capacity` bytes into `buffer`.
  // kOk with *received > 0; kClosed when the peer ended the connection (orderly or reset);
  // kTimeout when nothing came in time; kError on any other failure.
  Status Receive(void* buffer, size_t capacity, int timeout_ms, size_t* received);
  // Whether the peer reset the connection on the last Receive that returned kClosed.
  bool WasReset() const { return reset_; }
  void Close();
  // Ends the connection abortively (SO_LINGER 0): the peer sees a reset, not a close.
  void Reset();
  bool IsOpen() const;

 private:
  explicit TcpSocket(intptr_t handle) : handle_(handle) {}

  intptr_t handle_ = -1;
  bool reset_ = false;
};

// What the OS provides for TcpSocket: one call each, no loops over time. A socket handle
// is a file descriptor or a SOCKET held in an intptr_t. Any thread; none throws but
// bad_alloc.
namespace os {

// No socket; what TcpSocket holds when closed.
inline constexpr intptr_t kNoSocket = -1;

// Starts the OS's socket service once per process (Winsock; nothing to do on POSIX);
// false when it cannot start.
bool SocketsReady();

// One address of a host, as the OS's socket address (sockaddr_in or sockaddr_in6).
struct SocketAddress {
  int family = 0;
  std::vector<unsigned char> bytes;
};

// The TCP addresses of `host` at `port`, in the resolver's order; empty on failure.
// `numeric_only`: converts a literal IPv4 or IPv6 address at once and never looks up a
// name; otherwise blocks as long as the system resolver takes, with no time-out.
std::vector<SocketAddress> ResolveTcp(const std::string& host, uint16_t port, bool numeric_only);

// A new non-blocking socket to `address`, with send and receive buffers of `buffer_size`
// set before connecting, connected within `timeout_ms`; kNoSocket on failure or time-out.
intptr_t ConnectTcp(const SocketAddress& address, int buffer_size, int timeout_ms);

enum class SocketWait { kRead, kWrite };
// Waits at most `timeout_ms` (without limit when negative) until `handle` can be read
// or written (an error counts as ready). 1 ready, 0 time-out, -1 failure.
int WaitSocket(intptr_t handle, SocketWait what, int timeout_ms);

enum class SocketIo {
  kDone,    // some bytes went through
  kAgain,   // none now: wait and try again
  kClosed,  // the peer ended the connection in order
  kReset,   // the peer reset the connection
  kError,   // any other failure
};
// Sends what fits now, without waiting and never raising SIGPIPE; kDone with *sent > 0,
// kAgain or kError.
SocketIo SendSome(intptr_t handle, const void* data, size_t size, size_t* sent);
// Reads what has come, without waiting; kDone with *received > 0, kAgain, kClosed,
// kReset or kError.
SocketIo ReceiveSome(intptr_t handle, void* buffer, size_t capacity, size_t* received);

void CloseSocket(intptr_t handle);
// Closes `handle` abortively (SO_LINGER 0), so that the peer sees a reset.
void ResetSocket(intptr_t handle);

}  // namespace os
}  // namespace tolvik
