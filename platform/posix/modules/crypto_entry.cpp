// The OpenSSL module's entry: the core's own implementations, handed out as a table.
#include "platform/posix/modules/crypto_module.h"

namespace {
const tolvik::CryptoModuleApi kApi{&tolvik::os::VerifySignedExecutable};
}  // namespace

extern "C" __attribute__((visibility("default"))) const tolvik::CryptoModuleApi* tolvik_crypto_module_api() {
  return &kApi;
}
