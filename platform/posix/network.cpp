#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os.h"

namespace tolvik::os {

namespace {

// A default route in /proc/net/route has destination 00000000; in /proc/net/ipv6_route
// the destination and prefix length are all zeros. Loopback routes do not count.
bool HasDefaultRouteV4() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest;
    if (fields >> iface >> dest && dest == "00000000" && iface != "lo") return true;
  }
  return false;
}

bool HasDefaultRouteV6() {
  std::ifstream in("/proc/net/ipv6_route");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dest, plen, src, splen, next, metric, ref, use, flags, iface;
    if (!(fields >> dest >> plen >> src >> splen >> next >> metric >> ref >> use >> flags >> iface)) continue;
    if (dest == std::string(32, '0') && plen == "00" && iface != "lo") {
      // Skip the "unreachable" default route the kernel keeps (flag RTF_REJECT 0x0200).
      const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
      if (!(f & 0x0200)) return true;
    }
  }
  return false;
}

}  // namespace

bool InternetConnected() { return HasDefaultRouteV4() || HasDefaultRouteV6(); }

}  // namespace tolvik::os
