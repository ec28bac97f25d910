// File primitives behind AtomicFile, one implementation per OS folder. Any thread.
#pragma once

#include <cstdio>
#include <string>

namespace tolvik::os {

// Creates `path`, which must not exist yet (exclusive create), opened for binary writing
// and marked as in use while it is open (Linux: an flock; Windows: opened without
// sharing). The open file, or nullptr with *exists telling whether the name was taken.
std::FILE* CreateNewFile(const std::string& path, bool* exists);

// Pushes the file's data to the disk. False on failure.
bool SyncFile(std::FILE* f);

// How ReadRegularFile ended.
enum class FileRead {
  kRead,        // *content holds the bytes
  kMissing,     // no such file
  kNotRegular,  // something else has the name: a link, a FIFO, a device, a folder
  kFailed,      // a regular file, or nothing known, that could not be read
};

// Reads the last `max_bytes` (all of a smaller file) of `path` into *content, only when
// `path` itself is a regular file: never through a link, and opened without waiting
// (a FIFO or a device in its place is refused, not read). Never throws but bad_alloc.
FileRead ReadRegularFile(const std::string& path, size_t max_bytes, std::string* content);

// Removes a temporary file left behind, unless a running process still has it open as
// CreateNewFile made it. Never follows a link. Failures are ignored.
void RemoveUnusedTempFile(const std::string& path);

}  // namespace tolvik::os
