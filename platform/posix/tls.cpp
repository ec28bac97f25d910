#include "platform/system_crypto.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <climits>

#include "base/bounded_call.h"

namespace tolvik {

namespace {

using Clock = trust::TlsSession::Clock;
using Status = trust::TlsSession::Status;

struct SslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};

bool IsIpLiteral(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The reason of the last OpenSSL failure on this thread, and clears the queue.
std::string OpenSslReason(const char* what) {
  std::string text = what;
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}


// The session keeps the TLS state machine between two memory buffers and moves their
// bytes over the socket itself, so that every wait goes through the socket's time-outs.
class OpenSslTlsSession final : public trust::TlsSession {
 public:
  bool Handshake(const std::string& host, const std::string& trust_anchors_pem, int timeout_ms,
                 Clock::time_point deadline) override;
  bool SendAll(const void* data, size_t size, int timeout_ms) override;
  Status Receive(void* buffer, size_t capacity, int timeout_ms, size_t* received) override;
  const std::string& Error() const override { return error; }

  TcpSocket& socket;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* incoming = nullptr;  // owned by `ssl`
  BIO* outgoing = nullptr;  // owned by `ssl`
  bool ready = false;
  bool ended = false;  // the connection has ended; no more input will come
  std::string error;

  explicit OpenSslTlsSession(TcpSocket& s) : socket(s) {}

  // Sends whatever the TLS machine has queued for the server.
  bool Flush(int timeout_ms, Clock::time_point deadline) {
    char buffer[16384];
    for (;;) {
      const int n = BIO_read(outgoing, buffer, sizeof buffer);
      if (n <= 0) return true;
      const char* p = buffer;
      size_t left = size_t(n);
      while (left > 0) {
        size_t sent = 0;
        const Status status = socket.Send(p, left, Bounded(timeout_ms, deadline), &sent);
        if (status != Status::kOk) {
          error = status == Status::kTimeout ? "timed out sending to the server" : "the connection failed while sending";
          return false;
        }
        p += sent;
        left -= sent;
      }
    }
  }

  // Reads what the server sent into the TLS machine. A close or reset of the connection
  // is handed on as end of input; the TLS machine tells a truncation from a close_notify.
  Status Fill(int timeout_ms, Clock::time_point deadline) {
    // A server that keeps bytes coming (a record one byte at a time, endless tickets)
    // must not carry the session past its deadline.
    if (Passed(deadline)) {
      error = "timed out waiting for the server";
      return Status::kTimeout;
    }
    char buffer[16384];
    size_t received = 0;
    const Status status = socket.Receive(buffer, sizeof buffer, Bounded(timeout_ms, deadline), &received);
    if (status == Status::kOk) {
      BIO_write(incoming, buffer, int(received));
      return Status::kOk;
    }
    if (status == Status::kClosed && !ended) {
      ended = true;
      BIO_set_mem_eof_return(incoming, 0);
      return Status::kOk;
    }
    if (status == Status::kClosed) {
      error = "the connection ended inside the TLS session";
      return Status::kError;
    }
    error = status == Status::kTimeout ? "timed out waiting for the server" : "the connection failed";
    return status;
  }

  // Runs `step` (an SSL call) until it completes, moving bytes in both directions.
  // Returns the step's positive result, or 0 with the outcome in *status.
  template <class Step>
  int Run(Step step, int timeout_ms, Clock::time_point deadline, Status* status) {
    ERR_clear_error();
    for (;;) {
      const int rc = step();
      const int code = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl.get(), rc);
      const bool fatal = code == SSL_ERROR_SSL || code == SSL_ERROR_SYSCALL;
      const std::string reason = fatal ? OpenSslReason("TLS failure") : std::string();
      // After a fatal error the alert that tells the server is sent if it can be; the
      // error's own reason is what counts.
      if (!Flush(timeout_ms, deadline) && !fatal) {
        *status = Status::kError;
        return 0;
      }
      switch (code) {
        case SSL_ERROR_NONE:
          *status = Status::kOk;
          return rc;
        case SSL_ERROR_WANT_READ: {
          const Status filled = Fill(timeout_ms, deadline);
          if (filled != Status::kOk) {
            *status = filled;
            return 0;
          }
          continue;
        }
        case SSL_ERROR_WANT_WRITE:
          continue;  // the memory buffer never refuses; flushed above
        case SSL_ERROR_ZERO_RETURN:
          error = "the server closed the session";
          *status = Status::kClosed;
          return 0;
        default:
          error = reason.empty() ? "TLS failure" : reason;
          *status = Status::kError;
          return 0;
      }
    }
  }

  // Steps of the handshake; each sets `error` when it returns false.

  // The context: TLS 1.2 at least, peer verification against the system's roots and the
  // anchors file.
  bool NewContext(const std::string& trust_anchors_pem) {
    ERR_clear_error();
    ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
      error = OpenSslReason("cannot create a TLS context");
      return false;
    }
    // Anything older than TLS 1.2 is refused, whatever the system's configuration allows.
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
      error = OpenSslReason("cannot require TLS 1.2");
      return false;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // The system's store; an empty one only means fewer roots, so its failure is not fatal.
    SSL_CTX_set_default_verify_paths(ctx.get());
    ERR_clear_error();
    if (!trust_anchors_pem.empty() &&
        SSL_CTX_load_verify_locations(ctx.get(), trust_anchors_pem.c_str(), nullptr) != 1) {
      error = OpenSslReason(("cannot read the TLS trust anchors \"" + trust_anchors_pem + "\"").c_str());
      return false;
    }
    return true;
  }

  // The session over the memory buffers, set to expect `host` and to start as a client.
  bool NewSession(const std::string& host) {
    ssl.reset(SSL_new(ctx.get()));
    if (!ssl) {
      error = OpenSslReason("cannot create a TLS session");
      return false;
    }
    incoming = BIO_new(BIO_s_mem());
    outgoing = BIO_new(BIO_s_mem());
    if (!incoming || !outgoing) {
      BIO_free(incoming);
      BIO_free(outgoing);
      incoming = outgoing = nullptr;
      error = "out of memory";
      return false;
    }
    SSL_set_bio(ssl.get(), incoming, outgoing);

    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // Names count only in subjectAltName, as on the Windows build and in today's browsers.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (IsIpLiteral(host)) {
      // An address is matched against the certificate's IP addresses only, and never sent
      // as a server name.
      if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        error = OpenSslReason("cannot set the expected address");
        return false;
      }
    } else {
      if (SSL_set1_host(ssl.get(), host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) {
        error = OpenSslReason("cannot set the expected host name");
        return false;
      }
    }
    SSL_set_connect_state(ssl.get());
    return true;
  }
};

}  // namespace

bool OpenSslTlsSession::Handshake(const std::string& host, const std::string& trust_anchors_pem, int timeout_ms,
                                  Clock::time_point deadline) {
  error.clear();
  ready = false;
  if (!NewContext(trust_anchors_pem) || !NewSession(host)) return false;
  SSL* const session = ssl.get();

  Status status;
  // The whole handshake, not each of its waits, ends within the time-out.
  Run([session] { return SSL_do_handshake(session); }, timeout_ms, Within(timeout_ms, deadline), &status);
  if (status != Status::kOk) {
    const long verify = SSL_get_verify_result(session);
    if (verify != X509_V_OK) error = std::string("certificate rejected: ") + X509_verify_cert_error_string(verify);
    return false;
  }
  ready = true;
  return true;
}

bool OpenSslTlsSession::SendAll(const void* data, size_t size, int timeout_ms) {
  if (!ready) return false;
  const char* p = static_cast<const char*>(data);
  const Clock::time_point by = Within(timeout_ms);
  while (size > 0) {
    const int chunk = int(std::min<size_t>(size, 1 << 20));
    Status status;
    const int n = Run([&] { return SSL_write(ssl.get(), p, chunk); }, timeout_ms, by, &status);
    if (status != Status::kOk) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

Status OpenSslTlsSession::Receive(void* buffer, size_t capacity, int timeout_ms, size_t* received) {
  *received = 0;
  if (!ready || capacity == 0) return Status::kError;
  const int chunk = int(std::min<size_t>(capacity, INT_MAX));
  Status status;
  // One call takes in at most one record of data, and whatever comes before it (session
  // tickets, close_notify): all of it within the time-out, however it trickles in.
  const int n = Run([&] { return SSL_read(ssl.get(), buffer, chunk); }, timeout_ms, Within(timeout_ms), &status);
  if (status == Status::kOk) *received = size_t(n);
  return status;
}

std::unique_ptr<trust::TlsSession> os::OsCrypto::NewTlsSession(TcpSocket& socket) {
  return std::make_unique<OpenSslTlsSession>(socket);
}

}  // namespace tolvik
