// What the OpenSSL module (tolvik-crypto.so) offers the executable: the services of the
// core that need OpenSSL, reached through one table so that the executable itself links
// no OpenSSL and maps it only when a signature is checked.
#pragma once

#include <string>

#include "platform/os.h"

namespace tolvik {

struct CryptoModuleApi {
  os::SignatureCheck (*verify_signed_executable)(const std::string& path, const std::string& publisher,
                                                 const std::string& trust_anchors_pem);
};

inline constexpr char kCryptoModuleFile[] = "tolvik-crypto.so";
// The module's one exported function: the table, valid for the life of the process.
// Any thread; never fails.
inline constexpr char kCryptoModuleEntry[] = "tolvik_crypto_module_api";
using CryptoModuleEntry = const CryptoModuleApi* (*)();

}  // namespace tolvik
