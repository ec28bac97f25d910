// Authenticode verification for the Linux build: the shared rules of
// trust/authenticode.h, with OpenSSL for the digests, the signatures and the
// certificate path (RFC 5280 validation, without OpenSSL's stricter X.509 mode).
//
// The file is read in pieces through one descriptor; its size and modification time are
// compared before and after, so a file changed while it was checked is rejected.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/system_crypto.h"
#include "trust/authenticode.h"
#include "trust/signature.h"

namespace tolvik::os {
namespace {

using authenticode::Buffer;
using authenticode::Bytes;
using authenticode::Certificate;
using authenticode::DigestKind;
using authenticode::Reject;
using authenticode::Rejected;

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
void FreeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<FreeX509Stack>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

const EVP_MD* Md(DigestKind kind) {
  switch (kind) {
    case DigestKind::kSha256: return EVP_sha256();
    case DigestKind::kSha384: return EVP_sha384();
    case DigestKind::kSha512: return EVP_sha512();
  }
  return nullptr;
}

X509Ptr ToX509(Bytes der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
  if (!cert || p != der.data() + der.size()) Reject("bad certificate: OpenSSL cannot read it");
  return cert;
}

class Sha : public authenticode::TrustServices::Hash {
 public:
  explicit Sha(DigestKind kind) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), Md(kind), nullptr) != 1) Reject("digest unavailable");
  }
  void Update(Bytes b) override {
    if (EVP_DigestUpdate(ctx_.get(), b.data(), b.size()) != 1) Reject("digest failed");
  }
  Buffer Final() override {
    Buffer out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &n) != 1) Reject("digest failed");
    out.resize(n);
    return out;
  }

 private:
  MdCtxPtr ctx_;
};

class PosixServices : public authenticode::TrustServices {
 public:
  PosixServices(const std::string& path, std::string anchors, std::string stamp_anchors)
      : anchors_(std::move(anchors)), stamp_anchors_(std::move(stamp_anchors)) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) Reject("cannot open file");
    if (::fstat(fd_, &opened_) != 0 || !S_ISREG(opened_.st_mode)) Reject("not a regular file");
  }
  // Services without a file, for a signed document held in memory.
  PosixServices(std::string anchors, std::string stamp_anchors)
      : anchors_(std::move(anchors)), stamp_anchors_(std::move(stamp_anchors)) {}
  ~PosixServices() override {
    if (fd_ >= 0) ::close(fd_);
    // OpenSSL keeps errors per thread; leave nothing behind for the caller's next OpenSSL use.
    ERR_clear_error();
  }
  PosixServices(const PosixServices&) = delete;
  PosixServices& operator=(const PosixServices&) = delete;

  // The file must be as it was when opened: same size, not written to since.
  void CheckUnchanged() override {
    struct stat now {};
    if (::fstat(fd_, &now) != 0 || now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec) {
      Reject("the file changed while it was checked");
    }
  }

  std::uint64_t FileSize() override { return std::uint64_t(opened_.st_size); }

  Buffer ReadAt(std::uint64_t offset, std::size_t size) override {
    if (fd_ < 0) Reject("cannot read file");
    Buffer out(size);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd_, out.data() + done, size - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Reject("cannot read file");
      done += std::size_t(n);
    }
    return out;
  }

  std::unique_ptr<Hash> NewHash(DigestKind kind) override { return std::make_unique<Sha>(kind); }

  void VerifySignature(const Certificate& signer, DigestKind kind, Bytes data, Bytes signature) override {
    const X509Ptr cert = ToX509(signer.der);
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, Md(kind), nullptr, key) != 1 ||
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) != 1) {
      Reject("bad signature: signature does not verify");
    }
  }

  std::vector<Buffer> BuildChain(const Certificate& leaf_facts, const std::vector<Bytes>& bag,
                                 std::int64_t when, authenticode::Purpose purpose) override {
    const std::string& anchors =
        purpose == authenticode::Purpose::kTimeStamping && !stamp_anchors_.empty() ? stamp_anchors_ : anchors_;
    StorePtr store(X509_STORE_new());
    if (!store) Reject("trust store unavailable");
    if (anchors.empty()) {
      if (X509_STORE_set_default_paths(store.get()) != 1) Reject("trust store unavailable");
    } else if (X509_STORE_load_file(store.get(), anchors.c_str()) != 1) {
      // A pin that cannot be read trusts nothing; falling back to the system's roots
      // would widen what the publisher asked for.
      Reject("untrusted certificate: the trust anchors file cannot be read");
    }
    const X509Ptr leaf = ToX509(leaf_facts.der);
    X509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted) Reject("trust store unavailable");
    for (Bytes der : bag) {
      X509Ptr c = ToX509(der);
      if (!sk_X509_push(untrusted.get(), c.get())) Reject("trust store unavailable");
      c.release();
    }
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
      Reject("trust store unavailable");
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // A pinned certificate ends the path even when it is an intermediate CA.
    if (!anchors.empty()) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // Critical extensions are judged by the shared rules, the same on every build: the
    // anchor's are not grounds for refusal, the others' must be on our list.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_IGNORE_CRITICAL);
    X509_VERIFY_PARAM_set_time(param, time_t(when));
    // 112 bits: no RSA below 2048 bits and no SHA-1 certificate signatures in the chain.
    X509_VERIFY_PARAM_set_auth_level(param, 2);
    if (X509_verify_cert(ctx.get()) != 1) {
      Reject(std::string("untrusted certificate: ") +
             X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    }
    std::vector<Buffer> chain;
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
    for (int i = 0; i < sk_X509_num(built); ++i) {
      unsigned char* der = nullptr;
      const int n = i2d_X509(sk_X509_value(built, i), &der);
      if (n <= 0) Reject("trust store unavailable");
      chain.emplace_back(der, der + n);
      OPENSSL_free(der);
    }
    return chain;
  }

 private:
  int fd_ = -1;
  struct stat opened_ {};
  std::string anchors_;
  std::string stamp_anchors_;
};

}  // namespace

std::unique_ptr<authenticode::TrustServices> OsCrypto::OpenFile(const std::string& path,
                                                              const std::string& trust_anchors_pem,
                                                              const std::string& time_stamp_anchors_pem) {
  return std::make_unique<PosixServices>(path, trust_anchors_pem, time_stamp_anchors_pem);
}

std::unique_ptr<authenticode::TrustServices> OsCrypto::OpenDocument(const std::string& trust_anchors_pem) {
  return std::make_unique<PosixServices>(trust_anchors_pem, "");
}

}  // namespace tolvik::os

tolvik::trust::Crypto& tolvik::trust::SystemCrypto() {
  static os::OsCrypto crypto;
  return crypto;
}
