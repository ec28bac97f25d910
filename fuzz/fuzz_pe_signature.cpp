// libFuzzer target for the Authenticode verifier (trust/authenticode.cpp with the
// OpenSSL services of the Linux build): the PE layout, the certificate
// table, the PKCS#7 structure and the indirect data are parsed from arbitrary bytes. Any
// input must be rejected with a reason, without a crash or an out-of-bounds read.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     fuzz/fuzz_pe_signature.cpp trust/authenticode.cpp platform/posix/signature.cpp -lcrypto
//
// A useful seed corpus is a few executables signed with osslsigncode (see tests/support/pki.h).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/os.h"
#include "trust/signature.h"

namespace {

// The verifier reads from a path, so each input goes through one in-memory file that is
// rewritten per run; no disk is touched.
int InputFile() {
  static const int fd = [] {
    const int f = ::memfd_create("fuzz-pe", MFD_CLOEXEC);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = InputFile();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const tolvik::trust::SignatureCheck result = tolvik::trust::VerifySignedExecutable(path, "Fuzz Publisher", "", "");
  // No trust anchors are given and the system holds no root for a fuzzed chain.
  if (result.accepted || result.reason.empty()) std::abort();
  return 0;
}
