// The updater's signature check on its own: VerifySignedExecutable of FILE.
// Usage: bench_verify FILE PUBLISHER TRUST_ANCHORS_PEM. Exits 0 when the file was
// accepted, 1 (with the reason) otherwise.
#include <cstdio>

#include "platform/os.h"
#include "trust/signature.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_verify FILE PUBLISHER TRUST_ANCHORS_PEM\n");
    return 2;
  }
  const tolvik::trust::SignatureCheck check = tolvik::trust::VerifySignedExecutable(argv[1], argv[2], argv[3], "");
  if (check.accepted) return 0;
  std::fprintf(stderr, "bench_verify: rejected: %s\n", check.reason.c_str());
  return 1;
}
