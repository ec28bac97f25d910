// The updater's download path on its own: one FetchToFile of URL into FILE.
// Usage: bench_fetch URL FILE. Exits 0 when the file was stored, 1 otherwise.
#include <cstdio>
#include <exception>

#include "net/http_fetch.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_fetch URL FILE\n");
    return 2;
  }
  try {
    if (tolvik::FetchToFile(argv[1], argv[2])) return 0;
    std::fprintf(stderr, "bench_fetch: the download failed\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_fetch: %s\n", e.what());
  }
  return 1;
}
