// Whether a DNS name from a server's certificate names the host the updater asked for,
// by the rules browsers apply. Used where the system's own check cannot be relied on
// (Wine's SChannel); the same function on every build, so it is tested on Linux too.
#pragma once

#include <string_view>

namespace tolvik::trust {

// `pattern` is a subjectAltName DNS entry, `host` the name asked for (ASCII; an
// internationalised name in its A-label form "xn--..."). Case-insensitive, one trailing
// dot ignored on either side. A wildcard counts only as the whole leftmost label
// ("*.example.com"), matches exactly one label, never on a bare suffix like "*.com" and
// never for an IP address, which certificates name in their IP entries instead. Any
// thread; never throws.
bool HostNameMatches(std::string_view pattern, std::string_view host);

}  // namespace tolvik::trust
