// Writes the demo's loading animation: make_demo_gif [target], default "images/load.gif".
// The folder of the target is created when missing; the file is replaced atomically, so
// an interrupted run never leaves half an image behind.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "files/atomic_file.h"
#include "support/gif_writer.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [target.gif]\n", argv[0]);
    return 2;
  }
  const std::string target = argc == 2 ? argv[1] : "images/load.gif";
  try {
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    tolvik::WriteFileAtomically(target, tolvik::gif_writer::MakeDemoLoadingGif());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_gif: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", target.c_str());
  return 0;
}
