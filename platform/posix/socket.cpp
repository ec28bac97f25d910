#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "base/bounded_call.h"

namespace tolvik {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

using Clock = std::chrono::steady_clock;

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

// Waits at most `timeout_ms` (without limit when negative) for `events` on `fd`. Returns
// the events seen, 0 on time-out, -1 on failure. A signal does not shorten the wait.
int WaitFor(int fd, short events, int timeout_ms) {
  const bool forever = timeout_ms < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, forever ? -1 : Remaining(deadline));
    if (n > 0) return p.revents ? p.revents : events;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

using AddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// getaddrinfo has no time-out of its own, so a name lookup runs on a helper thread that
// is abandoned at `deadline`. A numeric address is converted at once, without a thread.
AddressList Resolve(const std::string& host, uint16_t port, TcpSocket::Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) return AddressList(list, ::freeaddrinfo);
  hints.ai_flags = 0;
  auto found = CallWithDeadline<AddressList>(
      [host, service, hints] {
        addrinfo* names = nullptr;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &names) != 0) names = nullptr;
        return AddressList(names, ::freeaddrinfo);
      },
      deadline);
  return found ? std::move(*found) : AddressList(nullptr, ::freeaddrinfo);
}

bool ConnectOne(int fd, const addrinfo* ai, int timeout_ms) {
  int rc;
  do {
    rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno != EINPROGRESS) return false;
  if (WaitFor(fd, POLLOUT, timeout_ms) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_), reset_(other.reset_) {
  other.handle_ = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    reset_ = other.reset_;
    other.handle_ = -1;
  }
  return *this;
}

bool TcpSocket::IsOpen() const { return handle_ >= 0; }

void TcpSocket::Close() {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
}

void TcpSocket::Reset() {
  if (handle_ < 0) return;
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(Fd(handle_), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

bool TcpSocket::Connect(const std::string& host, uint16_t port, int connect_timeout_ms, int buffer_size,
                        Deadline deadline) {
  Close();
  reset_ = false;
  const auto lookup_deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(connect_timeout_ms));
  const AddressList list = Resolve(host, port, lookup_deadline);
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    const int timeout_ms = Bounded(connect_timeout_ms, deadline);
    if (timeout_ms <= 0) break;
    const int fd = NewSocket(ai->ai_family);
    if (fd < 0) continue;
    // Buffer sizes are set before connecting so that the window scale is negotiated for them.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    if (ConnectOne(fd, ai, timeout_ms)) {
      handle_ = fd;
      break;
    }
    ::close(fd);
  }
  return handle_ >= 0;
}

TcpSocket::Status TcpSocket::Send(const void* data, size_t size, int timeout_ms, size_t* sent) {
  *sent = 0;
  if (handle_ < 0) return Status::kError;
  if (size == 0) return Status::kOk;
  const int fd = Fd(handle_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    const ssize_t n = ::send(fd, data, size, kSendFlags);
    if (n > 0) {
      *sent = static_cast<size_t>(n);
      return Status::kOk;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Status::kError;
    const int ready = WaitFor(fd, POLLOUT, timeout_ms < 0 ? -1 : Remaining(deadline));
    if (ready < 0) return Status::kError;
    if (ready == 0) return Status::kTimeout;
  }
}

bool TcpSocket::SendAll(const void* data, size_t size, Deadline deadline) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    size_t sent = 0;
    if (Send(p, size, Bounded(-1, deadline), &sent) != Status::kOk) return false;
    p += sent;
    size -= sent;
  }
  return true;
}

TcpSocket::Status TcpSocket::Receive(void* buffer, size_t capacity, int timeout_ms, size_t* received) {
  *received = 0;
  if (handle_ < 0 || capacity == 0) return Status::kError;
  const int fd = Fd(handle_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    const int ready = WaitFor(fd, POLLIN, timeout_ms < 0 ? -1 : Remaining(deadline));
    if (ready < 0) return Status::kError;
    if (ready == 0) return Status::kTimeout;
    const ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n > 0) {
      *received = static_cast<size_t>(n);
      return Status::kOk;
    }
    if (n == 0) {
      reset_ = false;
      return Status::kClosed;
    }
    if (errno == ECONNRESET) {
      reset_ = true;
      return Status::kClosed;
    }
    // A wake-up without data (spurious readiness) waits again for the time that is left.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Status::kError;
  }
}

TcpListener::~TcpListener() { Close(); }

void TcpListener::Close() {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
  port_ = 0;
}

bool TcpListener::Listen(const std::string& address, uint16_t port) {
  Close();
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    addr_len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    addr_len = sizeof *v6;
  } else {
    return false;
  }
  const int fd = NewSocket(family);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    ::close(fd);
    return false;
  }
  port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  handle_ = fd;
  return true;
}

TcpSocket::Status TcpListener::Accept(TcpSocket* client, int timeout_ms) {
  if (handle_ < 0) return TcpSocket::Status::kError;
  const int ready = WaitFor(Fd(handle_), POLLIN, timeout_ms);
  if (ready < 0) return TcpSocket::Status::kError;
  if (ready == 0) return TcpSocket::Status::kTimeout;
  const int fd = ::accept(Fd(handle_), nullptr, nullptr);
  if (fd < 0) {
    // The connection may have gone again between the wake-up and accept().
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
      return TcpSocket::Status::kTimeout;
    return TcpSocket::Status::kError;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (!SetNonBlocking(fd)) {
    ::close(fd);
    return TcpSocket::Status::kError;
  }
  *client = TcpSocket(fd);
  return TcpSocket::Status::kOk;
}

}  // namespace tolvik
