// HTTPS servers that behave well or badly on purpose, for the tests of the TLS client.
// One port per scenario on 127.0.0.1. Their certificates come from a throw-away CA made
// at test time; `anchors` is that CA's root, to be given as the TLS trust anchors.
//
// On Linux the servers run in the test process (OpenSSL). The Windows build cannot run
// them itself: there the tests read the description that the Linux tool
// tls_scenario_server wrote, from the file named by TOLVIK_TLS_SCENARIOS.
// Main thread only; failures to start throw std::runtime_error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tolvik::test {

struct TlsScenarios {
  std::string anchors;                      // PEM file: the root of every certificate below but "untrusted"
  std::map<std::string, uint16_t> ports;    // scenario name -> port on 127.0.0.1
};

// The scenarios, by name:
//   good        SAN DNS:localhost, IP:127.0.0.1; answers 200 with the body
//               "SNI: <server name or (none)>\r\n" + the request head, framed by the end of
//               the stream, then close_notify and close.
//   length      like good, framed by Content-Length, then a close without close_notify.
//   untrusted   like good, but the certificate comes from another root.
//   wrong-host  like good, but for DNS:wrong.example, IP:127.0.0.2.
//   expired     like good, but the certificate expired in 2020.
//   cn-only     like good, but "localhost" only in the subject's CN, no subjectAltName.
//   legacy      like good, but the server speaks only TLS 1.0 and 1.1.
//   truncated   the head and part of a body framed by the end of the stream, then a close
//               without close_notify.
//   reset       the same, then a reset of the connection.
//   plain       plain HTTP on the port: a complete 200 response at once, no TLS.
//   trickle-handshake, trickle-response, trickle-ticket
//               a valid session answering "1.0" (framed by Content-Length, then
//               close_notify), where the server's handshake, the response's record, or a
//               session ticket goes out one byte every 200 ms. The ticket follows the
//               handshake under TLS 1.3; under TLS 1.2 (Wine's SChannel) it travels in the
//               server's last handshake flight, which is then the part that trickles.
inline constexpr const char* kTlsScenarioNames[] = {
    "good",   "length", "untrusted", "wrong-host", "expired",           "cn-only",          "legacy",
    "truncated", "reset", "plain",   "trickle-handshake", "trickle-response", "trickle-ticket"};

class TlsScenarioServers {
 public:
  virtual ~TlsScenarioServers() = default;
  virtual const TlsScenarios& Description() const = 0;
};

// Starts every scenario in this process; nullptr on a build that has no TLS server.
std::unique_ptr<TlsScenarioServers> StartTlsScenarioServers();

// The file format the tool writes: "anchors=<path>" and "<name>=<port>" lines.
std::string FormatTlsScenarios(const TlsScenarios& scenarios);
bool ParseTlsScenarios(const std::string& text, TlsScenarios* out);

}  // namespace tolvik::test
