// A connected TCP client socket (POSIX sockets or Winsock), RAII. Used by one thread at
// a time; different sockets may be used on different threads. Failures are results.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvik {

class TcpListener;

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
  friend class TcpListener;
  explicit TcpSocket(intptr_t handle) : handle_(handle) {}

  intptr_t handle_ = -1;
  bool reset_ = false;
};

// A listening TCP socket, RAII. Used by one thread at a time. Failures are results.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds to the numeric `address` ("127.0.0.1", "::1") and `port` (0: a free port the
  // system picks) and listens. False on any failure.
  bool Listen(const std::string& address, uint16_t port);
  // The bound port; 0 when not listening.
  uint16_t Port() const { return port_; }
  // Waits at most `timeout_ms` for one incoming connection. kOk with *client connected;
  // kTimeout when none came in time; kError on failure.
  TcpSocket::Status Accept(TcpSocket* client, int timeout_ms);
  void Close();

 private:
  intptr_t handle_ = -1;
  uint16_t port_ = 0;
};

}  // namespace tolvik
