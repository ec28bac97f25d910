#include "support/tls_scenarios.h"

namespace tolvik::test {

// The Windows build has no TLS server library; the Linux tool serves these tests.
std::unique_ptr<TlsScenarioServers> StartTlsScenarioServers() { return nullptr; }

}  // namespace tolvik::test
