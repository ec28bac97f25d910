// A scriptable HTTP server on 127.0.0.1 for tests. It listens on a free port, accepts
// connections on its own thread, serves each connection on a thread of its own, records
// every request head it receives and answers from a script of actions, so that it can
// misbehave on purpose (stall, cut the connection, reset it, lie about lengths).
//
// Every public method may be called from any thread. Construction throws
// std::runtime_error when no port can be opened; nothing else throws but bad_alloc.
// The destructor stops every connection at once (sleeps and waits are interrupted)
// and joins all threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/tcp_listener.h"

namespace tolvik::test {

// One step of the server's answer on a connection.
struct ServerAction {
  enum class Kind {
    kSend,           // send `bytes`
    kSleep,          // wait `ms` milliseconds
    kClose,          // orderly close (FIN); ends the script
    kReset,          // abortive close (RST, SO_LINGER 0); ends the script
    kHoldOpen,       // read and discard until the client closes; ends the script
  };
  Kind kind = Kind::kClose;
  std::string bytes;
  int ms = 0;

  static ServerAction Send(std::string bytes) { return {Kind::kSend, std::move(bytes), 0}; }
  static ServerAction Sleep(int ms) { return {Kind::kSleep, {}, ms}; }
  static ServerAction Close() { return {Kind::kClose, {}, 0}; }
  static ServerAction Reset() { return {Kind::kReset, {}, 0}; }
  static ServerAction HoldOpen() { return {Kind::kHoldOpen, {}, 0}; }
};

// The answer to one request. A script that ends without kClose, kReset or kHoldOpen
// ends with an orderly close.
using ServerScript = std::vector<ServerAction>;

// Answers a request, given its request target ("/app/update.ini").
using ServerHandler = std::function<ServerScript(const std::string& target)>;

// One request as received.
struct ReceivedRequest {
  std::string head;    // raw bytes up to and including the empty line
  std::string method;  // first word of the request line
  std::string target;  // second word of the request line
};

class LoopbackServer {
 public:
  // Serves the route table first, then `handler` for other targets; "404 Not Found"
  // when neither answers.
  explicit LoopbackServer(ServerHandler handler = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>", the base URL to fetch from.
  std::string BaseUrl() const;
  // BaseUrl() + path.
  std::string Url(const std::string& path) const;

  // Answers `path` with `status` and `body` (with a Content-Length), then closes.
  void Serve(const std::string& path, std::string body, int status = 200);
  // Answers `path` with `script`.
  void Route(const std::string& path, ServerScript script);
  // Replaces the handler for targets outside the route table.
  void SetHandler(ServerHandler handler);

  // Every request head received, in the order of arrival.
  std::vector<ReceivedRequest> Requests() const;
  size_t RequestCount() const;
  // Connections accepted so far, also those that never sent a complete head.
  size_t ConnectionCount() const;
  // Waits until at least `count` requests arrived; false after `timeout_ms`.
  bool WaitForRequests(size_t count, int timeout_ms) const;
  // Waits until every accepted connection has been closed by the server (its script
  // ended); false after `timeout_ms`. After kHoldOpen this means the client closed.
  bool WaitForIdle(int timeout_ms) const;

  // A complete response: status line, Content-Length, optional extra header lines
  // (each ended by CR LF), the empty line and the body.
  static std::string Response(int status, std::string_view body, std::string_view extra_headers = {});

 private:
  struct Connection {
    std::thread thread;
    bool finished = false;  // guarded by mutex_
  };

  void AcceptLoop();
  void ServeConnection(TcpSocket socket, Connection* self);
  bool ReadHead(TcpSocket& socket, std::string* head);
  void RunScript(TcpSocket& socket, const ServerScript& script);
  bool SendAll(TcpSocket& socket, const std::string& bytes);
  void HoldOpen(TcpSocket& socket);
  // Sleeps `ms` milliseconds; false when the server stops meanwhile.
  bool SleepFor(int ms);
  bool Stopping() const;
  ServerScript Answer(const std::string& target);
  void ReapFinished();

  TcpListener listener_;
  uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, ServerScript> routes_;
  ServerHandler handler_;
  std::vector<ReceivedRequest> requests_;
  size_t connections_ = 0;
  std::list<Connection> live_;  // connection threads not yet joined

  std::thread acceptor_;
};

}  // namespace tolvik::test
