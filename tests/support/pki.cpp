/*
 * Builds test fixtures on disk by running the openssl and osslsigncode command-line tools through
 * /bin/sh, and adds small PE byte helpers. TestPki keeps its own openssl ca setup: a config file
 * with one extension section per certificate profile, an index database, a serial file and an
 * issued directory. Each Make call generates a key, writes a request and has openssl sign it under
 * a chosen profile and validity window, then returns the certificate and key paths. NewName's
 * counter keeps every generated file name unique, and Profile appends sections to the shared
 * config when a leaf asks for a subjectAltName. MakeMinimalPe writes a one-section PE image by
 * hand, SignPe signs it with a credential, optional chain and time stamp, and ReadPeFields finds
 * the offsets a test needs to patch the result with GetU32 and PutU32.
 */
#include "support/pki.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvik::test {
namespace {

namespace fs = std::filesystem;

// Quotes one word for /bin/sh.
std::string ShellQuote(const std::string& word) {
  // Single quotes stop the shell from expanding anything. An embedded quote closes the quoted
  // text, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty word becomes ''
  // and still counts as one argument.
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ReadText(const std::string& path) {
  // The explicit check gives an error naming the missing path before ReadAll is called.
  if (!fs::exists(path)) throw std::runtime_error("missing " + path);
  return ReadAll(path);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open or write leaves the stream failed, so the flush test catches both.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// -subj syntax: "/CN=.../O=...", with the separators escaped inside values.
std::string SubjectText(const std::string& common_name, const std::string& organization) {
  auto escape = [](const std::string& value) {
    std::string out;
    for (char c : value) {
      // An unescaped separator would start a new attribute, so "A/B" is written "A\/B".
      if (c == '/' || c == '\\' || c == '+' || c == '=') out += '\\';
      out += c;
    }
    return out;
  };
  std::string subject;
  if (!organization.empty()) subject += "/O=" + escape(organization);
  if (!common_name.empty()) subject += "/CN=" + escape(common_name);
  // Throws when both names are empty, since -subj would then be empty.
  if (subject.empty()) throw std::runtime_error("a certificate needs a CN or an O");
  return subject;
}

// Fixed little-endian writer for the hand-built PE.
struct ByteWriter {
  // Writes by index into a vector the caller has already sized, with no growth. pos may be set
  // directly to jump over zero-filled regions.
  std::vector<std::uint8_t>& out;
  std::size_t pos;
  void U8(std::uint8_t v) { out[pos++] = v; }
  // Low byte first, and each wider writer is built from two narrower ones, so every value is
  // little-endian.
  void U16(std::uint16_t v) {
    U8(std::uint8_t(v));
    U8(std::uint8_t(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(std::uint16_t(v));
    U16(std::uint16_t(v >> 16));
  }
  void U64(std::uint64_t v) {
    U32(std::uint32_t(v));
    U32(std::uint32_t(v >> 32));
  }
  void Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) U8(b[i]);
  }
};

// a must be nonzero. AlignUp(3, 0x200) is 0x200 and AlignUp(0x200, 0x200) stays 0x200.
std::uint64_t AlignUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

std::string RunTool(const std::vector<std::string>& argv) {
  std::string command;
  // Every word is quoted, the program name included, and the words are joined by single spaces.
  for (const auto& word : argv) command += (command.empty() ? "" : " ") + ShellQuote(word);
  const TempDir scratch;
  const std::string log = scratch.File("output.log");
  // Standard input comes from /dev/null, so a tool that prompts sees end of file instead of
  // waiting. Both output streams go to one log, so a failure message includes stderr.
  const int status = std::system((command + " </dev/null >" + ShellQuote(log) + " 2>&1").c_str());
  // Read before the status check, so the output can go into the exception.
  const std::string output = ReadAll(log);
  if (status != 0) {
    throw std::runtime_error("command failed (status " + std::to_string(status) + "): " + command + "\n" + output);
  }
  return output;
}

// Looks for the time-stamping option in the help text. RunTool throws rather than returning false
// when the tool is missing or its help exits nonzero.
bool CanTimeStampOffline() { return RunTool({"osslsigncode", "--help"}).find("-TSA-certs") != std::string::npos; }

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::uint32_t GetU32(const std::vector<std::uint8_t>& b, std::uint64_t off) {
  if (off + 4 > b.size()) throw std::runtime_error("offset outside the file");
  // The top byte is widened before shifting, so a byte of 0x80 or more is not shifted into an
  // int's sign bit. The lower bytes fit in int as they are.
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (std::uint32_t(b[off + 3]) << 24);
}

void PutU32(std::vector<std::uint8_t>& b, std::uint64_t off, std::uint32_t v) {
  if (off + 4 > b.size()) throw std::runtime_error("offset outside the file");
  // Little-endian, the same byte order GetU32 reads.
  for (int i = 0; i < 4; ++i) b[off + i] = std::uint8_t(v >> (8 * i));
}

// --- TestPki -----------------------------------------------------------------------------

TestPki::TestPki() {
  // openssl ca needs its database, serial file and output directory to exist before the first
  // signing. The serial is read as hex.
  fs::create_directory(Path("issued"));
  WriteText(Path("index.txt"), "");
  WriteText(Path("serial"), "1000\n");
  config_ = Path("openssl.cnf");
  // [ req ] must name a distinguished_name section even though -subj supplies the subject. The
  // any_name policy makes every field optional, so a subject with only CN or only O passes.
  // unique_subject = no lets one subject be issued again. copy_extensions = none keeps request
  // extensions out, so only the profile's extensions appear. Every section after any_name is a
  // profile for -extensions.
  WriteText(config_,
            "[ req ]\n"
            "distinguished_name = dn\n"
            "[ dn ]\n"
            "[ ca ]\n"
            "default_ca = test_ca\n"
            "[ test_ca ]\n"
            "database = " + Path("index.txt") + "\n"
            "new_certs_dir = " + Path("issued") + "\n"
            "serial = " + Path("serial") + "\n"
            "default_md = sha256\n"
            "policy = any_name\n"
            "unique_subject = no\n"
            "copy_extensions = none\n"
            "email_in_dn = no\n"
            "[ any_name ]\n"
            "organizationName = optional\n"
            "organizationalUnitName = optional\n"
            "commonName = optional\n"
            "[ root ]\n"
            "basicConstraints = critical, CA:true\n"
            "keyUsage = critical, keyCertSign, cRLSign\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ root_netscape_cert_type ]\n"
            "basicConstraints = critical, CA:true\n"
            "keyUsage = critical, digitalSignature, keyCertSign, cRLSign\n"
            "nsCertType = critical, objsign, objCA\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ root_unknown_critical ]\n"
            "basicConstraints = critical, CA:true\n"
            "keyUsage = critical, keyCertSign, cRLSign\n"
            "1.3.6.1.4.1.55738.1.1 = critical, ASN1:NULL\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ intermediate_unknown_critical ]\n"
            "basicConstraints = critical, CA:true, pathlen:0\n"
            "keyUsage = critical, keyCertSign, cRLSign\n"
            "1.3.6.1.4.1.55738.1.1 = critical, ASN1:NULL\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ root_without_ca_flag ]\n"
            "keyUsage = critical, keyCertSign, cRLSign\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ root_without_key_usage ]\n"
            "basicConstraints = critical, CA:true\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ root_without_cert_sign ]\n"
            "basicConstraints = critical, CA:true\n"
            "keyUsage = critical, digitalSignature\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ intermediate ]\n"
            "basicConstraints = critical, CA:true, pathlen:0\n"
            "keyUsage = critical, keyCertSign, cRLSign\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ intermediate_server_auth ]\n"
            "basicConstraints = critical, CA:true, pathlen:0\n"
            "keyUsage = critical, keyCertSign, cRLSign\n"
            "extendedKeyUsage = serverAuth\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ code_signing ]\n"
            "basicConstraints = critical, CA:false\n"
            "keyUsage = critical, digitalSignature\n"
            "extendedKeyUsage = codeSigning\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ server_auth ]\n"
            "basicConstraints = critical, CA:false\n"
            "keyUsage = critical, digitalSignature\n"
            "extendedKeyUsage = serverAuth\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ time_stamping ]\n"
            "basicConstraints = critical, CA:false\n"
            "keyUsage = critical, digitalSignature\n"
            "extendedKeyUsage = critical, timeStamping\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n"
            "[ no_usage ]\n"
            "basicConstraints = critical, CA:false\n"
            "keyUsage = critical, digitalSignature\n"
            "subjectKeyIdentifier = hash\n"
            "authorityKeyIdentifier = keyid:always\n");
}

// The counter is shared by all stems, so names run "root-1", "cert-2", "san-3".
std::string TestPki::NewName(const std::string& stem) { return stem + "-" + std::to_string(++counter_); }

std::string TestPki::MakeKey(const std::string& name, KeyType key) {
  const std::string path = Path(name + ".key");
  std::vector<std::string> argv = {"openssl", "genpkey", "-out", path};
  switch (key) {
    case KeyType::kRsa1024: argv.insert(argv.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"}); break;
    case KeyType::kRsa2048: argv.insert(argv.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}); break;
    case KeyType::kRsa3072: argv.insert(argv.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:3072"}); break;
    case KeyType::kEcP256: argv.insert(argv.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}); break;
    case KeyType::kEcP384: argv.insert(argv.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}); break;
  }
  // The key is written unencrypted, since no cipher is given. RunTool throws if generation fails.
  RunTool(argv);
  return path;
}

Credential TestPki::MakeRootCa(const std::string& common_name, KeyType key, RootKind kind) {
  const std::string name = NewName("root");
  // Certificate, key and request share one stem, e.g. root-1.crt, root-1.key and root-1.csr.
  Credential root{Path(name + ".crt"), MakeKey(name, key)};
  const char* profile = "root";
  switch (kind) {
    case RootKind::kCa: profile = "root"; break;
    case RootKind::kNoBasicConstraints: profile = "root_without_ca_flag"; break;
    case RootKind::kNoKeyUsage: profile = "root_without_key_usage"; break;
    case RootKind::kNoCertSign: profile = "root_without_cert_sign"; break;
    case RootKind::kNetscapeCertType: profile = "root_netscape_cert_type"; break;
    case RootKind::kUnknownCritical: profile = "root_unknown_critical"; break;
  }
  // Back-dated, so that time stamps made "in 2020" find their roots valid.
  const std::string request = Path(name + ".csr");
  RunTool({"openssl", "req", "-new", "-utf8", "-config", config_, "-key", root.key, "-subj",
           SubjectText(common_name, ""), "-out", request});
  // Signing with openssl ca -selfsign applies the profile's extensions and lets -startdate and
  // -enddate fix the validity window.
  RunTool({"openssl", "ca", "-batch", "-notext", "-utf8", "-selfsign", "-config", config_, "-extensions", profile,
           "-keyfile", root.key, "-in", request, "-out", root.cert, "-startdate", "20191201000000Z", "-enddate",
           "20451231235959Z"});
  return root;
}

// The extension section for a leaf: the usage profile, plus a subjectAltName when asked.
std::string TestPki::Profile(const LeafOptions& options) {
  const char* base = "code_signing";
  switch (options.usage) {
    case CertUsage::kCodeSigning: base = "code_signing"; break;
    case CertUsage::kServerAuth: base = "server_auth"; break;
    case CertUsage::kTimeStamping: base = "time_stamping"; break;
    case CertUsage::kNone: base = "no_usage"; break;
  }
  // Without a SAN name the base section is used as it stands.
  if (options.san_common_name.empty()) return base;
  const std::string section = NewName("san");
  std::string text = ReadText(config_);
  // The header "[ code_signing ]\n" is strlen(base) + 5 characters long: "[ " plus " ]\n". The
  // copied body runs from there to the next "[".
  const std::size_t at = text.find("[ " + std::string(base) + " ]\n");
  const std::size_t end = text.find("[", at + 1);
  // With base "server_auth" and section "san-4", this appends "[ san-4 ]", the server_auth lines,
  // "subjectAltName = dirName:san-4_dn", and a "[ san-4_dn ]" section holding the CN.
  text += "[ " + section + " ]\n" + text.substr(at + std::strlen(base) + 5, end - at - std::strlen(base) - 5) +
          "subjectAltName = dirName:" + section + "_dn\n[ " + section + "_dn ]\nCN = " + options.san_common_name +
          "\n";
  // The config keeps growing: each added section has a unique name and stays for later calls.
  WriteText(config_, text);
  return section;
}

Credential TestPki::Issue(const Credential& issuer, const std::string& subject, KeyType key,
                          const std::string& profile, const LeafOptions& options) {
  const std::string name = NewName("cert");
  Credential cred{Path(name + ".crt"), MakeKey(name, key)};
  const std::string request = Path(name + ".csr");
  RunTool({"openssl", "req", "-new", "-utf8", "-config", config_, "-key", cred.key, "-subj", subject, "-out", request});
  // -preserveDN keeps the request's subject fields in their own order rather than reordering them
  // by the policy.
  std::vector<std::string> argv = {"openssl", "ca", "-batch", "-notext", "-utf8", "-preserveDN",
                                   "-config", config_, "-extensions", profile, "-cert", issuer.cert,
                                   "-keyfile", issuer.key, "-in", request, "-out", cred.cert};
  if (!options.subject_alt_names.empty()) {
    // The profile's own lines plus the names, in a section of their own.
    const std::string config = ReadText(config_);
    const size_t begin = config.find("[ " + profile + " ]\n");
    if (begin == std::string::npos) throw std::runtime_error("no profile " + profile);
    // The body starts after the header line and ends at the next "[ " header, or at the end of the
    // file.
    const size_t body = config.find('\n', begin) + 1;
    const size_t end = config.find("[ ", body);
    const std::string extensions = Path(name + ".ext");
    WriteText(extensions, "[ ext ]\n" + config.substr(body, end - body) + "subjectAltName = " + options.subject_alt_names + "\n");
    // The section is now named inside the -extfile file, so the -extensions value becomes "ext".
    const auto at = std::find(argv.begin(), argv.end(), profile);
    *at = "ext";
    argv.insert(argv.end(), {"-extfile", extensions});
  }
  // When several validity options are set, expired wins, then from_2030, then since_2020.
  if (options.expired) {
    argv.insert(argv.end(), {"-startdate", "20200101000000Z", "-enddate", "20201231235959Z"});
  } else if (options.from_2030) {
    argv.insert(argv.end(), {"-startdate", "20300101000000Z", "-enddate", "20351231235959Z"});
  } else if (options.since_2020) {
    argv.insert(argv.end(), {"-startdate", "20200101000000Z", "-enddate", "20451231235959Z"});
  } else {
    // The default window is 365 days counted from now.
    argv.insert(argv.end(), {"-days", "365"});
  }
  RunTool(argv);
  return cred;
}

Credential TestPki::MakeSelfSigned(const LeafOptions& options) {
  const std::string name = NewName("self");
  Credential cred{Path(name + ".crt"), MakeKey(name, options.key)};
  const std::string subject =
      options.subject.empty() ? SubjectText(options.common_name, options.organization) : options.subject;
  // req -x509 signs the request with its own key, adds the profile's extensions and gives a year
  // of validity from now.
  RunTool({"openssl", "req", "-x509", "-new", "-utf8", "-config", config_, "-extensions", Profile(options), "-key",
           cred.key, "-subj", subject, "-days", "365", "-sha256", "-out", cred.cert});
  return cred;
}

Credential TestPki::MakeIntermediateCa(const Credential& issuer, const std::string& common_name, CertUsage usage,
                                      bool unknown_critical) {
  if (usage != CertUsage::kNone && usage != CertUsage::kServerAuth) {
    throw std::runtime_error("intermediate usage must be kNone or kServerAuth");
  }
  // kServerAuth takes priority over unknown_critical.
  const char* profile = usage == CertUsage::kServerAuth ? "intermediate_server_auth"
                        : unknown_critical              ? "intermediate_unknown_critical"
                                                        : "intermediate";
  // Every other LeafOptions field keeps its default. The 2020 start date keeps the intermediate
  // valid for time stamps made in 2020.
  return Issue(issuer, SubjectText(common_name, ""), KeyType::kRsa2048, profile, {.since_2020 = true});
}

Credential TestPki::MakeLeaf(const Credential& issuer, const LeafOptions& options) {
  const std::string subject =
      options.subject.empty() ? SubjectText(options.common_name, options.organization) : options.subject;
  // Profile runs before Issue and may append a SAN section to the config.
  return Issue(issuer, subject, options.key, Profile(options), options);
}

std::string TestPki::Bundle(const std::string& name, const std::vector<Credential>& creds) const {
  std::string pem;
  // Certificates are concatenated in the order given, each file's PEM unchanged.
  for (const auto& c : creds) pem += ReadText(c.cert);
  const std::string path = Path(name);
  WriteText(path, pem);
  return path;
}

// --- PE files ----------------------------------------------------------------------------

std::string MakeMinimalPe(const std::string& path, const PeOptions& options) {
  constexpr std::uint32_t kFileAlignment = 0x200, kSectionAlignment = 0x1000, kPeOffset = 0x80;
  static const std::uint8_t kCode[] = {0x31, 0xc0, 0xc3};  // xor eax, eax; ret
  const bool plus = options.pe32_plus;
  const std::uint16_t optional_size = plus ? 240 : 224;
  // A 10-byte payload gives code_size 13, raw_size 0x200 and an image of 0x400 bytes.
  const std::uint32_t code_size = std::uint32_t(sizeof kCode + options.payload.size());
  const std::uint32_t raw_size = std::uint32_t(AlignUp(code_size, kFileAlignment));
  // The headers end at 0x80 + 24 + 240 + 40 = 0x1b0 for PE32+, and at 0x1a0 for PE32.
  const std::uint32_t headers_size = kFileAlignment;  // everything below fits in 0x200 bytes
  std::vector<std::uint8_t> image(headers_size + raw_size, 0);

  ByteWriter w{image, 0};
  w.Bytes("MZ", 2);
  // The offset of the PE header is stored at 0x3c.
  w.pos = 0x3c;
  w.U32(kPeOffset);
  w.pos = kPeOffset;  // no DOS stub: nothing runs this file under DOS
  w.Bytes("PE\0\0", 4);
  // A zero machine option means the default for the chosen bitness.
  w.U16(options.machine ? options.machine : plus ? 0x8664 : 0x014c);  // Machine
  w.U16(1);                         // NumberOfSections
  w.U32(0x5f5e1000);                // TimeDateStamp
  // PointerToSymbolTable and NumberOfSymbols.
  w.U32(0), w.U32(0);               // symbol table
  w.U16(optional_size);
  // Executable; large-address-aware or 32-bit machine; a DLL when asked.
  w.U16(std::uint16_t((plus ? 0x0022 : 0x0102) | (options.dll ? 0x2000 : 0)));
  w.U16(plus ? 0x20b : 0x10b);      // Magic
  w.U8(14), w.U8(0);                // linker version
  w.U32(raw_size), w.U32(0), w.U32(0);  // code, initialised, uninitialised data sizes
  // The entry point is the start of .text, where kCode is placed.
  w.U32(kSectionAlignment);         // AddressOfEntryPoint: start of .text
  w.U32(kSectionAlignment);         // BaseOfCode
  if (plus) {
    w.U64(0x140000000);             // ImageBase
  } else {
    w.U32(0);                       // BaseOfData
    w.U32(0x400000);                // ImageBase
  }
  // SectionAlignment, then FileAlignment.
  w.U32(kSectionAlignment), w.U32(kFileAlignment);
  w.U16(6), w.U16(0), w.U16(0), w.U16(0), w.U16(6), w.U16(0);  // OS, image, subsystem versions
  w.U32(0);                                                   // Win32VersionValue
  // One page for the headers plus the code rounded up to a page: with 3 code bytes this is 0x1000
  // + 0x1000 = 0x2000.
  w.U32(std::uint32_t(kSectionAlignment + AlignUp(code_size, kSectionAlignment)));  // SizeOfImage
  // SizeOfHeaders.
  w.U32(headers_size);
  w.U32(0);                          // CheckSum
  w.U16(options.subsystem);          // Subsystem
  w.U16(0x8160);                     // DllCharacteristics: ASLR, NX, terminal-server aware
  if (plus) {
    // Stack reserve and commit, then heap reserve and commit, eight bytes each in PE32+ and four
    // in PE32. This puts CheckSum at offset 64 and the data directories at 112 or 96, the offsets
    // ReadPeFields uses.
    w.U64(0x100000), w.U64(0x1000), w.U64(0x100000), w.U64(0x1000);
  } else {
    w.U32(0x100000), w.U32(0x1000), w.U32(0x100000), w.U32(0x1000);
  }
  w.U32(0);                          // LoaderFlags
  w.U32(16);                         // NumberOfRvaAndSizes; the directories stay zero
  // Skipping is enough because the image starts zero-filled. The optional header ends at 112 + 128
  // = 240 or 96 + 128 = 224 bytes, matching optional_size.
  w.pos += 16 * 8;

  w.Bytes(".text\0\0\0", 8);
  w.U32(code_size);                  // VirtualSize
  w.U32(kSectionAlignment);          // VirtualAddress
  // SizeOfRawData.
  w.U32(raw_size);
  w.U32(headers_size);               // PointerToRawData
  // Relocation and line-number pointers, then their counts.
  w.U32(0), w.U32(0), w.U16(0), w.U16(0);
  w.U32(0x60000020);                 // code, execute, read

  w.pos = headers_size;
  w.Bytes(kCode, sizeof kCode);
  // The payload follows the code inside .text, and the zeros up to raw_size remain as padding.
  w.Bytes(options.payload.data(), options.payload.size());
  WriteBytes(path, image);
  return path;
}

std::string SignPe(const std::string& in, const std::string& out, const Credential& signer,
                   const SignOptions& options) {
  // The signer's certificate first, then the intermediates: osslsigncode puts them all
  // into the signature's certificate bag.
  std::string chain_pem = ReadText(signer.cert);
  for (const auto& c : options.chain) chain_pem += ReadText(c.cert);
  const std::string chain = out + ".chain.pem";
  WriteText(chain, chain_pem);

  // options.digest is passed to -h as it stands.
  std::vector<std::string> argv = {"osslsigncode", "sign", "-certs", chain, "-key", signer.key, "-h", options.digest};
  std::string extra;
  if (!options.extra_certs.empty()) {
    for (const auto& c : options.extra_certs) extra += ReadText(c.cert);
    WriteText(out + ".extra.pem", extra);
    argv.insert(argv.end(), {"-ac", out + ".extra.pem"});
  }
  if (options.timestamp_authority) {
    // The time stamp is made from a local credential. CanTimeStampOffline tells whether the
    // installed tool accepts these options.
    argv.insert(argv.end(), {"-TSA-certs", options.timestamp_authority->cert, "-TSA-key",
                             options.timestamp_authority->key});
  }
  if (options.nest) argv.push_back("-nest");
  argv.insert(argv.end(), {"-in", in, "-out", out});

  std::error_code ignored;
  // The error_code overloads keep a missing file from throwing.
  fs::remove(out, ignored);
  RunTool(argv);
  // The temporary PEM files are removed only after a successful signing.
  fs::remove(chain, ignored);
  fs::remove(out + ".extra.pem", ignored);
  return out;
}

PeFields ReadPeFields(const std::vector<std::uint8_t>& b) {
  // 0x40 bytes cover the DOS header, including the PE offset at 0x3c.
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') throw std::runtime_error("not a PE file");
  PeFields f;
  f.pe_header = GetU32(b, 0x3c);
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const std::uint64_t opt = f.pe_header + 24;
  // SizeOfOptionalHeader is the low half of the 32-bit value read at offset 20.
  const std::uint64_t optional_size = GetU32(b, f.pe_header + 20) & 0xffff;
  const bool plus = (GetU32(b, opt) & 0xffff) == 0x20b;
  // NumberOfSections is the high half of the 32-bit value read at offset 4, i.e. bytes 6 and 7.
  if ((GetU32(b, f.pe_header + 4) >> 16) == 0) throw std::runtime_error("PE file without sections");
  // The offset of the checksum field, not its value.
  f.checksum = opt + 64;
  // The data directories start at 112 (PE32+) or 96 (PE32). Each entry holds eight bytes, an
  // address and a size, and the certificate table is entry 4, 4 * 8 bytes further on.
  f.cert_entry = opt + (plus ? 112 : 96) + 4 * 8;
  f.cert_table_offset = GetU32(b, f.cert_entry);
  f.cert_table_size = GetU32(b, f.cert_entry + 4);
  // Section headers follow the optional header at its declared size, not at a fixed offset.
  f.first_section_header = opt + optional_size;
  // SizeOfRawData is at +16 and PointerToRawData at +20 in a section header.
  f.first_section_size = GetU32(b, f.first_section_header + 16);
  f.first_section_data = GetU32(b, f.first_section_header + 20);
  return f;
}

}  // namespace tolvik::test
