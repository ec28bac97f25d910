/*
 * Converts TlsScenarios to and from the key=value text the scenario tool writes: one anchors line
 * plus one name=port line per scenario.
 */
#include "support/tls_scenarios.h"

#include <sstream>

namespace tolvik::test {

std::string FormatTlsScenarios(const TlsScenarios& scenarios) {
  std::string text = "anchors=" + scenarios.anchors + "\n";
  for (const auto& [name, port] : scenarios.ports) text += name + "=" + std::to_string(port) + "\n";
  return text;
}

bool ParseTlsScenarios(const std::string& text, TlsScenarios* out) {
  TlsScenarios result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Dropping a trailing carriage return accepts files with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "anchors") {
      result.anchors = value;
      continue;
    }
    try {
      // stoul throws on non-numeric text, caught below; 0 and values above 65535 are refused, so
      // "good=70000" fails the whole parse.
      const unsigned long port = std::stoul(value);
      if (port == 0 || port > 65535) return false;
      result.ports[key] = static_cast<uint16_t>(port);
    } catch (const std::exception&) {
      return false;
    }
  }
  // *out is written only when anchors and every name in kTlsScenarioNames are present; unknown
  // names are kept, and a repeated key keeps its last value.
  if (result.anchors.empty()) return false;
  for (const char* name : kTlsScenarioNames)
    if (!result.ports.count(name)) return false;
  *out = std::move(result);
  return true;
}

}  // namespace tolvik::test
