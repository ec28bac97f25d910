/*
 * Splits an http or https URL into host, port, TLS flag and request target. It rejects what it
 * cannot place: blanks or control bytes, user info, an unclosed bracket, or a port outside 1 to
 * 65535. On failure `out` is left unchanged.
 */
#include "net/url.h"

#include <string_view>
#include <utility>

#include "net/http_text.h"

namespace tolvik {

using http_text::ParseDecimal;
using http_text::StartsWithNoCase;

bool ParseHttpUrl(const std::string& url, HttpUrl* out) {
  // Bytes at or below a blank, and DEL, fail the whole URL; bytes above 0x7f pass.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  HttpUrl result;
  std::string_view rest = url;
  if (StartsWithNoCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (StartsWithNoCase(rest, "https://")) {
    rest.remove_prefix(8);
    result.tls = true;
    result.port = 443;
  } else {
    return false;
  }
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return false;

  std::string_view port_text;
  bool has_port = false;
  // A bracketed host is stored without its brackets and may hold only hex digits, colons and dots.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    result.host = std::string(authority.substr(1, close - 1));
    result.bracketed = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      has_port = true;
      port_text = after.substr(1);
    }
    if (result.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
  } else {
    const size_t colon = authority.find(':');
    result.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
    if (result.host.find_first_of("[]") != std::string::npos) return false;
  }
  if (result.host.empty()) return false;
  // An empty port text, as in "h:", fails, and "080" gives 80.
  if (has_port) {
    const auto port = ParseDecimal(port_text);
    if (!port || *port < 1 || *port > 65535) return false;
    result.port = uint16_t(*port);
  }

  // The fragment belongs to the client alone and is never sent.
  tail = tail.substr(0, tail.find('#'));
  result.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  *out = std::move(result);
  return true;
}

}  // namespace tolvik
