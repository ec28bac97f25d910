#define SECURITY_WIN32
// SCH_CREDENTIALS and TLS_PARAMETERS, which need UNICODE_STRING from subauth.h.
#define SCHANNEL_USE_BLACKLISTS
#include <windows.h>
#include <wincrypt.h>
#include <ws2tcpip.h>
#include <subauth.h>
#include <security.h>
#include <schannel.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/bounded_call.h"
#include "platform/win32/handles.h"
#include "platform/system_crypto.h"
#include "platform/win32/wide.h"
#include "trust/host_name.h"
#include "trust/pem.h"

namespace tolvik {

namespace {

using os::CertPtr;
using os::ChainPtr;
using os::StorePtr;

using Clock = trust::TlsSession::Clock;
using Status = trust::TlsSession::Status;

std::string Hex(const char* what, unsigned long code) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s (0x%08lX)", what, code);
  return buffer;
}

bool ParseAddress(const std::string& host, int* family, unsigned char bytes[16]) {
  if (::inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    *family = AF_INET;
    return true;
  }
  if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    *family = AF_INET6;
    return true;
  }
  return false;
}


// The certificates of a PEM file in a memory store; false when the file cannot be read,
// holds a broken certificate or none.
bool LoadAnchors(const std::string& path, HCERTSTORE store) {
  std::vector<trust::Der> certificates;
  std::string error;
  if (!trust::ReadPemCertificates(path, &certificates, &error)) return false;
  for (const trust::Der& der : certificates) {
    if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                            CERT_STORE_ADD_ALWAYS, nullptr))
      return false;
  }
  return true;
}

bool SameCertificate(const CERT_CONTEXT* a, const CERT_CONTEXT* b) {
  return a->cbCertEncoded == b->cbCertEncoded && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

bool InStore(HCERTSTORE store, const CERT_CONTEXT* cert) {
  for (const CERT_CONTEXT* c = ::CertEnumCertificatesInStore(store, nullptr); c;
       c = ::CertEnumCertificatesInStore(store, c)) {
    if (SameCertificate(c, cert)) {
      ::CertFreeCertificateContext(c);
      return true;
    }
  }
  return false;
}

// Whether the certificate names `host`: a DNS name against the DNS entries of its
// subjectAltName, an address against its IP entries. Done here rather than left to the
// system's SSL policy alone, whose name check Wine may not make.
bool CertificateNamesHost(const CERT_CONTEXT* cert, const std::string& host) {
  const CERT_EXTENSION* ext =
      ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
    return false;
  int family = 0;
  unsigned char address[16];
  const bool is_address = ParseAddress(host, &family, address);
  const size_t address_size = family == AF_INET ? 4 : 16;
  bool match = false;
  for (DWORD i = 0; i < info->cAltEntry && !match; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = info->rgAltEntry[i];
    if (is_address && entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      match = entry.IPAddress.cbData == address_size && std::memcmp(entry.IPAddress.pbData, address, address_size) == 0;
    } else if (!is_address && entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName) {
      match = trust::HostNameMatches(os::Narrow(entry.pwszDNSName), host);
    }
  }
  ::LocalFree(info);
  return match;
}


class SchannelTlsSession final : public trust::TlsSession {
 public:
  bool Handshake(const std::string& host, const std::string& trust_anchors_pem, int timeout_ms,
                 Clock::time_point deadline) override;
  bool SendAll(const void* data, size_t size, int timeout_ms) override;
  Status Receive(void* buffer, size_t capacity, int timeout_ms, size_t* received) override;
  const std::string& Error() const override { return error; }

  TcpSocket& socket;
  CredHandle credentials{};
  bool have_credentials = false;
  CtxtHandle context{};
  bool have_context = false;
  bool ready = false;
  bool closed = false;  // the server sent close_notify
  std::string host;
  std::string error;
  std::vector<char> encrypted;  // received, not yet decrypted
  std::vector<char> plain;      // decrypted, not yet handed out
  size_t plain_begin = 0;
  SecPkgContext_StreamSizes sizes{};

  explicit SchannelTlsSession(TcpSocket& s) : socket(s) {}
  ~SchannelTlsSession() override {
    if (have_context) ::DeleteSecurityContext(&context);
    if (have_credentials) ::FreeCredentialsHandle(&credentials);
  }

  bool SendBytes(const char* p, size_t size, int timeout_ms, Clock::time_point deadline) {
    while (size > 0) {
      size_t sent = 0;
      const Status status = socket.Send(p, size, Bounded(timeout_ms, deadline), &sent);
      if (status != Status::kOk) {
        error = status == Status::kTimeout ? "timed out sending to the server" : "the connection failed while sending";
        return false;
      }
      p += sent;
      size -= sent;
    }
    return true;
  }

  // Appends what the server sent to `encrypted`. The end of the connection is an error
  // here: the session ends properly only by close_notify.
  Status ReceiveMore(int timeout_ms, Clock::time_point deadline) {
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
      encrypted.insert(encrypted.end(), buffer, buffer + received);
      return Status::kOk;
    }
    error = status == Status::kTimeout   ? "timed out waiting for the server"
            : status == Status::kClosed ? "the connection ended inside the TLS session (no close_notify)"
                                        : "the connection failed";
    return status == Status::kTimeout ? Status::kTimeout : Status::kError;
  }

  bool AcquireCredentials() {
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry;
    // Newer Windows takes the protocol floor through SCH_CREDENTIALS (needed for TLS 1.3);
    // older systems and Wine may know only SCHANNEL_CRED.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                                        SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SECURITY_STATUS status = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                                         SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr,
                                                         &credentials, &expiry);
    for (const DWORD protocols : {DWORD(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT), DWORD(SP_PROT_TLS1_2_CLIENT)}) {
      if (status == SEC_E_OK) break;
      SCHANNEL_CRED legacy{};
      legacy.dwVersion = SCHANNEL_CRED_VERSION;
      legacy.dwFlags = flags;
      legacy.grbitEnabledProtocols = protocols;
      status = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                           nullptr, &legacy, nullptr, nullptr, &credentials, &expiry);
    }
    if (status != SEC_E_OK) {
      error = Hex("SChannel refused the client credentials", status);
      return false;
    }
    have_credentials = true;
    return true;
  }

  // Runs InitializeSecurityContext until the handshake is done, starting from the bytes
  // already in `encrypted` (none for a new session).
  bool RunHandshake(bool first, int timeout_ms, Clock::time_point deadline) {
    const DWORD request = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                          ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
    int family = 0;
    unsigned char address[16];
    // An address is never sent as the server name.
    std::wstring target = ParseAddress(host, &family, address) ? std::wstring() : os::Widen(host);
    bool need_input = !first && encrypted.empty();
    for (;;) {
      if (need_input) {
        if (ReceiveMore(timeout_ms, deadline) != Status::kOk) return false;
        need_input = false;
      }
      SecBuffer in[2] = {};
      in[0].BufferType = SECBUFFER_TOKEN;
      in[0].pvBuffer = encrypted.data();
      in[0].cbBuffer = ULONG(encrypted.size());
      in[1].BufferType = SECBUFFER_EMPTY;
      SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {};
      out[0].BufferType = SECBUFFER_TOKEN;
      SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out};
      ULONG attributes = 0;
      TimeStamp expiry;
      const SECURITY_STATUS status = ::InitializeSecurityContextW(
          &credentials, have_context ? &context : nullptr, target.empty() ? nullptr : target.data(), request, 0, 0,
          first ? nullptr : &in_desc, 0, have_context ? nullptr : &context, &out_desc, &attributes, &expiry);
      if (!have_context && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                            status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_INCOMPLETE_CREDENTIALS))
        have_context = true;
      first = false;
      if (out[0].pvBuffer) {
        // The token may be an alert that tells the server why; it is sent in either case.
        const bool sent = out[0].cbBuffer == 0 ||
                          SendBytes(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer, timeout_ms, deadline);
        ::FreeContextBuffer(out[0].pvBuffer);
        if (!sent) return false;
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        need_input = true;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
        error = Hex("TLS handshake failed", status);
        return false;
      }
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= encrypted.size()) {
        encrypted.erase(encrypted.begin(), encrypted.end() - in[1].cbBuffer);
      } else if (status != SEC_I_INCOMPLETE_CREDENTIALS) {
        encrypted.clear();
      }
      if (status == SEC_E_OK) return true;
      need_input = encrypted.empty();
    }
  }

  // The checks SChannel leaves to us with manual validation: protocol version, chain to
  // a trusted root (the system's or the anchors), validity period, server usage, name.
  bool VerifyServer(const std::string& trust_anchors_pem) {
    if (!CheckProtocol()) return false;
    const CERT_CONTEXT* raw = nullptr;
    if (::QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw) != SEC_E_OK || !raw) {
      error = "the server sent no certificate";
      return false;
    }
    const CertPtr server(raw);

    StorePtr anchors(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    StorePtr extra(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!FillStores(trust_anchors_pem, server.get(), anchors.get(), extra.get())) return false;
    const ChainPtr chain(BuildServerChain(server.get(), extra.get()));
    if (!chain) return false;
    bool anchored = false;
    if (!CheckChainTrust(chain.get(), anchors.get(), &anchored)) return false;
    if (!CheckSslPolicy(chain.get(), anchored)) return false;
    if (!CertificateNamesHost(server.get(), host)) {
      error = "the certificate is not for " + host;
      return false;
    }
    return true;
  }

  // Decrypts what `encrypted` holds into `plain`. kOk when it made progress or needs
  // more input (*need_more), kClosed after close_notify, kError otherwise.
  Status Decrypt(bool* need_more, int timeout_ms, Clock::time_point deadline) {
    *need_more = false;
    // The record's outer content type; 21 is an alert (visible up to TLS 1.2).
    const bool alert_record = !encrypted.empty() && static_cast<unsigned char>(encrypted[0]) == 21;
    SecBuffer buffers[4] = {};
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].pvBuffer = encrypted.data();
    buffers[0].cbBuffer = ULONG(encrypted.size());
    for (int i = 1; i < 4; ++i) buffers[i].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::DecryptMessage(&context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      *need_more = true;
      return Status::kOk;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
      error = Hex("cannot decrypt the server's data", status);
      return Status::kError;
    }
    std::vector<char> rest;
    bool data = false;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
        data = true;
        const char* p = static_cast<const char*>(b.pvBuffer);
        plain.insert(plain.end(), p, p + b.cbBuffer);
      } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
        const char* p = static_cast<const char*>(b.pvBuffer);
        rest.assign(p, p + b.cbBuffer);
      }
    }
    encrypted = std::move(rest);
    // Windows reports close_notify as SEC_I_CONTEXT_EXPIRED. Wine's SChannel decrypts it as
    // an empty record instead; an authenticated alert record that decrypts without error
    // and without data can only be close_notify, every other alert is an error there.
    if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert_record && !data)) {
      closed = true;
      return Status::kClosed;
    }
    if (status == SEC_I_RENEGOTIATE) {
      // Post-handshake messages (TLS 1.3 session tickets) go back through the handshake.
      if (!RunHandshake(false, timeout_ms, deadline)) return Status::kError;
    }
    return Status::kOk;
  }

 private:
  // Steps of VerifyServer; each sets `error` when it returns false.

  // The protocol floor, checked on what was negotiated, not only asked for in the credentials.
  bool CheckProtocol() {
    SecPkgContext_ConnectionInfo info{};
    if (::QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
      error = "cannot read the session's protocol";
      return false;
    }
    if ((info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0) {
      error = Hex("the server negotiated a protocol older than TLS 1.2", info.dwProtocol);
      return false;
    }
    return true;
  }

  // Fills `anchors` from the anchors file and `extra` with what may complete the chain.
  bool FillStores(const std::string& trust_anchors_pem, const CERT_CONTEXT* server, HCERTSTORE anchors,
                  HCERTSTORE extra) {
    if (!anchors || !extra) {
      error = "cannot create a certificate store";
      return false;
    }
    if (!trust_anchors_pem.empty() && !LoadAnchors(trust_anchors_pem, anchors)) {
      error = "cannot read the TLS trust anchors \"" + trust_anchors_pem + "\"";
      return false;
    }
    // The intermediates the server sent, and the anchors, may complete the chain.
    if (server->hCertStore) ::CertAddStoreToCollection(extra, server->hCertStore, 0, 0);
    ::CertAddStoreToCollection(extra, anchors, 0, 0);
    return true;
  }

  // The server's chain for server authentication; null (and `error`) when none is built.
  const CERT_CHAIN_CONTEXT* BuildServerChain(const CERT_CONTEXT* server, HCERTSTORE extra) {
    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT* raw_chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, server, nullptr, extra, &para, 0, nullptr, &raw_chain) || !raw_chain) {
      error = Hex("cannot build the certificate chain", ::GetLastError());
      return nullptr;
    }
    return raw_chain;
  }

  // The chain engine's verdict, an anchors root counting as trusted (*anchored), and the
  // validity periods.
  bool CheckChainTrust(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE anchors, bool* anchored) {
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
      error = "empty certificate chain";
      return false;
    }
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    DWORD problems = chain->TrustStatus.dwErrorStatus & ~DWORD(CERT_TRUST_IS_NOT_TIME_NESTED);
    const CERT_CONTEXT* top = simple->rgpElement[simple->cElement - 1]->pCertContext;
    // A root of the anchors file is trusted like a root of the system's store.
    *anchored = InStore(anchors, top);
    if (*anchored) problems &= ~DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT);
    if (problems != 0) {
      error = Hex("certificate chain rejected, trust status", problems);
      return false;
    }
    // The validity periods are checked here too, not only through the chain engine's
    // status, which an emulation of the system may not fill in faithfully.
    for (DWORD i = 0; i < simple->cElement; ++i) {
      if (::CertVerifyTimeValidity(nullptr, simple->rgpElement[i]->pCertContext->pCertInfo) != 0) {
        error = "a certificate of the chain is expired or not yet valid";
        return false;
      }
    }
    return true;
  }

  // The system's SSL policy: server usage and, for a DNS name, the name.
  bool CheckSslPolicy(const CERT_CHAIN_CONTEXT* chain, bool anchored) {
    std::wstring wide_host = os::Widen(host);
    int family = 0;
    unsigned char address[16];
    const bool is_address = ParseAddress(host, &family, address);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // Addresses are matched by CertificateNamesHost only: the system's policy may not know IP entries.
    ssl.pwszServerName = is_address ? nullptr : wide_host.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = anchored ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict)) {
      error = Hex("cannot check the SSL policy", ::GetLastError());
      return false;
    }
    if (verdict.dwError != 0) {
      error = Hex("certificate rejected by the SSL policy", verdict.dwError);
      return false;
    }
    return true;
  }
};

}  // namespace

bool SchannelTlsSession::Handshake(const std::string& host, const std::string& trust_anchors_pem, int timeout_ms,
                                   Clock::time_point deadline) {
  error.clear();
  ready = false;
  this->host = host;
  if (!have_credentials && !AcquireCredentials()) return false;
  // The whole handshake, not each of its waits, ends within the time-out.
  if (!RunHandshake(true, timeout_ms, Within(timeout_ms, deadline))) return false;
  if (!VerifyServer(trust_anchors_pem)) return false;
  if (::QueryContextAttributesW(&context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK) {
    error = "cannot read the session's record sizes";
    return false;
  }
  ready = true;
  return true;
}

bool SchannelTlsSession::SendAll(const void* data, size_t size, int timeout_ms) {
  if (!ready) return false;
  const char* p = static_cast<const char*>(data);
  const Clock::time_point by = Within(timeout_ms);
  while (size > 0) {
    const size_t chunk = std::min<size_t>(size, sizes.cbMaximumMessage);
    std::vector<char> record(sizes.cbHeader + chunk + sizes.cbTrailer);
    std::memcpy(record.data() + sizes.cbHeader, p, chunk);
    SecBuffer buffers[4] = {};
    buffers[0] = {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
    buffers[1] = {ULONG(chunk), SECBUFFER_DATA, record.data() + sizes.cbHeader};
    buffers[2] = {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + chunk};
    buffers[3].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::EncryptMessage(&context, 0, &desc, 0);
    if (status != SEC_E_OK) {
      error = Hex("cannot encrypt", status);
      return false;
    }
    if (!SendBytes(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer, timeout_ms, by))
      return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

Status SchannelTlsSession::Receive(void* buffer, size_t capacity, int timeout_ms, size_t* received) {
  *received = 0;
  if (!ready || capacity == 0) return Status::kError;
  // One call takes in at most one record of data, and whatever comes before it (session
  // tickets, close_notify): all of it within the time-out, however it trickles in.
  const Clock::time_point by = Within(timeout_ms);
  for (;;) {
    if (plain_begin < plain.size()) {
      const size_t n = std::min(capacity, plain.size() - plain_begin);
      std::memcpy(buffer, plain.data() + plain_begin, n);
      plain_begin += n;
      if (plain_begin == plain.size()) {
        plain.clear();
        plain_begin = 0;
      }
      *received = n;
      return Status::kOk;
    }
    if (closed) return Status::kClosed;
    bool need_more = encrypted.empty();
    if (!need_more) {
      const Status status = Decrypt(&need_more, timeout_ms, by);
      if (status == Status::kError) return status;
      if (status == Status::kClosed && plain.empty()) return Status::kClosed;
    }
    if (need_more) {
      const Status status = ReceiveMore(timeout_ms, by);
      if (status != Status::kOk) return status;
    }
  }
}

std::unique_ptr<trust::TlsSession> os::OsCrypto::NewTlsSession(TcpSocket& socket) {
  return std::make_unique<SchannelTlsSession>(socket);
}

}  // namespace tolvik
