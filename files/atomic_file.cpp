#include "files/atomic_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/exception.h"
#include "base/write_steps.h"
#include "platform/os.h"
#include "platform/os_files.h"

namespace tolvik {

namespace {
std::string CreateError(const std::string& target) {
  return FormatMessage("Unable to create file \"%s\"", target);
}

// The temporary files of a target are "<dir>/.<name>.<16 hex digits>.tmp".
struct TempNaming {
  explicit TempNaming(const std::string& target) {
    const std::filesystem::path t(target);
    dir = t.has_parent_path() ? t.parent_path().string() : std::string(".");
    prefix = '.' + t.filename().string();  // built in two steps: GCC 12 warns falsely on "." + s + "."
    prefix += '.';
  }
  bool Matches(const std::string& name) const {
    constexpr size_t kDigits = 16;
    if (name.size() != prefix.size() + kDigits + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      return false;
    for (size_t i = prefix.size(); i < prefix.size() + kDigits; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
  }
  std::string dir;
  std::string prefix;
};

// Files of another name are never touched; a file that cannot be removed stays, and so
// does one that a running process still writes.
void RemoveLeftovers(const TempNaming& naming) {
  std::error_code ec;
  std::filesystem::directory_iterator it(naming.dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (naming.Matches(it->path().filename().string()) && it->is_regular_file(ignored))
      os::RemoveUnusedTempFile(it->path().string());
  }
}
// A new file "<dir>/<prefix><16 random hex digits>.tmp" that did not exist before;
// nullptr when none can be created.
std::FILE* CreateUniqueTempFile(const std::string& dir, const std::string& prefix, std::string* path) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    std::string candidate = dir + "/" + prefix + suffix + ".tmp";
    bool exists = false;
    if (std::FILE* f = os::CreateNewFile(candidate, &exists)) {
      *path = std::move(candidate);
      return f;
    }
    if (!exists) return nullptr;
  }
  return nullptr;
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)), real_(FollowLinks(target_)) {
  const TempNaming naming(real_);
  RemoveLeftovers(naming);
  os::WriteStep("open", naming.dir + "/" + naming.prefix + "*.tmp");
  file_ = CreateUniqueTempFile(naming.dir, naming.prefix, &temp_);
  if (!file_) throw EFCreateError(CreateError(target_));
  // Callers write whole pieces (a received block, a whole file): the stream's own small
  // buffer would only split each of them into two writes.
  std::setvbuf(file_, nullptr, _IONBF, 0);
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
  os::WriteStep("fwrite", temp_);
  if (size && std::fwrite(data, 1, size, file_) != size)
    throw EInOutError(FormatMessage("Unable to write file \"%s\"", target_));
}

void AtomicFile::Close() {
  if (!file_) return;
  os::WriteStep("fsync", temp_);
  const bool ok = std::fflush(file_) == 0 && os::SyncFile(file_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok || !closed) throw EInOutError(FormatMessage("Unable to write file \"%s\"", target_));
}

void AtomicFile::Commit() {
  Close();
  if (!os::MoveIntoPlace(temp_, real_)) throw EFCreateError(CreateError(target_));
  committed_ = true;
}

void WriteFileAtomically(const std::string& target, const std::string& content) {
  AtomicFile f(target);
  f.Write(content.data(), content.size());
  f.Commit();
}

}  // namespace tolvik
