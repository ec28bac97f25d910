// Test-time code-signing fixtures: throw-away certificate authorities made with the
// `openssl` command-line tool, small hand-built PE executables, and Authenticode
// signatures made with `osslsigncode` (Debian packages openssl and osslsigncode). Nothing
// is checked in: every key, certificate and executable is made in a temporary folder.
//
// Used from a test's main thread. Every failure throws std::runtime_error that names the
// command and carries its output, so a missing tool or a refused option fails loudly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tolvik::test {

enum class KeyType { kRsa1024, kRsa2048, kRsa3072, kEcP256, kEcP384 };

// What an end-entity certificate may be used for (its extended key usage).
enum class CertUsage { kCodeSigning, kServerAuth, kTimeStamping, kNone };

// A certificate and its private key, each a PEM file.
struct Credential {
  std::string cert;
  std::string key;
};

struct LeafOptions {
  std::string common_name;   // CN; empty for none
  std::string organization;  // O; empty for none
  KeyType key = KeyType::kRsa2048;
  CertUsage usage = CertUsage::kCodeSigning;
  bool expired = false;      // valid only during 2020
  bool since_2020 = false;   // valid from 2020 to 2045, for time stamps made in 2020
  bool from_2030 = false;    // not yet valid: valid from 2030 to 2035
  std::string subject;       // the whole -subj text ("/CN=a/CN=b"), instead of the two above
  std::string san_common_name;  // a subjectAltName directoryName holding this CN
  // subjectAltName entries for a TLS server ("DNS:localhost,IP:127.0.0.1"); empty for none.
  std::string subject_alt_names;
};

// How a self-signed root marks itself as a CA.
enum class RootKind {
  kCa,                 // basicConstraints CA:TRUE (critical), keyUsage keyCertSign, cRLSign
  kNoBasicConstraints, // keyUsage keyCertSign only
  kNoKeyUsage,         // basicConstraints CA:TRUE only, as `openssl req -x509` makes by default
  kNoCertSign,         // basicConstraints CA:TRUE, keyUsage digitalSignature only
  kNetscapeCertType,   // as kCa, plus a critical Netscape Cert Type (as Debian's signing CA)
  kUnknownCritical,    // as kCa, plus a critical extension nobody knows
};

// A private PKI in its own temporary folder, removed with the object.
class TestPki {
 public:
  TestPki();

  std::string dir() const { return dir_.Path().string(); }
  // `name` inside the folder.
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Self-signed root marked as `kind` says.
  Credential MakeRootCa(const std::string& common_name, KeyType key = KeyType::kRsa3072, RootKind kind = RootKind::kCa);
  // A self-signed end-entity certificate (no CA), e.g. one that names itself the publisher.
  Credential MakeSelfSigned(const LeafOptions& options);
  // CA certificate issued by `issuer`, for building chains through an intermediate; with
  // kServerAuth it is restricted to TLS servers, otherwise it carries no usage restriction.
  // With `unknown_critical`, it carries a critical extension nobody knows.
  Credential MakeIntermediateCa(const Credential& issuer, const std::string& common_name,
                                CertUsage usage = CertUsage::kNone, bool unknown_critical = false);
  // End-entity certificate issued by `issuer` (which may itself be a non-CA leaf, for
  // chains that must fail).
  Credential MakeLeaf(const Credential& issuer, const LeafOptions& options);

  // Writes the certificates of `creds`, in order, to one PEM file `name`; returns its path.
  // Serves as a trust-anchors file or as the chain handed to the signer.
  std::string Bundle(const std::string& name, const std::vector<Credential>& creds) const;

 private:
  std::string NewName(const std::string& stem);
  std::string MakeKey(const std::string& name, KeyType key);
  Credential Issue(const Credential& issuer, const std::string& subject, KeyType key, const std::string& profile,
                   const LeafOptions& options);
  std::string Profile(const LeafOptions& options);

  TempDir dir_;
  std::string config_;
  int counter_ = 0;
};

struct PeOptions {
  bool pe32_plus = true;  // PE32+ (x86-64) or PE32 (x86)
  std::string payload;    // extra bytes in the .text section, e.g. to tell builds apart
  std::uint16_t machine = 0;    // COFF Machine; 0: the one of pe32_plus (AMD64 or i386)
  bool dll = false;             // IMAGE_FILE_DLL
  std::uint16_t subsystem = 3;  // 2 Windows GUI, 3 console, 1 native
};

// Writes a small valid PE executable (DOS header, PE header, optional header with 16 data
// directories, one .text section whose code returns 0) to `path`; returns `path`.
std::string MakeMinimalPe(const std::string& path, const PeOptions& options = {});

struct SignOptions {
  std::string digest = "sha256";              // osslsigncode -h: sha256, sha384, sha512, sha1, md5
  std::vector<Credential> chain;              // intermediates put into the signature
  std::vector<Credential> extra_certs;        // more certificates for the bag (-ac)
  const Credential* timestamp_authority = nullptr;  // a built-in time stamp; see CanTimeStampOffline
  bool nest = false;                          // add as a nested signature to a signed `in`
};

// Signs `in` with `signer` into `out` (replaced if present) with osslsigncode; returns `out`.
std::string SignPe(const std::string& in, const std::string& out, const Credential& signer,
                   const SignOptions& options = {});

// Runs `argv` (argv[0] found on PATH) and returns its output (stdout and stderr); throws
// when it exits non-zero.
std::string RunTool(const std::vector<std::string>& argv);

// True when osslsigncode can make time stamps itself (-TSA-certs, version 2.7 and later;
// Debian bookworm's own 2.5 cannot, bookworm-backports' 2.9 can).
bool CanTimeStampOffline();

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Where things are in a PE file, for tests that tamper with one. Throws on a file that is
// not a PE with at least one section.
struct PeFields {
  std::uint64_t pe_header = 0;          // "PE\0\0"
  std::uint64_t checksum = 0;           // CheckSum field of the optional header
  std::uint64_t cert_entry = 0;         // data directory 4: offset and size, 4 bytes each
  std::uint64_t cert_table_offset = 0;  // value of that entry
  std::uint64_t cert_table_size = 0;
  std::uint64_t first_section_header = 0;
  std::uint64_t first_section_data = 0;  // PointerToRawData of the first section
  std::uint64_t first_section_size = 0;  // its SizeOfRawData
};
PeFields ReadPeFields(const std::vector<std::uint8_t>& bytes);

std::uint32_t GetU32(const std::vector<std::uint8_t>& bytes, std::uint64_t offset);
void PutU32(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint32_t value);

}  // namespace tolvik::test
