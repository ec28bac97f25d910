// The OpenSSL module (tolvik-crypto.so): the library tolvik_crypto, loaded by the Linux
// updater only when a signature, a digest or an https:// connection is needed, so that
// the executable itself links no OpenSSL.
#pragma once

#include "trust/crypto.h"

namespace tolvik {

inline constexpr char kCryptoModuleFile[] = "tolvik-crypto.so";
// The module's one exported function: its trust::SystemCrypto(), valid for the life of
// the process. Any thread; never fails.
inline constexpr char kCryptoModuleEntry[] = "tolvik_crypto_module";
using CryptoModuleEntry = trust::Crypto* (*)();

}  // namespace tolvik
