// Certificates from PEM files (the pins TrustAnchors, TimeStampAnchors and
// TlsTrustAnchors name), read the same way on every build. Any thread; never throws but
// bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::trust {

using Der = std::vector<std::uint8_t>;

// The DER of every "CERTIFICATE" block of `text`, in order. Other blocks (a key, a CRL)
// are passed over. False, with why in *error, when a certificate block has no end line or
// its base64 is broken, or when there is no certificate at all: a pin file that is only
// partly readable is a mistake to report, not a smaller pin.
bool ParsePemCertificates(std::string_view text, std::vector<Der>* certificates, std::string* error);

// ParsePemCertificates of the file at `path` (UTF-8; at most 4 MiB). False, with why in
// *error, when it cannot be read too.
bool ReadPemCertificates(const std::string& path, std::vector<Der>* certificates, std::string* error);

}  // namespace tolvik::trust
