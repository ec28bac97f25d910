// A listening TCP socket for tests, RAII: the accepted connections are TcpSockets, so a
// test server speaks through the same class as the client under test. Used by one
// thread at a time. Failures are results.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace tolvik::test {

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
  // The OS's part, in tcp_listener_posix.cpp and tcp_listener_win32.cpp.
  // A non-blocking socket listening on `address`, its port in *port; kNoSocket on failure.
  static intptr_t BindAndListen(const os::SocketAddress& address, uint16_t* port);
  // Accepts on `listener`, which is ready, as a non-blocking socket; kTimeout when the
  // connection went again in between.
  static TcpSocket::Status AcceptReady(intptr_t listener, TcpSocket* client);

  intptr_t handle_ = os::kNoSocket;
  uint16_t port_ = 0;
};

}  // namespace tolvik::test
