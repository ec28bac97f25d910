#include <gtest/gtest.h>

#include "trust/host_name.h"

namespace tolvik::trust {
namespace {

TEST(HostNameTest, Table) {
  struct Case {
    const char* pattern;
    const char* host;
    bool matches;
  } cases[] = {
      {"updates.example.com", "updates.example.com", true},
      {"Updates.Example.COM", "updates.example.com", true},  // case-insensitive
      {"updates.example.com", "updates.example.com.", true},  // trailing dot on either side
      {"updates.example.com.", "updates.example.com", true},
      {"updates.example.com", "example.com", false},
      {"example.com", "updates.example.com", false},
      {"*.example.com", "updates.example.com", true},
      {"*.example.com", "a.b.example.com", false},  // one label only
      {"*.example.com", "example.com", false},
      {"*.example.com", ".example.com", false},
      {"*.com", "example.com", false},  // never a bare suffix
      {"*.", "example.", false},
      {"*", "example", false},
      {"up*.example.com", "updates.example.com", false},  // only a whole label is a wildcard
      {"*.*.example.com", "a.b.example.com", false},
      {"*.example.com", "xn--bcher-kva.example.com", true},  // A-labels are plain labels
      {"xn--bcher-kva.example.com", "XN--BCHER-KVA.example.com", true},
      {"bücher.example.com", "bücher.example.com", false},  // U-labels are not DNS names
      {"*.0.0.1", "127.0.0.1", false},  // addresses go by IP entries
      {"127.0.0.1", "127.0.0.1", false},
      {"*.example.com", "::1", false},
      {"", "example.com", false},
      {"example.com", "", false},
      {"a..example.com", "a..example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.host);
    EXPECT_EQ(HostNameMatches(c.pattern, c.host), c.matches);
  }
}

}  // namespace
}  // namespace tolvik::trust
