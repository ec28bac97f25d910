/* A stand-in launcher for the hand-over benchmark: the first thing it does is append the
   monotonic clock, in nanoseconds, to the file named by BENCH_STAMP_FILE, so the timer can
   tell when the launcher was started. Its arguments are ignored. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = getenv("BENCH_STAMP_FILE");
  if (!path) return 0;
  char line[32];
  int n = snprintf(line, sizeof line, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  /* One write: the reader never sees half a line. */
  int ok = write(fd, line, (size_t)n) == n;
  close(fd);
  return ok ? 0 : 1;
}
