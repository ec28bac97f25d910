// TcpSocket (declared in platform/socket.h): the waits, deadlines and address loop, the
// same on every OS, over the primitives of platform/socket.h.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/bounded_call.h"
#include "platform/socket.h"

namespace tolvik {

namespace {

using Clock = std::chrono::steady_clock;
using AddressList = std::vector<os::SocketAddress>;

// getaddrinfo has no time-out of its own, so a name lookup runs on a helper thread that
// is abandoned at `deadline`. A numeric address is converted at once, without a thread.
AddressList Resolve(const std::string& host, uint16_t port, TcpSocket::Deadline deadline) {
  AddressList numeric = os::ResolveTcp(host, port, /*numeric_only=*/true);
  if (!numeric.empty()) return numeric;
  auto found = CallWithDeadline<AddressList>([host, port] { return os::ResolveTcp(host, port, false); }, deadline);
  return found ? std::move(*found) : AddressList();
}

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_), reset_(other.reset_) {
  other.handle_ = os::kNoSocket;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    reset_ = other.reset_;
    other.handle_ = os::kNoSocket;
  }
  return *this;
}

bool TcpSocket::IsOpen() const { return handle_ != os::kNoSocket; }

void TcpSocket::Close() {
  if (IsOpen()) os::CloseSocket(handle_);
  handle_ = os::kNoSocket;
}

void TcpSocket::Reset() {
  if (!IsOpen()) return;
  os::ResetSocket(handle_);
  handle_ = os::kNoSocket;
}

bool TcpSocket::Connect(const std::string& host, uint16_t port, int connect_timeout_ms, int buffer_size,
                        Deadline deadline) {
  Close();
  reset_ = false;
  if (!os::SocketsReady()) return false;
  const auto lookup_deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(connect_timeout_ms));
  for (const os::SocketAddress& address : Resolve(host, port, lookup_deadline)) {
    const int timeout_ms = Bounded(connect_timeout_ms, deadline);
    if (timeout_ms <= 0) break;
    handle_ = os::ConnectTcp(address, buffer_size, timeout_ms);
    if (IsOpen()) break;
  }
  return IsOpen();
}

TcpSocket::Status TcpSocket::Send(const void* data, size_t size, int timeout_ms, size_t* sent) {
  *sent = 0;
  if (!IsOpen()) return Status::kError;
  if (size == 0) return Status::kOk;
  const auto end = Within(timeout_ms);
  for (;;) {
    const os::SocketIo io = os::SendSome(handle_, data, size, sent);
    if (io == os::SocketIo::kDone) return Status::kOk;
    if (io != os::SocketIo::kAgain) return Status::kError;
    const int ready = os::WaitSocket(handle_, os::SocketWait::kWrite, Bounded(-1, end));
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
  if (!IsOpen() || capacity == 0) return Status::kError;
  const auto end = Within(timeout_ms);
  for (;;) {
    // The socket does not block: what has arrived is taken at once, and only an empty
    // socket is waited for (during a download, data is nearly always there already).
    const os::SocketIo io = os::ReceiveSome(handle_, buffer, capacity, received);
    if (io == os::SocketIo::kDone) return Status::kOk;
    if (io == os::SocketIo::kClosed || io == os::SocketIo::kReset) {
      reset_ = io == os::SocketIo::kReset;
      return Status::kClosed;
    }
    if (io != os::SocketIo::kAgain) return Status::kError;
    // Nothing yet, or a wake-up without data: wait for the time that is left.
    const int ready = os::WaitSocket(handle_, os::SocketWait::kRead, Bounded(-1, end));
    if (ready < 0) return Status::kError;
    if (ready == 0) return Status::kTimeout;
  }
}

}  // namespace tolvik
