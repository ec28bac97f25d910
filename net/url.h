// The URLs of the update server: "http://host[:port]/path?query" and "https://...".
#pragma once

#include <cstdint>
#include <string>

namespace tolvik {

// The parts of a URL that a request needs.
struct HttpUrl {
  std::string host;        // as written; an IPv6 literal without its brackets
  uint16_t port = 80;      // 443 for https when the URL names none
  std::string target;      // path and query, beginning with "/"; never the fragment
  bool bracketed = false;  // the host was an IPv6 literal in brackets
  bool tls = false;        // https: the exchange runs inside a TLS session
};

// Splits an "http://" or "https://" URL. False for any other scheme, an empty host,
// credentials, a port that is not 1..65535, or a blank or control character anywhere.
// Any thread; never throws.
bool ParseHttpUrl(const std::string& url, HttpUrl* out);

}  // namespace tolvik
