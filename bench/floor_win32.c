/* The floor of the no-update hand-over on Windows: the least program that does the
   updater's job when there is nothing to update. It reads Version from tolvik.ini, makes
   one HTTP/1.0 GET of /app/update.ini on loopback with Winsock, compares the two numbers
   and, when the installed one is not older, starts tolvik.exe --lang en and ends.
   Usage: bench_floor.exe PORT (the server on 127.0.0.1). Exits 0 after the start, 1 on an
   error, 2 when an update would be offered. */
#include <winsock2.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  char buf[4096];
  DWORD n = 0;
  HANDLE f = CreateFileA("tolvik.ini", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (f == INVALID_HANDLE_VALUE) return 1;
  if (!ReadFile(f, buf, sizeof buf - 1, &n, NULL)) n = 0;
  CloseHandle(f);
  buf[n] = '\0';
  const char* v = strstr(buf, "\nVersion=");
  double installed = v ? strtod(v + 9, NULL) : 0;

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  struct sockaddr_in addr = {0};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)atoi(argv[1]));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET || connect(s, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;
  static const char request[] = "GET /app/update.ini HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(s, request, sizeof request - 1, 0) != (int)(sizeof request - 1)) return 1;
  int got = 0, r;
  while (got < (int)sizeof buf - 1 && (r = recv(s, buf + got, (int)sizeof buf - 1 - got, 0)) > 0) got += r;
  buf[got] = '\0';
  closesocket(s);
  const char* body = strstr(buf, "\r\n\r\n");
  if (strncmp(buf, "HTTP/1.1 200", 12) != 0 || !body) return 1;
  double latest = strtod(body + 4, NULL);

  if (installed < latest) return 2;
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  char command[] = "tolvik.exe --lang en";
  if (!CreateProcessA("tolvik.exe", command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
