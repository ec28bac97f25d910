#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/pki.h"
#include "support/pki_craft_posix.h"
#include "support/tls_scenarios.h"

namespace tolvik::test {
namespace {

enum class Serve {
  kEchoToEnd,
  kEchoLength,
  kTruncate,
  kReset,
  kPlain,
  // One part of the session goes out one byte every 200 ms; the rest at once.
  kTrickleHandshake,
  kTrickleResponse,
  kTrickleTicket,
};

struct ServerSetup {
  std::string name;
  Credential credential;
  Serve serve = Serve::kEchoToEnd;
  bool legacy_only = false;  // TLS 1.0 and 1.1 only
};

struct SslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};

// One listening port served by one thread, one connection after the other (the tests
// fetch one URL at a time). Blocking sockets with a receive time-out, so that a client
// that stops half-way never keeps the server.
class ScenarioServer {
 public:
  explicit ScenarioServer(const ServerSetup& setup) : setup_(setup) {
    if (setup.serve != Serve::kPlain) {
      ctx_.reset(SSL_CTX_new(TLS_server_method()));
      if (!ctx_) throw std::runtime_error("SSL_CTX_new failed");
      if (setup.legacy_only) {
        // Debian's default security level refuses these versions; the test server must offer them.
        SSL_CTX_set_security_level(ctx_.get(), 0);
        SSL_CTX_set_cipher_list(ctx_.get(), "DEFAULT@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_VERSION);
        SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_1_VERSION);
      }
      if (SSL_CTX_use_certificate_chain_file(ctx_.get(), setup.credential.cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_.get(), setup.credential.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load the certificate of scenario " + setup.name);
      // The ticket is sent on its own, after the handshake (TLS 1.3), to be trickled.
      if (setup.serve == Serve::kTrickleTicket) SSL_CTX_set_num_tickets(ctx_.get(), 0);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot listen for scenario " + setup.name);
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }

  ~ScenarioServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  uint16_t Port() const { return port_; }

 private:
  void Loop() {
    // OpenSSL writes with write(), which raises SIGPIPE when a client has gone; blocked in
    // this thread, the signal stays pending here instead of ending the test process, and
    // the write fails with EPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      const bool reset = ServeOne(client);
      if (reset) {
        linger l{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(client);
      ERR_clear_error();
      const timespec now{0, 0};
      while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
      }
    }
    OPENSSL_thread_stop();  // this thread's OpenSSL state, e.g. its error queue
  }

  static bool SendPlain(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // Serves a trickle scenario through memory buffers, so that the bytes of each part of
  // the session can be sent at their own pace: 1.0 framed by its length, then close_notify.
  bool ServeTrickle(int fd) {
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!ssl || !in || !out) {
      BIO_free(in);
      BIO_free(out);
      return false;
    }
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_accept_state(ssl.get());
    auto send_out = [&](bool slowly) {
      char buffer[16384];
      for (int n; (n = BIO_read(out, buffer, sizeof buffer)) > 0;) {
        if (!slowly) {
          if (!SendPlain(fd, std::string(buffer, size_t(n)))) return false;
          continue;
        }
        for (int i = 0; i < n; ++i) {
          // A client that gave up is noticed at the next byte or two.
          if (stop_ || ::send(fd, buffer + i, 1, MSG_NOSIGNAL) != 1) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      }
      return true;
    };
    auto take_in = [&] {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      return n > 0 && BIO_write(in, buffer, int(n)) == int(n);
    };
    for (;;) {
      const int rc = SSL_do_handshake(ssl.get());
      // Under TLS 1.2 the ticket travels in the server's last flight, the one that completes
      // the handshake here; under TLS 1.3 that call sends nothing, and the ticket follows below.
      const bool last_flight = rc == 1 && setup_.serve == Serve::kTrickleTicket;
      if (!send_out(setup_.serve == Serve::kTrickleHandshake || last_flight)) return false;
      if (rc == 1) break;
      if (SSL_get_error(ssl.get(), rc) != SSL_ERROR_WANT_READ || !take_in()) return false;
    }
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char buffer[4096];
      const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (n > 0) {
        head.append(buffer, size_t(n));
        continue;
      }
      if (SSL_get_error(ssl.get(), n) != SSL_ERROR_WANT_READ || !send_out(false) || !take_in()) return false;
    }
    if (setup_.serve == Serve::kTrickleTicket && SSL_version(ssl.get()) >= TLS1_3_VERSION) {
      if (SSL_new_session_ticket(ssl.get()) != 1 || SSL_do_handshake(ssl.get()) != 1 || !send_out(true)) return false;
    }
    const std::string response = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n1.0";
    if (SSL_write(ssl.get(), response.data(), int(response.size())) != int(response.size())) return false;
    if (!send_out(setup_.serve == Serve::kTrickleResponse)) return false;
    SSL_shutdown(ssl.get());
    send_out(false);
    return false;
  }

  // Serves one connection; true when it must end with a reset.
  bool ServeOne(int fd) {
    if (setup_.serve == Serve::kTrickleHandshake || setup_.serve == Serve::kTrickleResponse ||
        setup_.serve == Serve::kTrickleTicket)
      return ServeTrickle(fd);
    if (setup_.serve == Serve::kPlain) {
      // A plain server answers whatever it gets, here at once.
      SendPlain(fd, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nplain");
      ::shutdown(fd, SHUT_WR);
      char sink[4096];
      while (::recv(fd, sink, sizeof sink, 0) > 0) {
      }
      return false;
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return false;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (n <= 0) return false;
      head.append(buffer, size_t(n));
    }
    const char* sni = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    const std::string body = "SNI: " + std::string(sni ? sni : "(none)") + "\r\n" + head;
    auto write = [&](const std::string& bytes) {
      return SSL_write(ssl.get(), bytes.data(), int(bytes.size())) == int(bytes.size());
    };
    switch (setup_.serve) {
      case Serve::kEchoToEnd:
        if (write("HTTP/1.0 200 OK\r\n\r\n") && write(body)) SSL_shutdown(ssl.get());
        return false;
      case Serve::kEchoLength:
        write("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return false;  // no close_notify: the length frames the body
      case Serve::kTruncate:
      case Serve::kReset:
        write("HTTP/1.0 200 OK\r\n\r\n" + body.substr(0, body.size() / 2));
        // Give the client time to take the data in before the connection ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return setup_.serve == Serve::kReset;
      case Serve::kPlain:
      case Serve::kTrickleHandshake:
      case Serve::kTrickleResponse:
      case Serve::kTrickleTicket:
        break;
    }
    return false;
  }

  ServerSetup setup_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PosixScenarioServers : public TlsScenarioServers {
 public:
  PosixScenarioServers() {
    const Credential root = MakeRoot();
    const Credential other_root = MakeRoot();
    LeafOptions good{"localhost", "", KeyType::kEcP256, CertUsage::kServerAuth};
    good.subject_alt_names = "DNS:localhost,IP:127.0.0.1";
    LeafOptions wrong = good;
    wrong.common_name = "wrong.example";
    wrong.subject_alt_names = "DNS:wrong.example,IP:127.0.0.2";
    LeafOptions expired = good;
    expired.expired = true;
    LeafOptions cn_only = good;
    cn_only.subject_alt_names.clear();
    const Credential server = MakeLeaf(root, good);
    // RSA for the old protocol versions: their cipher suites are the ones every peer has.
    LeafOptions legacy = good;
    legacy.key = KeyType::kRsa2048;
    description_.anchors = pki_.Bundle("anchors.pem", {root});
    const std::vector<ServerSetup> setups = {
        {"good", server, Serve::kEchoToEnd, false},
        {"length", server, Serve::kEchoLength, false},
        {"untrusted", MakeLeaf(other_root, good), Serve::kEchoToEnd, false},
        {"wrong-host", MakeLeaf(root, wrong), Serve::kEchoToEnd, false},
        {"expired", MakeLeaf(root, expired), Serve::kEchoToEnd, false},
        {"cn-only", MakeLeaf(root, cn_only), Serve::kEchoToEnd, false},
        {"legacy", MakeLeaf(root, legacy), Serve::kEchoToEnd, true},
        {"truncated", server, Serve::kTruncate, false},
        {"reset", server, Serve::kReset, false},
        {"plain", {}, Serve::kPlain, false},
        {"trickle-handshake", server, Serve::kTrickleHandshake, false},
        {"trickle-response", server, Serve::kTrickleResponse, false},
        {"trickle-ticket", server, Serve::kTrickleTicket, false},
    };
    for (const ServerSetup& setup : setups) {
      servers_.push_back(std::make_unique<ScenarioServer>(setup));
      description_.ports[setup.name] = servers_.back()->Port();
    }
  }

  const TlsScenarios& Description() const override { return description_; }

 private:
  // Certificates the Windows build under Wine must accept: made again while Wine's flaw
  // with short ECDSA values would refuse them (see FullLengthEcdsaSignature).
  Credential MakeRoot() {
    return UntilWineAccepts([&] { return pki_.MakeRootCa("Tolvik TLS Test Root", KeyType::kEcP256); }, nullptr);
  }
  Credential MakeLeaf(const Credential& root, const LeafOptions& options) {
    return UntilWineAccepts([&] { return pki_.MakeLeaf(root, options); }, &root);
  }
  // Makes a certificate again (each try fails about once in 64) until its signature by
  // `issuer` (itself when null) has full-length values.
  template <class Make>
  static Credential UntilWineAccepts(Make make, const Credential* issuer) {
    for (int i = 0; i < 20; ++i) {
      Credential made = make();
      if (FullLengthEcdsaSignature(made.cert, issuer ? issuer->cert : made.cert)) return made;
    }
    throw std::runtime_error("no certificate with a full-length ECDSA signature in 20 tries");
  }

  TestPki pki_;
  TlsScenarios description_;
  std::vector<std::unique_ptr<ScenarioServer>> servers_;
};

}  // namespace

std::unique_ptr<TlsScenarioServers> StartTlsScenarioServers() { return std::make_unique<PosixScenarioServers>(); }

}  // namespace tolvik::test
