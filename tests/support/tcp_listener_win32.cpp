/*
 * Winsock halves of TcpListener. The listening socket is non-inheritable, exclusive and
 * non-blocking before binding, and its port is read back after binding. Accepted sockets are set
 * non-blocking separately, and vanished connections count as a timeout.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/tcp_listener.h"

namespace tolvik::test {

namespace {

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

intptr_t TcpListener::BindAndListen(const os::SocketAddress& address, uint16_t* port) {
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of child processes, as SOCK_CLOEXEC does on
  // POSIX.
  const SOCKET s = ::WSASocketW(address.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return os::kNoSocket;
  // Nobody else may bind the same port while the listener lives.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_storage bound{};
  int bound_len = sizeof bound;
  // getsockname yields the system-chosen port when 0 was requested; on any failure the socket is
  // closed so it does not leak.
  if (!SetNonBlocking(s) ||
      ::bind(s, reinterpret_cast<const sockaddr*>(address.bytes.data()), static_cast<int>(address.bytes.size())) != 0 ||
      ::listen(s, SOMAXCONN) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    ::closesocket(s);
    return os::kNoSocket;
  }
  *port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return static_cast<intptr_t>(s);
}

TcpSocket::Status TcpListener::AcceptReady(intptr_t listener, TcpSocket* client) {
  // Plain accept takes no flags, unlike accept4, so non-blocking mode is applied to the client
  // below.
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    // The connection may have gone again between the wake-up and accept().
    const int err = ::WSAGetLastError();
    // WSAECONNRESET is Winsock's report of a connection dropped before it was accepted, the
    // counterpart of ECONNABORTED on POSIX.
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAEINTR) return TcpSocket::Status::kTimeout;
    return TcpSocket::Status::kError;
  }
  // Gives clients the non-blocking mode the POSIX side sets through accept4; on failure the socket
  // is closed rather than adopted.
  if (!SetNonBlocking(s)) {
    ::closesocket(s);
    return TcpSocket::Status::kError;
  }
  *client = TcpSocket::Adopt(static_cast<intptr_t>(s));
  return TcpSocket::Status::kOk;
}

}  // namespace tolvik::test
