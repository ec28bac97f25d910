// File digests with the CryptoAPI's AES provider, present in every Windows and in Wine.

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "platform/os.h"
#include "platform/win32/wide.h"

namespace tolvik::os {
namespace {

// Releases the context when it leaves scope. Zero means none was acquired, so an early return
// never releases an unset handle.
struct Provider {
  HCRYPTPROV handle = 0;
  ~Provider() {
    if (handle) ::CryptReleaseContext(handle, 0);
  }
};
struct Hash {
  HCRYPTHASH handle = 0;
  ~Hash() {
    if (handle) ::CryptDestroyHash(handle);
  }
};
// Has no default value, so it must always be built from the result of CreateFileW.
struct File {
  HANDLE handle;
  ~File() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

}  // namespace

std::string Sha256OfFile(const std::string& path) {
  const File file{::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  // An empty string is the only failure signal: a missing file, a provider, read or hash error all
  // return it.
  if (file.handle == INVALID_HANDLE_VALUE) return {};
  Provider provider;
  Hash hash;
  if (!::CryptAcquireContextW(&provider.handle, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
      !::CryptCreateHash(provider.handle, CALG_SHA_256, 0, 0, &hash.handle))
    return {};
  // 64 KiB per thread, kept off the stack; concurrent callers on different threads never share it.
  static thread_local BYTE block[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.handle, block, sizeof block, &n, nullptr)) return {};
    // A successful read of zero bytes means end of file.
    if (n == 0) break;
    if (!::CryptHashData(hash.handle, block, n, 0)) return {};
  }
  BYTE digest[32];
  DWORD size = sizeof digest;
  if (!::CryptGetHashParam(hash.handle, HP_HASHVAL, digest, &size, 0) || size != sizeof digest) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5", so 64 characters
  // in all.
  for (BYTE b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

}  // namespace tolvik::os
