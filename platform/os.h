// Operating-system services the core needs. One implementation per OS folder
// (platform/posix, platform/win32), chosen by CMake. All are callable from any thread
// unless noted; none throws except where noted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvik::os {

// Lets one updater at a time work in an installation folder. Linux: an exclusive flock
// on the file "tolvik-updater.lock" in the folder (created owner-only when missing, never
// removed); a lock file of another user, or one that is not a regular file, is not used,
// since another user could hold it for ever. Windows: a named mutex
// "Local\\tolvik-updater-<hash of the folder's full path>".
// Released when the object ends (and by the OS when the process ends, even killed).
// Main thread; never throws.
class InstallationLock {
 public:
  enum class Result {
    kAcquired,     // this process holds the lock
    kBusy,         // another updater holds it
    kUnavailable,  // no lock can be had here (read-only folder...); go on without one
    kNotUsed,      // the lock file is not fit to be used (Reason() says why); go on without one
  };
  InstallationLock() = default;
  ~InstallationLock();
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;

  // Tries once and never waits.
  Result TryAcquire(const std::string& folder);
  // Why the last TryAcquire answered kNotUsed, in a few words; empty otherwise.
  const std::string& Reason() const { return reason_; }

 private:
  intptr_t handle_ = -1;
  std::string reason_;
};

// Brings the main window of the updater that holds the lock to the front, when it shows
// one (Windows: found by its caption `window_caption`). Does nothing on Linux, where a
// program may not raise another's window. Any thread; never throws.
void BringOtherUpdaterToFront(const std::string& window_caption);

// True when the system reports an internet connection (Windows: InternetGetConnectedState;
// Linux: a default route exists, IPv4 or IPv6). Never throws.
bool InternetConnected();

// Starts `file` (relative to the working directory) with `parameters` split at blanks into
// argument words, without waiting and without a shell or PATH search. The result is not
// examined by the program; returns false when the start failed. Never throws.
bool StartProgram(const std::string& file, const std::string& parameters);

// First character of the user's regional thousands separator (Windows: GetLocaleInfo
// LOCALE_STHOUSAND; Linux: the user's LC_NUMERIC). ',' when it cannot be read. Never throws.
char ThousandsSeparator();

// Replaces `target` by `source` atomically (same file system expected): after a true
// return `target` holds the new bytes; after false both are as before. A `target` that is
// a symbolic link stays one: the file it names is replaced. The new file takes the old
// one's permission bits, never setuid or setgid (Linux), or its security descriptor and
// attributes (Windows: ReplaceFileW, else MoveFileExW). The folder is flushed before the
// move counts as done. Never throws.
bool MoveIntoPlace(const std::string& source, const std::string& target);

}  // namespace tolvik::os
