#include "trust/host_name.h"

#include <string>

namespace tolvik::trust {

namespace {

// Lower-case ASCII without one trailing dot; empty for anything that is no DNS name.
std::string Normal(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string out;
  for (const char c : name) {
    if (c <= ' ' || c > '~') return {};
    out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  if (out.empty() || out.front() == '.' || out.find("..") != std::string::npos) return {};
  return out;
}

bool IsIpAddress(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

bool HostNameMatches(std::string_view pattern, std::string_view host) {
  const std::string p = Normal(pattern), h = Normal(host);
  if (p.empty() || h.empty() || IsIpAddress(h)) return false;
  if (p.rfind("*.", 0) != 0) return p == h;
  const std::string suffix = p.substr(1);  // ".example.com"
  // A wildcard needs at least two labels under it, and no second wildcard.
  if (suffix.find('.', 1) == std::string::npos || suffix.find('*') != std::string::npos) return false;
  const size_t dot = h.find('.');
  return dot != std::string::npos && dot > 0 && h.compare(dot, std::string::npos, suffix) == 0;
}

}  // namespace tolvik::trust
