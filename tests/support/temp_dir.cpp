/*
 * Temporary-folder helpers for tests. TempDir picks a random name under the system temp folder and
 * deletes the tree on destruction. ScopedCwd restores the earlier working directory. The file
 * helpers read and write whole files in binary mode.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace tolvik::test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    std::ostringstream name;
    // Two random_device draws in hex make the name; create_directory returns false when it already
    // exists, so the loop tries another.
    name << "tolvik-test-" << std::hex << rd() << rd();
    path_ = std::filesystem::temp_directory_path() / name.str();
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // For a missing file the stream has nothing to insert, so the result stays empty.
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

std::vector<std::string> FileNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator order is unspecified; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tolvik::test
