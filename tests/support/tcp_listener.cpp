/*
 * Keeps one listening socket handle and its port. Listen resolves the address and hands it to the
 * OS-specific BindAndListen. Accept waits until the socket is readable, then passes the ready
 * handle to AcceptReady.
 */
#include "support/tcp_listener.h"

namespace tolvik::test {

TcpListener::~TcpListener() { Close(); }

void TcpListener::Close() {
  if (handle_ != os::kNoSocket) os::CloseSocket(handle_);
  handle_ = os::kNoSocket;
  port_ = 0;
}

bool TcpListener::Listen(const std::string& address, uint16_t port) {
  // Closing first means a second Listen releases the earlier socket, and Port() reads 0 if this
  // attempt fails.
  Close();
  if (!os::SocketsReady()) return false;
  const auto found = os::ResolveTcp(address, port, /*numeric_only=*/true);
  if (found.empty()) return false;
  handle_ = BindAndListen(found.front(), &port_);
  return handle_ != os::kNoSocket;
}

TcpSocket::Status TcpListener::Accept(TcpSocket* client, int timeout_ms) {
  if (handle_ == os::kNoSocket) return TcpSocket::Status::kError;
  // WaitSocket's result decides the case: negative is an error, zero is no connection within
  // timeout_ms.
  const int ready = os::WaitSocket(handle_, os::SocketWait::kRead, timeout_ms);
  if (ready < 0) return TcpSocket::Status::kError;
  if (ready == 0) return TcpSocket::Status::kTimeout;
  return AcceptReady(handle_, client);
}

}  // namespace tolvik::test
