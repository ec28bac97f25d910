/*
 * Runs a scriptable HTTP test server on 127.0.0.1. The constructor listens on a free port and
 * starts an acceptor thread, and the acceptor gives each accepted socket a thread of its own. Each
 * connection thread reads one request head, records it, takes a script from the route table, the
 * handler or a fixed 404 answer, and runs that script's actions on the socket. One mutex guards
 * all shared state: the stop flag, routes, handler, recorded requests and the list of live
 * connections. One condition variable is notified on every change, so test waits, script sleeps
 * and the destructor all wake on the same signal. Every blocking socket call waits only one slice
 * and then rechecks the stop flag, which lets the destructor set it and join every thread.
 */
#include "support/loopback_server.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace tolvik::test {

namespace {

// Every blocking wait of the server is cut into slices this long, so that the
// destructor is noticed quickly whatever a script is doing.
constexpr int kSliceMs = 50;
// A request head longer than this is not a request of ours; the connection is dropped.
constexpr size_t kMaxRequestHead = 1024 * 1024;

// Only the listed codes get their usual phrase. Any other status gets the generic word, so the
// line stays well formed, e.g. "HTTP/1.0 418 Status".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Length of the head in `data` up to and including its empty line; 0 while incomplete.
size_t HeadLength(const std::string& data) {
  const size_t crlf = data.find("\r\n\r\n");
  const size_t lf = data.find("\n\n");
  size_t end = std::string::npos;
  if (crlf != std::string::npos) end = crlf + 4;
  // The earlier terminator wins. For "GET / HTTP/1.0\n\nX", crlf is npos and lf is 14, so end is
  // 16. For "A\r\n\r\n", lf is npos and end is 1 + 4 = 5.
  if (lf != std::string::npos && lf + 2 < end) end = lf + 2;
  return end == std::string::npos ? 0 : end;
}

}  // namespace

LoopbackServer::LoopbackServer(ServerHandler handler) : handler_(std::move(handler)) {
  // Port 0 asks the system for any free port, which is then read back from the listener.
  if (!listener_.Listen("127.0.0.1", 0)) throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  port_ = listener_.Port();
  // Started last, once port_ and handler_ are set, because AcceptLoop may run before the
  // constructor returns.
  acceptor_ = std::thread(&LoopbackServer::AcceptLoop, this);
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a waiter testing its predicate under the lock cannot miss the
    // change between its test and its wait.
    stopping_ = true;
  }
  changed_.notify_all();
  // The acceptor must end first, because it both reaps and appends to live_.
  acceptor_.join();
  // The acceptor has ended, so nobody adds to live_ any more; connection threads still
  // take the mutex to report their end, so join them without holding it.
  std::list<Connection> remaining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remaining.swap(live_);
  }
  // Each thread ends within about one slice, because every socket loop and SleepFor check
  // stopping_.
  for (Connection& c : remaining) c.thread.join();
  // The listener is closed only after every connection thread has ended.
  listener_.Close();
}

std::string LoopbackServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::Url(const std::string& path) const { return BaseUrl() + path; }

std::string LoopbackServer::Response(int status, std::string_view body, std::string_view extra_headers) {
  // Response(200, "hi") gives "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi".
  std::string out = "HTTP/1.0 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

void LoopbackServer::Serve(const std::string& path, std::string body, int status) {
  Route(path, {ServerAction::Send(Response(status, body)), ServerAction::Close()});
}

void LoopbackServer::Route(const std::string& path, ServerScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later call for the same path replaces the earlier script. The lock is needed because
  // connection threads read routes_ in Answer.
  routes_[path] = std::move(script);
}

void LoopbackServer::SetHandler(ServerHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<ReceivedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can read it without holding the lock.
  return requests_;
}

size_t LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

size_t LoopbackServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool LoopbackServer::WaitForRequests(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The result is the predicate's value, so a timeout still returns true if enough requests
  // arrived in time.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return requests_.size() >= count; });
}

bool LoopbackServer::WaitForIdle(int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Connections already reaped are gone from live_, and finished ones are not yet reaped, so both
  // count as idle. With no connections the result is true at once.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const Connection& c : live_)
      if (!c.finished) return false;
    return true;
  });
}

bool LoopbackServer::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool LoopbackServer::SleepFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns true only when stopping_ became true. It is negated, so true means the full
  // sleep elapsed.
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

void LoopbackServer::ReapFinished() {
  std::list<Connection> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = live_.begin(); it != live_.end();) {
      auto next = std::next(it);
      // Splicing moves the node, thread included, without copying. next is taken first because the
      // moved iterator now belongs to done.
      if (it->finished) done.splice(done.end(), live_, it);
      it = next;
    }
  }
  // Joined outside the lock: a finishing thread may still be running its last notify_all after
  // releasing the mutex.
  for (Connection& c : done) c.thread.join();
}

void LoopbackServer::AcceptLoop() {
  while (!Stopping()) {
    // Reaping on every pass keeps live_ from growing over a long test.
    ReapFinished();
    TcpSocket socket;
    const TcpSocket::Status status = listener_.Accept(&socket, kSliceMs);
    if (status == TcpSocket::Status::kTimeout) continue;
    if (status != TcpSocket::Status::kOk) {
      // A failing listener should not spin; try again after a slice.
      SleepFor(kSliceMs);
      continue;
    }
    // The lock is held while the thread starts, so the new thread cannot touch its Connection
    // before it is in live_. List nodes never move, so the pointer stays valid until the node is
    // reaped, which happens only after finished is set.
    std::lock_guard<std::mutex> lock(mutex_);
    ++connections_;
    live_.emplace_back();
    Connection* connection = &live_.back();
    connection->thread = std::thread(&LoopbackServer::ServeConnection, this, std::move(socket), connection);
  }
}

void LoopbackServer::ServeConnection(TcpSocket socket, Connection* self) {
  try {
    std::string head;
    if (ReadHead(socket, &head)) {
      ReceivedRequest request;
      request.head = head;
      // The request line ends at the first CR or LF. "GET /a HTTP/1.0" gives method "GET" and
      // target "/a". A line without a space leaves the target empty.
      const std::string line = head.substr(0, head.find_first_of("\r\n"));
      const size_t first = line.find(' ');
      request.method = line.substr(0, first);
      if (first != std::string::npos) {
        const size_t second = line.find(' ', first + 1);
        request.target = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
      }
      // Copied because request is moved into requests_ below.
      const std::string target = request.target;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(request));
      }
      changed_.notify_all();
      // The request is recorded before its answer is chosen, so WaitForRequests can return before
      // any byte of the reply is sent.
      RunScript(socket, Answer(target));
    }
  } catch (...) {
    // A failing handler only ends its own connection.
  }
  // Reached on every path, including a failed read, an early script return and a caught exception.
  socket.Close();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // finished is set only after the close, so WaitForIdle never reports a connection whose socket
    // is still open.
    self->finished = true;
  }
  changed_.notify_all();
}

ServerScript LoopbackServer::Answer(const std::string& target) {
  // The handler is copied under the lock and called outside it. A slow handler then does not block
  // other threads, and a handler that calls Route or SetHandler does not deadlock on the
  // non-recursive mutex.
  ServerHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto route = routes_.find(target);
    if (route != routes_.end()) return route->second;
    handler = handler_;
  }
  // An empty std::function falls through to the 404 answer.
  if (handler) return handler(target);
  return {ServerAction::Send(Response(404, "Not Found")), ServerAction::Close()};
}

bool LoopbackServer::ReadHead(TcpSocket& socket, std::string* head) {
  std::string data;
  char buffer[4096];
  while (!Stopping()) {
    size_t received = 0;
    const TcpSocket::Status status = socket.Receive(buffer, sizeof buffer, kSliceMs, &received);
    if (status == TcpSocket::Status::kTimeout) continue;
    if (status != TcpSocket::Status::kOk) return false;
    data.append(buffer, received);
    // Bytes received after the empty line are dropped. Only the head is recorded.
    if (const size_t length = HeadLength(data)) {
      *head = data.substr(0, length);
      return true;
    }
    // Checked only while the head is incomplete, so the buffer cannot grow without bound.
    if (data.size() > kMaxRequestHead) return false;
  }
  return false;
}

bool LoopbackServer::SendAll(TcpSocket& socket, const std::string& bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    if (Stopping()) return false;
    size_t sent = 0;
    const TcpSocket::Status status = socket.Send(bytes.data() + offset, bytes.size() - offset, kSliceMs, &sent);
    if (status == TcpSocket::Status::kTimeout) continue;
    if (status != TcpSocket::Status::kOk) return false;
    // A partial send advances the offset, and the rest goes out on the next pass.
    offset += sent;
  }
  return true;
}

void LoopbackServer::HoldOpen(TcpSocket& socket) {
  char buffer[4096];
  while (!Stopping()) {
    size_t received = 0;
    const TcpSocket::Status status = socket.Receive(buffer, sizeof buffer, kSliceMs, &received);
    // A timeout and received data both loop again. The data is discarded.
    if (status == TcpSocket::Status::kClosed || status == TcpSocket::Status::kError) return;
  }
}

void LoopbackServer::RunScript(TcpSocket& socket, const ServerScript& script) {
  // A script that runs out without a terminal action leaves the loop, and ServeConnection then
  // closes the socket.
  for (const ServerAction& action : script) {
    switch (action.kind) {
      case ServerAction::Kind::kSend:
        if (!SendAll(socket, action.bytes)) return;
        break;
      case ServerAction::Kind::kSleep:
        if (!SleepFor(action.ms)) return;
        break;
      case ServerAction::Kind::kClose:
        socket.Close();
        return;
      case ServerAction::Kind::kReset:
        socket.Reset();
        return;
      case ServerAction::Kind::kHoldOpen:
        HoldOpen(socket);
        return;
    }
  }
}

}  // namespace tolvik::test
