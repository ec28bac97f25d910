/*
 * Extracts the DER bytes of each CERTIFICATE block from PEM text. ParsePemCertificates looks for
 * begin and end lines and hands each body between them to DecodeBase64. ReadPemCertificates opens
 * a file, refuses it if it cannot be read or is too large, and then parses it. The output vector
 * is cleared first, so after a failure it holds only the blocks decoded before the bad one.
 */
#include "trust/pem.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tolvik::trust {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// The size is checked before any content is read, so a file over this limit is never loaded into
// memory.
constexpr std::uintmax_t kMaxFile = 4u << 20;

// Maps one character of the standard base64 alphabet to its 6-bit value, and anything else to -1,
// so URL-safe '-' and '_' are refused.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 with line breaks and blanks between the characters; '=' only as padding at the end.
bool DecodeBase64(std::string_view text, Der* out) {
  std::uint32_t bits = 0;
  int count = 0, padding = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = Sextet(c);
    // A data character after any '=' means the padding was not at the end.
    if (value < 0 || padding > 0) return false;
    bits = (bits << 6) | std::uint32_t(value);
    // Every fourth sextet completes 24 bits, which become three bytes; for example "TWFu" gives
    // 19, 22, 5 and 46, which become the bytes of "Man".
    if (++count % 4 == 0) {
      out->push_back(std::uint8_t(bits >> 16));
      out->push_back(std::uint8_t(bits >> 8));
      out->push_back(std::uint8_t(bits));
      bits = 0;
    }
  }
  const int rest = count % 4;
  // A lone leftover sextet cannot form a byte. With padding, the leftover sextets plus the '='
  // must make a full group, as in "TQ==" (2 + 2); unpadded endings of 2 or 3 sextets are also
  // accepted.
  if (rest == 1 || padding > 2 || (padding > 0 && rest + padding != 4)) return false;
  // Two leftover sextets hold 12 bits and the top 8 form one byte; three hold 18 bits, which give
  // two bytes.
  if (rest == 2) out->push_back(std::uint8_t(bits >> 4));
  if (rest == 3) {
    out->push_back(std::uint8_t(bits >> 10));
    out->push_back(std::uint8_t(bits >> 2));
  }
  // A body that is empty or only whitespace counts as a failure.
  return !out->empty();
}

}  // namespace

bool ParsePemCertificates(std::string_view text, std::vector<Der>* certificates, std::string* error) {
  certificates->clear();
  // The next search starts after this block's end line, so blocks are taken in order and only
  // certificate begin lines are ever matched.
  for (size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
    const size_t body = at + kBegin.size();
    // If another begin line comes before this block's end line, its dashes land in the body and
    // the base64 check fails.
    const size_t end = text.find(kEnd, body);
    if (end == std::string_view::npos) {
      *error = "a certificate has no end line";
      return false;
    }
    Der der;
    if (!DecodeBase64(text.substr(body, end - body), &der)) {
      *error = "certificate " + std::to_string(certificates->size() + 1) + " is not valid base64";
      return false;
    }
    certificates->push_back(std::move(der));
    at = end + kEnd.size();
  }
  if (certificates->empty()) {
    *error = "no certificate in it";
    return false;
  }
  return true;
}

bool ReadPemCertificates(const std::string& path, std::vector<Der>* certificates, std::string* error) {
  // A path from the settings is UTF-8; on Windows the stream must open it by its wide name.
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  // With an error_code, file_size does not throw; a size error and a stream that failed to open
  // both report "cannot be read".
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) {
    *error = "cannot be read";
    return false;
  }
  if (size > kMaxFile) {
    *error = "larger than 4 MiB";
    return false;
  }
  // The file is read in binary mode, so CRLF line endings reach the decoder unchanged, where they
  // are skipped as whitespace.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParsePemCertificates(text, certificates, error);
}

}  // namespace tolvik::trust
