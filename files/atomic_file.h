// Writes a file beside its target and moves it into place only on Commit, so a failure
// at any point leaves the target byte for byte. A target that is a symbolic link stays a
// link: the file it names is written (beside that file) and replaced. One thread uses an
// object at a time.
#pragma once

#include <cstdio>
#include <string>

#include "base/follow_links.h"

namespace tolvik {

class AtomicFile {
 public:
  // Creates a new, uniquely named temporary file in the target's folder, first removing
  // the temporary files of the same target that an earlier process left behind when it
  // ended before Commit (closed or killed in the middle of a download); a temporary
  // file that another running process still writes is never removed.
  // Throws EFCreateError("Unable to create file \"<target>\"") when it cannot.
  explicit AtomicFile(std::string target);
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes. Throws EInOutError on a write failure (disk full...).
  void Write(const void* data, size_t size);
  // Flushes, closes and moves the file over the target, keeping the target's permission
  // bits (never setuid or setgid) when it exists, and flushes the folder. Throws
  // EFCreateError naming the target when the move fails.
  void Commit();
  // Flushes and closes without moving; the caller may inspect TempPath() and then call
  // Commit() or let the destructor remove it. Throws EInOutError when flushing fails.
  void Close();

  const std::string& TempPath() const { return temp_; }
  const std::string& Target() const { return target_; }

 private:
  std::string target_;  // as given, for messages
  std::string real_;    // the file finally written, all links followed
  std::string temp_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

// Replaces `target` with `content` through an AtomicFile. Throws as AtomicFile does.
void WriteFileAtomically(const std::string& target, const std::string& content);

}  // namespace tolvik
