// Name resolution through getaddrinfo, which POSIX and Winsock offer alike: one file for
// both builds. Only the system headers differ; Winsock is started by the caller
// (SocketsReady) before any lookup.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>
#include <vector>

#include "platform/socket.h"

namespace tolvik::os {

std::vector<SocketAddress> ResolveTcp(const std::string& host, uint16_t port, bool numeric_only) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return {};
  std::vector<SocketAddress> found;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(ai->ai_addr);
    found.push_back({ai->ai_family, {bytes, bytes + ai->ai_addrlen}});
  }
  ::freeaddrinfo(list);
  return found;
}

}  // namespace tolvik::os
