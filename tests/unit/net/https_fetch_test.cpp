// Retrievals from https servers: the exchange inside a verified TLS session, and every way
// a server can fail to earn trust or end the session early. The same cases run on the
// Linux build (servers in this process) and on the Windows build under Wine (servers of
// the Linux tool tls_scenario_server, named by TOLVIK_TLS_SCENARIOS).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/http_fetch.h"
#include "platform/socket.h"
#include "trust/crypto.h"
#include "support/loopback_server.h"
#include "support/tls_scenarios.h"

namespace tolvik {
namespace {

namespace fs = std::filesystem;
using test::TlsScenarios;

// The servers started in this process, stopped when the last test has run.
std::unique_ptr<test::TlsScenarioServers>& LocalServers() {
  static std::unique_ptr<test::TlsScenarioServers> servers;
  return servers;
}
class StopLocalServers : public ::testing::Environment {
 public:
  void TearDown() override { LocalServers().reset(); }
};
[[maybe_unused]] ::testing::Environment* const kStopLocalServers =
    ::testing::AddGlobalTestEnvironment(new StopLocalServers);

// The scenarios of this run, started or read once; nullptr when there are none.
const TlsScenarios* Scenarios() {
  static TlsScenarios read;
  static const TlsScenarios* scenarios = []() -> const TlsScenarios* {
    if (const char* file = std::getenv("TOLVIK_TLS_SCENARIOS")) {
      std::ifstream in(file, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!test::ParseTlsScenarios(text, &read)) {
        ADD_FAILURE() << "TOLVIK_TLS_SCENARIOS names no valid description: " << file;
        return nullptr;
      }
      return &read;
    }
    LocalServers() = test::StartTlsScenarioServers();
    return LocalServers() ? &LocalServers()->Description() : nullptr;
  }();
  return scenarios;
}

#define REQUIRE_SCENARIOS()                                                                             \
  if (!Scenarios())                                                                                     \
  GTEST_SKIP() << "no HTTPS test servers on this build without TOLVIK_TLS_SCENARIOS (the Wine test " \
                  "tests/e2e/test_windows_https.sh provides them)"

std::string Authority(const std::string& host, const std::string& scenario) {
  return host + ":" + std::to_string(Scenarios()->ports.at(scenario));
}

HttpOptions WithAnchors(const std::string& anchors, int read_timeout_ms = 10000) {
  HttpOptions options;
  options.read_timeout_ms = read_timeout_ms;
  options.connect_timeout_ms = 5000;
  options.tls_trust_anchors = anchors;
  return options;
}

std::string ExpectedHead(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.0\r\nHost: " + host +
         "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n";
}

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("tolvik-https-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

// What happens inside one session, in words, for failure messages: where the exchange
// stopped and the TLS layer's reason.
std::string Diagnose(const std::string& host, const std::string& scenario, const std::string& anchors) {
  TcpSocket socket;
  if (!socket.Connect(host, Scenarios()->ports.at(scenario), 5000, 65536)) return "no connection";
  const auto tls = trust::SystemCrypto().NewTlsSession(socket);
  if (!tls->Handshake(host, anchors, 10000)) return "handshake refused: " + tls->Error();
  const std::string head = ExpectedHead("/", host);
  if (!tls->SendAll(head.data(), head.size(), 10000)) return "send failed: " + tls->Error();
  size_t total = 0;
  for (;;) {
    char buffer[4096];
    size_t n = 0;
    const trust::TlsSession::Status status = tls->Receive(buffer, sizeof buffer, 10000, &n);
    if (status != trust::TlsSession::Status::kOk)
      return "received " + std::to_string(total) + " bytes, then status " + std::to_string(int(status)) + ": " +
             tls->Error();
    total += n;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The request head goes inside the session byte for byte as over plain http; the server
// echoes it after the server name it saw (SNI: a name is sent, an address never is).
TEST(HttpsFetch, RunsTheSameExchangeInsideTheSession) {
  REQUIRE_SCENARIOS();
  struct Case {
    std::string host;
    std::string scenario;
    std::string sni;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "good", "(none)"},
      {"localhost", "good", "localhost"},
      {"127.0.0.1", "length", "(none)"},  // framed by length: no close_notify needed
  };
  for (const Case& c : cases) {
    const std::string authority = Authority(c.host, c.scenario);
    SCOPED_TRACE(c.scenario + " via " + authority);
    TMemoryStream stream;
    ASSERT_TRUE(FetchToStream("https://" + authority + "/app/update.ini", stream, WithAnchors(Scenarios()->anchors)))
        << Diagnose(c.host, c.scenario, Scenarios()->anchors);
    EXPECT_EQ(stream.Data(), "SNI: " + c.sni + "\r\n" + ExpectedHead("/app/update.ini", authority));
  }

  // FetchToFile on a thread of its own, as the download worker runs it.
  TempFolder folder;
  const std::string target = folder.File("tolvik.po");
  const std::string authority = Authority("127.0.0.1", "good");
  bool stored = false;
  std::thread worker([&] { stored = FetchToFile("https://" + authority + "/app/tolvik.po", target,
                                                WithAnchors(Scenarios()->anchors)); });
  worker.join();
  ASSERT_TRUE(stored);
  EXPECT_EQ(ReadFile(target), "SNI: (none)\r\n" + ExpectedHead("/app/tolvik.po", authority));
}

// Every row is a failed retrieval by the rules of a network failure: false, the stream
// untouched, the file and its folder exactly as before.
TEST(HttpsFetch, RejectionTable) {
  REQUIRE_SCENARIOS();
  const std::string anchors = Scenarios()->anchors;
  struct Case {
    const char* why;
    std::string scenario;
    std::string host;
    std::string anchors;
    bool handshake_fails;  // false: the session starts and ends badly later
  };
  const std::vector<Case> cases = {
      {"certificate from a root nobody trusts", "untrusted", "127.0.0.1", anchors, true},
      {"the system's roots alone do not know the throw-away root", "good", "127.0.0.1", "", true},
      {"trust anchors file that does not exist", "good", "127.0.0.1", "no-such-anchors.pem", true},
      {"wrong host name", "wrong-host", "localhost", anchors, true},
      {"address not in the certificate", "wrong-host", "127.0.0.1", anchors, true},
      {"expired certificate", "expired", "127.0.0.1", anchors, true},
      {"host name only in the subject's CN, no subjectAltName", "cn-only", "localhost", anchors, true},
      {"server offers only TLS 1.0 and 1.1", "legacy", "127.0.0.1", anchors, true},
      {"plain HTTP on the TLS port", "plain", "127.0.0.1", anchors, true},
      {"end of the connection without close_notify, mid-body", "truncated", "127.0.0.1", anchors, false},
      {"reset inside the session, mid-body", "reset", "127.0.0.1", anchors, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto start = std::chrono::steady_clock::now();
    const std::string authority = Authority(c.host, c.scenario);
    const std::string url = "https://" + authority + "/app/update.ini";
    const HttpOptions options = WithAnchors(c.anchors);

    TMemoryStream stream;
    stream.Write("old", 3);
    EXPECT_FALSE(FetchToStream(url, stream, options));
    EXPECT_EQ(stream.Data(), "old");

    TempFolder folder;
    const std::string target = folder.File("tolvik.po");
    { std::ofstream(target, std::ios::binary) << "old catalogue"; }
    EXPECT_FALSE(FetchToFile(url, target, options));
    EXPECT_EQ(ReadFile(target), "old catalogue");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"tolvik.po"});

    // Where the session breaks: at the handshake, or only after it. (The servers take one
    // connection at a time: this one ends before the next begins.)
    {
      TcpSocket socket;
      ASSERT_TRUE(socket.Connect(c.host, Scenarios()->ports.at(c.scenario), 5000, 65536));
      const auto tls = trust::SystemCrypto().NewTlsSession(socket);
      const bool started = tls->Handshake(c.host, c.anchors, 10000);
      EXPECT_EQ(started, !c.handshake_fails) << tls->Error();
    }
    const std::string diagnosis = Diagnose(c.host, c.scenario, c.anchors);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("    [%s] %s (row: %lld ms)\n", c.why, diagnosis.c_str(), static_cast<long long>(ms.count()));
  }
}

// The control of the plain row: the same server answers plain http, so only TLS
// refused it above.
TEST(HttpsFetch, PlainServerAnswersPlainHttp) {
  REQUIRE_SCENARIOS();
  TMemoryStream stream;
  ASSERT_TRUE(FetchToStream("http://" + Authority("127.0.0.1", "plain") + "/app/update.ini", stream, WithAnchors("")));
  EXPECT_EQ(stream.Data(), "plain");
}

// A server that accepts and never speaks: the handshake's waits count against the read
// time-out, and a deadline bounds the whole handshake.
TEST(HttpsFetch, HandshakeWaitsAreBounded) {
  test::LoopbackServer silent;  // waits for a request head that a ClientHello never completes
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  TMemoryStream stream;
  EXPECT_FALSE(FetchToStream("https://127.0.0.1:" + std::to_string(silent.Port()) + "/app/update.ini", stream,
                             WithAnchors("", 300)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(stream.Size(), 0u);

  TcpSocket socket;
  ASSERT_TRUE(socket.Connect("127.0.0.1", silent.Port(), 5000, 65536));
  const auto tls = trust::SystemCrypto().NewTlsSession(socket);
  const auto begin = Clock::now();
  EXPECT_FALSE(tls->Handshake("127.0.0.1", "", 60000, begin + std::chrono::milliseconds(300)));
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10));
}

// A server that sends one part of the session one byte every 200 ms, each byte well
// within any single wait: the start-up check's budget still ends the exchange, and a
// download's read time-out bounds the whole record, not each of its bytes.
TEST(HttpsFetch, TricklingServerCannotStretchTheWaits) {
  REQUIRE_SCENARIOS();
  using Clock = std::chrono::steady_clock;
  struct Case {
    std::string scenario;
    bool budget;            // a 1 s budget (the start-up check); else a 1 s read time-out (a download)
    const char* failure;    // how the exchange ends; "": at the handshake or waiting for the head
  };
  const char* kAtTheHandshake = "cannot connect or no verified TLS session";
  const char* kWaitingForTheHead = "no response head: timed out waiting for data";
  // The ticket follows the handshake under TLS 1.3, and is part of it under TLS 1.2 (the
  // Windows build under Wine): the exchange ends at either point.
  const std::vector<Case> cases = {
      {"trickle-handshake", true, kAtTheHandshake},   {"trickle-response", true, kWaitingForTheHead},
      {"trickle-ticket", true, ""},                   {"trickle-handshake", false, kAtTheHandshake},
      {"trickle-response", false, kWaitingForTheHead}, {"trickle-ticket", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario + (c.budget ? " with a 1 s budget" : " with a 1 s read time-out"));
    HttpOptions options = WithAnchors(Scenarios()->anchors, c.budget ? 90000 : 1000);
    HttpExchange exchange;
    options.observer = [&](const HttpExchange& x) { exchange = x; };
    // The server takes one connection at a time: let it notice that the last row's client left.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = Clock::now();
    if (c.budget) options.deadline = start + std::chrono::seconds(1);
    TMemoryStream stream;
    EXPECT_FALSE(FetchToStream("https://" + Authority("127.0.0.1", c.scenario) + "/app/update.ini", stream, options));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("    [%s, %s] failed after %lld ms: %s\n", c.scenario.c_str(),
                c.budget ? "1 s budget" : "1 s read time-out", static_cast<long long>(ms), exchange.failure.c_str());
    if (*c.failure) EXPECT_EQ(exchange.failure, c.failure);
    else EXPECT_TRUE(exchange.failure == kAtTheHandshake || exchange.failure == kWaitingForTheHead) << exchange.failure;
    EXPECT_EQ(stream.Size(), 0u);
    // It really waited (a server that failed at once would end sooner), and no longer
    // than the budget, or the connection's set-up and one read time-out, with a margin for
    // a loaded machine (or a sanitizer).
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, c.budget ? 1600 : 2500);
  }
}

}  // namespace
}  // namespace tolvik
