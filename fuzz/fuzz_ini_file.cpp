// Fuzzes the settings file: any bytes open without a crash, a write keeps the object and
// the file in agreement, and rewriting the written file changes no byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/exception.h"
#include "update/ini_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& FilePath() {
  static const std::string path = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("tolvik-fuzz-ini-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    static const std::filesystem::path remove_at_exit = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(remove_at_exit, ec);
    });
    return (dir / "tolvik.ini").string();
  }();
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* const kSections[] = {"DEFAULT", "default", "A", " DEFAULT ", ";x", ""};
const char* const kKeys[] = {"Version", "LANG", "version", "k", ";k", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tolvik::TIniFile ini(path);
  for (const char* s : kSections)
    for (const char* k : kKeys) ini.ReadValue(s, k, "");

  ini.WriteValue("DEFAULT", "Version", "1.5");
  Check(ini.ReadValue("DEFAULT", "Version", "") == "1.5");
  const std::string written = ReadAll(path);

  // A fresh reading of the file sees what the object sees.
  const tolvik::TIniFile reopened(path);
  for (const char* s : kSections)
    for (const char* k : kKeys) Check(reopened.ReadValue(s, k, "<none>") == ini.ReadValue(s, k, "<none>"));

  // The written file is a fixed point of reading and writing.
  ini.WriteValue("", "", "");
  Check(ReadAll(path) == written);
  return 0;
}
