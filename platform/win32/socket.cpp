#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <string>

#include "platform/socket.h"

namespace tolvik::os {

namespace {

SOCKET Sock(intptr_t handle) { return static_cast<SOCKET>(handle); }
static_assert(static_cast<intptr_t>(INVALID_SOCKET) == kNoSocket);

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

SOCKET NewSocket(int family) {
  const SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  if (!SetNonBlocking(s)) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool ConnectOne(SOCKET s, const SocketAddress& address, int timeout_ms) {
  const auto* addr = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::connect(s, addr, static_cast<int>(address.bytes.size())) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  if (WaitSocket(static_cast<intptr_t>(s), SocketWait::kWrite, timeout_ms) <= 0) return false;
  int err = 0;
  int len = sizeof err;
  return ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
}

int Clamp(size_t size) { return size > size_t(INT_MAX) ? INT_MAX : static_cast<int>(size); }

}  // namespace

// Winsock must be started once per process before any other call. A function-local
// static makes the first use thread-safe; it is never cleaned up, the process end does it.
bool SocketsReady() {
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

intptr_t ConnectTcp(const SocketAddress& address, int buffer_size, int timeout_ms) {
  const SOCKET s = NewSocket(address.family);
  if (s == INVALID_SOCKET) return kNoSocket;
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer_size), sizeof buffer_size);
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer_size), sizeof buffer_size);
  if (ConnectOne(s, address, timeout_ms)) return static_cast<intptr_t>(s);
  ::closesocket(s);
  return kNoSocket;
}

// A failed connect counts as ready: the caller asks SO_ERROR. select() rather than
// WSAPoll, whose reports of failed connects are unreliable on older systems.
int WaitSocket(intptr_t handle, SocketWait what, int timeout_ms) {
  const SOCKET s = Sock(handle);
  fd_set main_set;
  fd_set except_set;
  FD_ZERO(&main_set);
  FD_ZERO(&except_set);
  FD_SET(s, &main_set);
  FD_SET(s, &except_set);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int n = ::select(0, what == SocketWait::kRead ? &main_set : nullptr,
                         what == SocketWait::kWrite ? &main_set : nullptr, &except_set, timeout_ms < 0 ? nullptr : &tv);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

SocketIo SendSome(intptr_t handle, const void* data, size_t size, size_t* sent) {
  const int n = ::send(Sock(handle), static_cast<const char*>(data), Clamp(size), 0);
  if (n > 0) {
    *sent = static_cast<size_t>(n);
    return SocketIo::kDone;
  }
  if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK) return SocketIo::kError;
  return SocketIo::kAgain;
}

SocketIo ReceiveSome(intptr_t handle, void* buffer, size_t capacity, size_t* received) {
  const SOCKET s = Sock(handle);
  const int n = ::recv(s, static_cast<char*>(buffer), Clamp(capacity), 0);
  if (n > 0) {
    *received = static_cast<size_t>(n);
    return SocketIo::kDone;
  }
  if (n == 0) {
    // Windows reports a reset through recv(), but Wine's Winsock hands out the
    // buffered data and then an end of stream; the reset shows only as POLLERR.
    WSAPOLLFD state{s, POLLRDNORM, 0};
    return ::WSAPoll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0 ? SocketIo::kReset : SocketIo::kClosed;
  }
  const int err = ::WSAGetLastError();
  if (err == WSAECONNRESET) return SocketIo::kReset;
  if (err == WSAEWOULDBLOCK || err == WSAEINTR) return SocketIo::kAgain;
  return SocketIo::kError;
}

void CloseSocket(intptr_t handle) { ::closesocket(Sock(handle)); }

void ResetSocket(intptr_t handle) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(Sock(handle), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  CloseSocket(handle);
}

}  // namespace tolvik::os
