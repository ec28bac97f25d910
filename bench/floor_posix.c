/* The floor of the no-update hand-over: the least program that does the updater's job when
   there is nothing to update. It reads Version from tolvik.ini, makes one HTTP/1.0 GET of
   /app/update.ini on loopback, compares the two numbers and, when the installed one is not
   older, starts ./tolvik.exe --lang en and ends. Linked statically: no loader work at all.
   Usage: bench_floor PORT (the server on 127.0.0.1). Exits 0 after the start, 1 on an error,
   2 when an update would be offered. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

static size_t read_all(int fd, char* buf, size_t size) {
  size_t n = 0;
  ssize_t r;
  while (n < size - 1 && (r = read(fd, buf + n, size - 1 - n)) > 0) n += (size_t)r;
  buf[n] = '\0';
  return n;
}

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  char buf[4096];
  int fd = open("tolvik.ini", O_RDONLY);
  if (fd < 0) return 1;
  read_all(fd, buf, sizeof buf);
  close(fd);
  const char* v = strstr(buf, "\nVersion=");
  double installed = v ? strtod(v + 9, NULL) : 0;

  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0 || connect(s, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;
  static const char request[] = "GET /app/update.ini HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(s, request, sizeof request - 1) != (ssize_t)(sizeof request - 1)) return 1;
  read_all(s, buf, sizeof buf);
  close(s);
  const char* body = strstr(buf, "\r\n\r\n");
  if (strncmp(buf, "HTTP/1.1 200", 12) != 0 || !body) return 1;
  double latest = strtod(body + 4, NULL);

  if (installed < latest) return 2;
  char* args[] = {"./tolvik.exe", "--lang", "en", NULL};
  pid_t pid;
  return posix_spawn(&pid, args[0], NULL, NULL, args, environ) == 0 ? 0 : 1;
}
