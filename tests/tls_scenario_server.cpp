// Serves the HTTPS test scenarios on 127.0.0.1 for a test runner that cannot serve them
// itself (the Windows build under Wine). Writes their description to the file given as
// the first argument, file paths prefixed by the optional second argument ("Z:" for
// Wine), then serves until its standard input ends.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "support/tls_scenarios.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: tls_scenario_server <description file> [path prefix]\n";
    return 2;
  }
  try {
    const auto servers = tolvik::test::StartTlsScenarioServers();
    tolvik::test::TlsScenarios description = servers->Description();
    if (argc == 3) description.anchors = argv[2] + description.anchors;
    const std::string temporary = std::string(argv[1]) + ".part";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << tolvik::test::FormatTlsScenarios(description);
      if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
    }
    // Appears whole: a reader never sees half a description.
    if (std::rename(temporary.c_str(), argv[1]) != 0) throw std::runtime_error("cannot write " + std::string(argv[1]));
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  } catch (const std::exception& e) {
    std::cerr << "tls_scenario_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
