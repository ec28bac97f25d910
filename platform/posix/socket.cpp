/*
 * POSIX primitives behind TcpSocket. Sockets are made non-blocking and close-on-exec. Connects and
 * waits go through poll, which resumes after signals against one fixed deadline. Each send and
 * recv is a single call mapped to a SocketIo result. SIGPIPE is suppressed either per call
 * (MSG_NOSIGNAL) or per socket (SO_NOSIGPIPE), whichever the system defines. Handles are file
 * descriptors held in intptr_t.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/bounded_call.h"

namespace tolvik::os {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

int Fd(intptr_t handle) { return static_cast<int>(handle); }

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int NewSocket(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  if (!SetNonBlocking(fd)) {
    ::close(fd);
    return -1;
  }
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
}

// As WaitSocket, for poll() `events`. A signal does not shorten the wait.
int WaitFor(int fd, short events, int timeout_ms) {
  // A negative timeout polls with -1; the deadline is then computed but never read.
  const bool forever = timeout_ms < 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  // The deadline is fixed before the loop, so a retry after EINTR polls for the time left rather
  // than a fresh timeout_ms.
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, forever ? -1 : Remaining(deadline));
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

bool ConnectOne(int fd, const SocketAddress& address, int timeout_ms) {
  const auto* addr = reinterpret_cast<const sockaddr*>(address.bytes.data());
  const auto addr_len = static_cast<socklen_t>(address.bytes.size());
  int rc;
  do {
    rc = ::connect(fd, addr, addr_len);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  // EINPROGRESS means the connect continues in the background; writability signals it has
  // finished, and SO_ERROR then tells success (0) from failure.
  if (errno != EINPROGRESS) return false;
  // Both a time-out (0) and a poll failure (-1) end the attempt; ConnectTcp then closes the
  // descriptor.
  if (WaitFor(fd, POLLOUT, timeout_ms) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

bool SocketsReady() { return true; }

intptr_t ConnectTcp(const SocketAddress& address, int buffer_size, int timeout_ms) {
  const int fd = NewSocket(address.family);
  if (fd < 0) return kNoSocket;
  // Buffer sizes are set before connecting so that the window scale is negotiated for them.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  if (ConnectOne(fd, address, timeout_ms)) return fd;
  ::close(fd);
  return kNoSocket;
}

int WaitSocket(intptr_t handle, SocketWait what, int timeout_ms) {
  return WaitFor(Fd(handle), what == SocketWait::kRead ? POLLIN : POLLOUT, timeout_ms);
}

SocketIo SendSome(intptr_t handle, const void* data, size_t size, size_t* sent) {
  for (;;) {
    const ssize_t n = ::send(Fd(handle), data, size, kSendFlags);
    // Only a positive count is progress; a return of 0, as with size 0, falls through to kAgain.
    if (n > 0) {
      *sent = static_cast<size_t>(n);
      return SocketIo::kDone;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return SocketIo::kError;
    return SocketIo::kAgain;
  }
}

SocketIo ReceiveSome(intptr_t handle, void* buffer, size_t capacity, size_t* received) {
  const ssize_t n = ::recv(Fd(handle), buffer, capacity, 0);
  if (n > 0) {
    *received = static_cast<size_t>(n);
    return SocketIo::kDone;
  }
  // With capacity above zero, recv returns 0 only after the peer's orderly shutdown.
  if (n == 0) return SocketIo::kClosed;
  if (errno == ECONNRESET) return SocketIo::kReset;
  // EINTR is not retried here but reported as kAgain, so the caller waits and calls again.
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return SocketIo::kAgain;
  return SocketIo::kError;
}

void CloseSocket(intptr_t handle) { ::close(Fd(handle)); }

void ResetSocket(intptr_t handle) {
  linger l{};
  // Lingering on with a zero time makes close discard unsent data and send a reset instead of a
  // FIN.
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(Fd(handle), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  CloseSocket(handle);
}

}  // namespace tolvik::os
