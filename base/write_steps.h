// A watch on every step by which the program changes a file (create, write, flush, move,
// remove). The shipped program sets no watcher: each step then costs one test of a null
// pointer. The Windows kill-point tests link a watcher of their own into a test variant
// of the program (tests/faults/kill_hook_win32.cpp) that ends the process before a chosen
// step; on Linux a preloaded library of the tests does the same from outside.
#pragma once

#include <string>

namespace tolvik::os {

// Called on the thread that makes the step, before it; must not throw.
using WriteStepWatcher = void (*)(const char* kind, const std::string& path);
extern WriteStepWatcher write_step_watcher;

// `kind` is "open", "fwrite", "fsync", "rename", "unlink" or "remove" (as the C library
// calls by those names describe them); `path` the file concerned (the target of a move).
inline void WriteStep(const char* kind, const std::string& path) {
  if (write_step_watcher) write_step_watcher(kind, path);
}

}  // namespace tolvik::os
