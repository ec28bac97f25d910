/*
 * POSIX halves of TcpListener. BindAndListen makes a non-blocking, close-on-exec listening socket
 * and reads back its port. AcceptReady treats races where a connection vanished as a timeout.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/tcp_listener.h"

namespace tolvik::test {

intptr_t TcpListener::BindAndListen(const os::SocketAddress& address, uint16_t* port) {
  const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return os::kNoSocket;
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()), address.bytes.size()) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    ::close(fd);
    return os::kNoSocket;
  }
  *port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return fd;
}

TcpSocket::Status TcpListener::AcceptReady(intptr_t listener, TcpSocket* client) {
  // accept4 gives the client the same close-on-exec and non-blocking flags in one call.
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // The connection may have gone again between the wake-up and accept().
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
      return TcpSocket::Status::kTimeout;
    return TcpSocket::Status::kError;
  }
  *client = TcpSocket::Adopt(fd);
  return TcpSocket::Status::kOk;
}

}  // namespace tolvik::test
