// Authenticode verification through the operating system's trust verification, for the
// Windows build. WinVerifyTrust checks the image hash, the signature and the chain to a
// root the machine trusts (code-signing policy); this file adds the publisher match.

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "platform/win32/wide.h"

namespace tolvik::os {
namespace {

// A file handle that denies writers, so the bytes cannot change while they are checked.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::wstring& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~ReadOnlyFile() {
    if (valid()) ::CloseHandle(handle_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// One WinVerifyTrust run whose state data is always closed again, whatever happens after
// the verification opened it.
class TrustVerification {
 public:
  TrustVerification(const std::wstring& path, HANDLE file) {
    file_info_.cbStruct = sizeof file_info_;
    file_info_.pcwszFilePath = path.c_str();
    file_info_.hFile = file;
    data_.cbStruct = sizeof data_;
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_info_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    status_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  ~TrustVerification() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  TrustVerification(const TrustVerification&) = delete;
  TrustVerification& operator=(const TrustVerification&) = delete;

  LONG status() const { return status_; }

  // The primary signer's certificate, or nullptr; owned by the state data.
  PCCERT_CONTEXT SignerCertificate() const {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
    if (!provider) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer) return nullptr;
    CRYPT_PROVIDER_CERT* cert = ::WTHelperGetProvCertFromChain(signer, 0);
    return cert ? cert->pCert : nullptr;
  }

  // The digest algorithm of the primary signer, or empty.
  std::string SignerDigestOid() const {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (!signer || !signer->psSigner || !signer->psSigner->HashAlgorithm.pszObjId) return {};
    return signer->psSigner->HashAlgorithm.pszObjId;
  }

 private:
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_info_{};
  WINTRUST_DATA data_{};
  LONG status_ = 0;
};

std::string StatusText(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE: return "not signed";
    case TRUST_E_BAD_DIGEST: return "image hash mismatch: the file was modified";
    case CERT_E_UNTRUSTEDROOT: return "untrusted certificate: unknown root";
    case CERT_E_CHAINING: return "untrusted certificate: incomplete chain";
    case CERT_E_EXPIRED: return "untrusted certificate: certificate has expired";
    case CERT_E_WRONG_USAGE: return "signer certificate is not for code signing";
    case TRUST_E_EXPLICIT_DISTRUST: return "signer is explicitly distrusted";
    case TRUST_E_SUBJECT_NOT_TRUSTED: return "signature not trusted";
    case CRYPT_E_SECURITY_SETTINGS: return "signature blocked by the security settings";
    default: break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "signature rejected (0x%08lx)", static_cast<unsigned long>(status));
  return text;
}

// The subject attribute `oid` as UTF-8; `*has_nul` is set when the value holds a NUL,
// which could make two different names look equal.
std::string NameAttribute(PCCERT_CONTEXT cert, const char* oid, bool* has_nul) {
  void* type = const_cast<char*>(oid);
  const DWORD size = ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, type, nullptr, 0);
  if (size <= 1) return {};
  std::wstring name(size, L'\0');
  const DWORD written = ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, type, name.data(), size);
  if (written <= 1) return {};
  name.resize(written - 1);  // the count includes the terminating NUL
  if (name.find(L'\0') != std::wstring::npos) *has_nul = true;
  return Narrow(name);
}

}  // namespace

SignatureCheck VerifySignedExecutable(const std::string& path, const std::string& publisher,
                                      const std::string& /*trust_anchors_pem*/) {
  // Extra trust anchors are a Linux matter: on Windows the machine's own store decides.
  SignatureCheck result;
  try {
    if (publisher.empty()) {
      result.reason = "no expected publisher configured";
      return result;
    }
    const std::wstring wide_path = Widen(path);
    ReadOnlyFile file(wide_path);
    if (!file.valid()) {
      result.reason = "cannot open file";
      return result;
    }
    TrustVerification verification(wide_path, file.get());
    if (verification.status() != ERROR_SUCCESS) {
      result.reason = StatusText(verification.status());
      return result;
    }
    const std::string digest = verification.SignerDigestOid();
    if (digest == szOID_OIWSEC_sha1 || digest == szOID_RSA_MD5) {
      result.reason = "weak digest algorithm";
      return result;
    }
    const PCCERT_CONTEXT cert = verification.SignerCertificate();
    if (!cert) {
      result.reason = "signer certificate missing";
      return result;
    }
    bool has_nul = false;
    std::string name = NameAttribute(cert, szOID_COMMON_NAME, &has_nul);
    if (name.empty() && !has_nul) name = NameAttribute(cert, szOID_ORGANIZATION_NAME, &has_nul);
    if (has_nul) {
      result.reason = "signer name contains a NUL character";
      return result;
    }
    if (name.empty()) {
      result.reason = "signer has no name";
      return result;
    }
    result.signer = name;
    if (name != publisher) {
      result.reason = "publisher mismatch: signed by \"" + name + "\"";
      return result;
    }
    result.accepted = true;
  } catch (...) {
    result.accepted = false;
    result.reason = "verification failed: internal error";
  }
  return result;
}

}  // namespace tolvik::os
