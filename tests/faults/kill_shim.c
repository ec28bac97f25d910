/* Test-only LD_PRELOAD library: counts the calls by which a process changes files and
 * kills the process with SIGKILL just before the Nth one. Never linked into the product;
 * it acts only when preloaded and told to by the environment:
 *   TOLVIK_KILL_STEP=S     count only the calls described as S ("rename tolvik.ini")
 *   TOLVIK_KILL_AT=N       SIGKILL before the Nth counted call (1-based)
 *   TOLVIK_KILL_TRACE=F    append "N call path" for every call to file F
 * A path is described relative to the working folder ("." for the folder itself), with
 * the 16 random hex digits of a temporary file's name as "*", so that the description
 * of a step is the same in every run.
 * Counted: open/openat/creat that create or open for writing, fwrite, fflush, fclose of
 * a stream, fsync, fdatasync, rename, renameat, unlink, unlinkat, remove, chmod, mkdir.
 * Chosen over a stalling server (which reaches only the inside of downloads) and gdb
 * (slow, fragile): every step that writes is reached in order, whatever thread makes it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static long kill_at = -1;
static const char* kill_step = NULL;
static int trace_fd = -2;
static long counter = 0;
static long matched = 0;
static char cwd[4096];

static void setup(void) {
  if (trace_fd != -2) return;
  const char* at = getenv("TOLVIK_KILL_AT");
  kill_at = at ? atol(at) : -1;
  kill_step = getenv("TOLVIK_KILL_STEP");
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  const char* trace = getenv("TOLVIK_KILL_TRACE");
  /* The raw system call: the shim's own file must not count. */
  trace_fd = trace ? (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
}

static void fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

static int is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

static void describe(const char* call, const char* path, char* out, size_t size) {
  size_t len = strlen(cwd);
  if (!path) path = "";
  if (len && strncmp(path, cwd, len) == 0 && (path[len] == '/' || path[len] == '\0')) {
    path += len;
    if (*path == '/') ++path;
  }
  if (path[0] == '.' && path[1] == '/') path += 2;
  if (*path == '\0') path = ".";
  size_t o = (size_t)snprintf(out, size, "%s ", call);
  for (const char* p = path; *p && o + 2 < size; ++p) {
    int run = 0;
    while (run < 16 && is_hex(p[run])) ++run;
    if (run == 16 && !is_hex(p[16]) && p > path && p[-1] == '.') {
      out[o++] = '*';
      p += 15;
    } else {
      out[o++] = *p;
    }
  }
  out[o] = '\0';
}

static void event(const char* call, const char* path) {
  setup();
  char what[4200];
  describe(call, path, what, sizeof what);
  const long n = __atomic_add_fetch(&counter, 1, __ATOMIC_SEQ_CST);
  if (trace_fd >= 0) {
    char line[4300];
    const int len = snprintf(line, sizeof line, "%ld %s\n", n, what);
    if (len > 0) syscall(SYS_write, trace_fd, line, (size_t)(len < (int)sizeof line ? len : (int)sizeof line - 1));
  }
  if (kill_step && strcmp(kill_step, what) != 0) return;
  if (__atomic_add_fetch(&matched, 1, __ATOMIC_SEQ_CST) == kill_at) syscall(SYS_kill, getpid(), SIGKILL);
}

static void stream_event(const char* call, FILE* f) {
  char path[4096];
  fd_path(fileno(f), path, sizeof path);
  event(call, path);
}

#define NEXT(name)                 \
  static __typeof__(name)* next_##name; \
  if (!next_##name) next_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static int writes(int flags) { return (flags & (O_CREAT | O_TRUNC)) || (flags & O_ACCMODE) != O_RDONLY; }

int open(const char* path, int flags, ...) {
  va_list ap; va_start(ap, flags); mode_t mode = va_arg(ap, mode_t); va_end(ap);
  NEXT(open);
  if (writes(flags)) event("open", path);
  return next_open(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list ap; va_start(ap, flags); mode_t mode = va_arg(ap, mode_t); va_end(ap);
  NEXT(open64);
  if (writes(flags)) event("open", path);
  return next_open64(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  va_list ap; va_start(ap, flags); mode_t mode = va_arg(ap, mode_t); va_end(ap);
  NEXT(openat);
  if (writes(flags)) event("open", path);
  return next_openat(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  va_list ap; va_start(ap, flags); mode_t mode = va_arg(ap, mode_t); va_end(ap);
  NEXT(openat64);
  if (writes(flags)) event("open", path);
  return next_openat64(dir, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
  NEXT(creat);
  event("open", path);
  return next_creat(path, mode);
}
size_t fwrite(const void* data, size_t size, size_t count, FILE* f) {
  NEXT(fwrite);
  stream_event("fwrite", f);
  return next_fwrite(data, size, count, f);
}
int fflush(FILE* f) {
  NEXT(fflush);
  if (f && f != stdout && f != stderr) stream_event("fflush", f);
  return next_fflush(f);
}
int fclose(FILE* f) {
  NEXT(fclose);
  const int flags = fcntl(fileno(f), F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) stream_event("fclose", f);
  return next_fclose(f);
}
int fsync(int fd) {
  NEXT(fsync);
  char path[4096];
  fd_path(fd, path, sizeof path);
  event("fsync", path);
  return next_fsync(fd);
}
int fdatasync(int fd) {
  NEXT(fdatasync);
  char path[4096];
  fd_path(fd, path, sizeof path);
  event("fdatasync", path);
  return next_fdatasync(fd);
}
int rename(const char* from, const char* to) {
  NEXT(rename);
  event("rename", to);
  return next_rename(from, to);
}
int renameat(int fd1, const char* from, int fd2, const char* to) {
  NEXT(renameat);
  event("rename", to);
  return next_renameat(fd1, from, fd2, to);
}
int unlink(const char* path) {
  NEXT(unlink);
  event("unlink", path);
  return next_unlink(path);
}
int unlinkat(int dir, const char* path, int flags) {
  NEXT(unlinkat);
  event("unlink", path);
  return next_unlinkat(dir, path, flags);
}
int remove(const char* path) {
  NEXT(remove);
  event("remove", path);
  return next_remove(path);
}
int chmod(const char* path, mode_t mode) {
  NEXT(chmod);
  event("chmod", path);
  return next_chmod(path, mode);
}
int mkdir(const char* path, mode_t mode) {
  NEXT(mkdir);
  event("mkdir", path);
  return next_mkdir(path, mode);
}
