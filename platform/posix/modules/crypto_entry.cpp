// The OpenSSL module's entry: the crypto of the library tolvik_crypto linked into it.
// Every member runs a whole check inside the module and returns a result, so no
// exception of the module's code reaches the executable (but std::bad_alloc).
#include "platform/posix/modules/crypto_module.h"

extern "C" __attribute__((visibility("default"))) tolvik::trust::Crypto* tolvik_crypto_module() {
  return &tolvik::trust::SystemCrypto();
}
