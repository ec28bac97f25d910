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

// False when `cert` (PEM) is signed by `issuer` (PEM; the same file for a self-signed
// one) with ECDSA and r or s of the signature is shorter than the curve's size (a leading
// zero byte: about one signature in 128). Wine 8's crypt32 refuses such valid signatures,
// so fixtures that Wine must accept avoid them.
bool FullLengthEcdsaSignature(const std::string& cert, const std::string& issuer);

// Writes to `out` the signed PE `in` whose signature carries, besides its own signer, the
// signer and certificates of `other_signed` (the same unsigned file signed by another).
void MergeSigners(const std::string& in, const std::string& other_signed, const std::string& out);

// Writes to `out` the signed PE `in` with a PKCS#9 countersignature by `authority` (a
// time-stamping certificate, added to the bag) made at `unix_time`.
void AddCounterSignature(const std::string& in, const Credential& authority, long long unix_time,
                         const std::string& out);

// Writes to `out` the signed PE `in` with an RFC 3161 time stamp (the unsigned attribute
// signtool /tr writes) by `authority` at `unix_time`, made with OpenSSL's time-stamp
// responder, so that no particular osslsigncode version is needed. With
// `attribute_certificate`, the token's certificate bag also holds an attribute certificate
// (a [1] CertificateChoices element), as Microsoft's time-stamp service writes.
void AddRfc3161TimeStamp(const std::string& in, const Credential& authority, long long unix_time,
                         const std::string& out, bool attribute_certificate = false);

// The certificates found anywhere in the bytes of `file` (a signature's bag, a certificate
// embedded in a program), as DER, in the order found.
std::vector<std::vector<std::uint8_t>> CertificatesInFile(const std::string& file);
// The subject of a DER certificate in OpenSSL's one-line form ("CN = ...").
std::string SubjectOf(const std::vector<std::uint8_t>& der);
// Writes the DER certificates `certs` to the PEM file `path`.
void WritePem(const std::string& path, const std::vector<std::vector<std::uint8_t>>& certs);

// Writes to `out` the signed PE `in` whose signer carries the unsigned attributes (time
// stamps) of the signer of `donor`, in place of its own.
void TransplantUnsignedAttributes(const std::string& in, const std::string& donor, const std::string& out);

}  // namespace tolvik::test
