// Fixtures no command-line tool writes, made with the OpenSSL library (Linux test builds
// only): certificates whose subject names are given byte for byte, and signatures edited
// after signing (a second signer, a countersignature). Used from a test's main thread;
// every failure throws std::runtime_error.
#pragma once

#include <string>
#include <vector>

#include "support/pki.h"

namespace tolvik::test {

// One subject attribute as stored: its OID ("2.5.4.3"), its ASN.1 string type (12
// UTF8String, 19 PrintableString, 30 BMPString...) and its contents octets.
struct RawNameEntry {
  std::string oid;
  int type = 12;
  std::string bytes;
};

// A code-signing certificate issued by `issuer` whose subject is exactly `subject`.
// Written into `pki`'s folder under `name`.crt and `name`.key.
Credential CraftCodeSigner(TestPki& pki, const std::string& name, const Credential& issuer,
                           const std::vector<RawNameEntry>& subject);

// Writes to `out` the signed PE `in` whose signature carries, besides its own signer, the
// signer and certificates of `other_signed` (the same unsigned file signed by another).
void MergeSigners(const std::string& in, const std::string& other_signed, const std::string& out);

// Writes to `out` the signed PE `in` with a PKCS#9 countersignature by `authority` (a
// time-stamping certificate, added to the bag) made at `unix_time`.
void AddCounterSignature(const std::string& in, const Credential& authority, long long unix_time,
                         const std::string& out);

}  // namespace tolvik::test
