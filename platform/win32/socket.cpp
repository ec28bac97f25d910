#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>

#include "base/bounded_call.h"
#include "platform/socket.h"

namespace tolvik {

namespace {

using Clock = std::chrono::steady_clock;

// Winsock must be started once per process before any other call. A function-local
// static makes the first use thread-safe; it is never cleaned up, the process end does it.
bool WinsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

SOCKET Sock(intptr_t handle) { return static_cast<SOCKET>(handle); }
constexpr intptr_t kInvalid = -1;
static_assert(static_cast<intptr_t>(INVALID_SOCKET) == kInvalid);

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

enum class Wait { kRead, kWrite };

// Waits at most `timeout_ms` (without limit when negative) until `s` is readable or
// writable. Returns 1 when ready (a failed connect counts as ready: the caller asks
// SO_ERROR), 0 on time-out, -1 on failure. select() rather than WSAPoll, whose reports of
// failed connects are unreliable on older systems.
int WaitFor(SOCKET s, Wait what, int timeout_ms) {
  fd_set main_set;
  fd_set except_set;
  FD_ZERO(&main_set);
  FD_ZERO(&except_set);
  FD_SET(s, &main_set);
  FD_SET(s, &except_set);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int n = ::select(0, what == Wait::kRead ? &main_set : nullptr, what == Wait::kWrite ? &main_set : nullptr,
                         &except_set, timeout_ms < 0 ? nullptr : &tv);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

void FreeAddresses(addrinfo* list) { ::freeaddrinfo(list); }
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
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) return AddressList(list, FreeAddresses);
  hints.ai_flags = 0;
  auto found = CallWithDeadline<AddressList>(
      [host, service, hints] {
        addrinfo* names = nullptr;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &names) != 0) names = nullptr;
        return AddressList(names, FreeAddresses);
      },
      deadline);
  return found ? std::move(*found) : AddressList(nullptr, FreeAddresses);
}

bool ConnectOne(SOCKET s, const addrinfo* ai, int timeout_ms) {
  if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  if (WaitFor(s, Wait::kWrite, timeout_ms) <= 0) return false;
  int err = 0;
  int len = sizeof err;
  return ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
}

int Clamp(size_t size) { return size > size_t(INT_MAX) ? INT_MAX : static_cast<int>(size); }

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_), reset_(other.reset_) {
  other.handle_ = kInvalid;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    reset_ = other.reset_;
    other.handle_ = kInvalid;
  }
  return *this;
}

bool TcpSocket::IsOpen() const { return handle_ != kInvalid; }

void TcpSocket::Close() {
  if (handle_ != kInvalid) ::closesocket(Sock(handle_));
  handle_ = kInvalid;
}

void TcpSocket::Reset() {
  if (handle_ == kInvalid) return;
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(Sock(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  Close();
}

bool TcpSocket::Connect(const std::string& host, uint16_t port, int connect_timeout_ms, int buffer_size,
                        Deadline deadline) {
  Close();
  reset_ = false;
  if (!WinsockReady()) return false;
  const auto lookup_deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(connect_timeout_ms));
  const AddressList list = Resolve(host, port, lookup_deadline);
  for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    const int timeout_ms = Bounded(connect_timeout_ms, deadline);
    if (timeout_ms <= 0) break;
    const SOCKET s = NewSocket(ai->ai_family);
    if (s == INVALID_SOCKET) continue;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer_size), sizeof buffer_size);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer_size), sizeof buffer_size);
    if (ConnectOne(s, ai, timeout_ms)) {
      handle_ = static_cast<intptr_t>(s);
      break;
    }
    ::closesocket(s);
  }
  return handle_ != kInvalid;
}

TcpSocket::Status TcpSocket::Send(const void* data, size_t size, int timeout_ms, size_t* sent) {
  *sent = 0;
  if (handle_ == kInvalid) return Status::kError;
  if (size == 0) return Status::kOk;
  const SOCKET s = Sock(handle_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    const int n = ::send(s, static_cast<const char*>(data), Clamp(size), 0);
    if (n > 0) {
      *sent = static_cast<size_t>(n);
      return Status::kOk;
    }
    if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK) return Status::kError;
    const int ready = WaitFor(s, Wait::kWrite, timeout_ms < 0 ? -1 : Remaining(deadline));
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
  if (handle_ == kInvalid || capacity == 0) return Status::kError;
  const SOCKET s = Sock(handle_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    const int ready = WaitFor(s, Wait::kRead, timeout_ms < 0 ? -1 : Remaining(deadline));
    if (ready < 0) return Status::kError;
    if (ready == 0) return Status::kTimeout;
    const int n = ::recv(s, static_cast<char*>(buffer), Clamp(capacity), 0);
    if (n > 0) {
      *received = static_cast<size_t>(n);
      return Status::kOk;
    }
    if (n == 0) {
      // Windows reports a reset through recv(), but Wine's Winsock hands out the
      // buffered data and then an end of stream; the reset shows only as POLLERR.
      WSAPOLLFD state{s, POLLRDNORM, 0};
      reset_ = ::WSAPoll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0;
      return Status::kClosed;
    }
    const int err = ::WSAGetLastError();
    if (err == WSAECONNRESET) {
      reset_ = true;
      return Status::kClosed;
    }
    // A wake-up without data (spurious readiness) waits again for the time that is left.
    if (err != WSAEWOULDBLOCK && err != WSAEINTR) return Status::kError;
  }
}

TcpListener::~TcpListener() { Close(); }

void TcpListener::Close() {
  if (handle_ != kInvalid) ::closesocket(Sock(handle_));
  handle_ = kInvalid;
  port_ = 0;
}

bool TcpListener::Listen(const std::string& address, uint16_t port) {
  Close();
  if (!WinsockReady()) return false;
  sockaddr_storage addr{};
  int addr_len = 0;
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
  const SOCKET s = NewSocket(family);
  if (s == INVALID_SOCKET) return false;
  // Nobody else may bind the same port while the listener lives.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || ::listen(s, SOMAXCONN) != 0) {
    ::closesocket(s);
    return false;
  }
  sockaddr_storage bound{};
  int bound_len = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    ::closesocket(s);
    return false;
  }
  port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  handle_ = static_cast<intptr_t>(s);
  return true;
}

TcpSocket::Status TcpListener::Accept(TcpSocket* client, int timeout_ms) {
  if (handle_ == kInvalid) return TcpSocket::Status::kError;
  const SOCKET listener = Sock(handle_);
  const int ready = WaitFor(listener, Wait::kRead, timeout_ms);
  if (ready < 0) return TcpSocket::Status::kError;
  if (ready == 0) return TcpSocket::Status::kTimeout;
  const SOCKET s = ::accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    // The connection may have gone again between the wake-up and accept().
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAEINTR) return TcpSocket::Status::kTimeout;
    return TcpSocket::Status::kError;
  }
  if (!SetNonBlocking(s)) {
    ::closesocket(s);
    return TcpSocket::Status::kError;
  }
  *client = TcpSocket(static_cast<intptr_t>(s));
  return TcpSocket::Status::kOk;
}

}  // namespace tolvik
