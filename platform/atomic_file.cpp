/*
 * Writes a file through a temporary sibling, so the target changes only at Commit. The constructor
 * creates the temporary file in the target's folder and Write appends to it. Commit flushes,
 * syncs, closes and moves it into place, and the destructor deletes it unless Commit succeeded.
 */
#include "platform/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/exception.h"
#include "platform/os.h"
#include "platform/os_files.h"

namespace tolvik {

namespace {
std::string CreateError(const std::string& target) {
  return FormatMessage("Unable to create file \"%s\"", target);
}
}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  const std::filesystem::path t(target_);
  // A bare name such as "a.txt" has no parent path, so the temporary file goes in the current
  // folder.
  const std::string dir = t.has_parent_path() ? t.parent_path().string() : std::string(".");
  const std::string base = t.filename().string();
  file_ = os::CreateUniqueTempFile(dir, "." + base + ".", &temp_);
  if (!file_) throw EFCreateError(CreateError(target_));
}

AtomicFile::~AtomicFile() {
  if (file_) std::fclose(file_);
  if (!committed_ && !temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
}

void AtomicFile::Write(const void* data, size_t size) {
  if (!file_) throw EInOutError("Write to a closed file");
  if (size && std::fwrite(data, 1, size, file_) != size)
    throw EInOutError(FormatMessage("Unable to write file \"%s\"", target_));
}

void AtomicFile::Close() {
  if (!file_) return;
  // fclose runs even when flushing or syncing failed, and file_ is cleared before the throw, so
  // the handle is released once and a later Close returns at once.
  const bool ok = std::fflush(file_) == 0 && os::SyncFile(file_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok || !closed) throw EInOutError(FormatMessage("Unable to write file \"%s\"", target_));
}

void AtomicFile::Commit() {
  Close();
  if (!os::MoveIntoPlace(temp_, target_)) throw EFCreateError(CreateError(target_));
  committed_ = true;
}

void WriteFileAtomically(const std::string& target, const std::string& content) {
  AtomicFile f(target);
  f.Write(content.data(), content.size());
  f.Commit();
}

}  // namespace tolvik
