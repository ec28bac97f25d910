// In the executable, the services that need OpenSSL are these forwarders: the first call
// loads the OpenSSL module (tolvik-crypto.so) and every call goes on into it. They are
// linked into the executable in place of the core's own implementations, which then live
// only in the module.
#include "platform/posix/modules/crypto_module.h"
#include "platform/posix/modules/module.h"

namespace tolvik {

namespace {

// Loaded once, on first use, from whichever thread asks first.
const CryptoModuleApi* Api(std::string* error) {
  struct Loaded {
    SharedModule module{kCryptoModuleFile};
    const CryptoModuleApi* api = nullptr;
    std::string error;
    Loaded() {
      if (auto entry = module.Function<CryptoModuleEntry>(kCryptoModuleEntry)) api = entry();
      if (!api) error = module.Error();
    }
  };
  static const Loaded loaded;
  if (!loaded.api) *error = loaded.error;
  return loaded.api;
}

}  // namespace

os::SignatureCheck os::VerifySignedExecutable(const std::string& path, const std::string& publisher,
                                              const std::string& trust_anchors_pem) {
  std::string error;
  const CryptoModuleApi* api = Api(&error);
  // Without the verifier nothing can be proven: the file is rejected.
  if (!api) return SignatureCheck{false, "", "the signature verifier could not be loaded: " + error};
  return api->verify_signed_executable(path, publisher, trust_anchors_pem);
}

}  // namespace tolvik
