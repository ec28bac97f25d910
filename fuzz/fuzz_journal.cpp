// Fuzzes the update journal a start may find in the installation: ParseJournal either
// refuses with a reason or gives entries and a version that read back the same once
// written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/update_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<tolvik::JournalEntry> entries, again;
  std::string version, version_again, reason;
  if (!tolvik::ParseJournal(text, &entries, &version, &reason)) {
    if (reason.empty()) std::abort();
    return 0;
  }
  if (entries.empty() || version.empty()) std::abort();
  const std::string written = tolvik::FormatJournal(entries, version);
  if (!tolvik::ParseJournal(written, &again, &version_again, &reason)) std::abort();
  if (again.size() != entries.size() || version_again != version) std::abort();
  for (size_t i = 0; i < entries.size(); ++i)
    if (again[i].staged != entries[i].staged || again[i].target != entries[i].target ||
        again[i].sha256 != entries[i].sha256)
      std::abort();
  return 0;
}
