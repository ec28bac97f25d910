#include "update/ini_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <string_view>
#include <system_error>

#include "base/exception.h"
#include "files/atomic_file.h"

namespace tolvik {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names match when they differ at most in the case of the letters a-z; every other byte,
// including those of other alphabets, must be equal.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// An empty name, or one that would read back as a comment, is never looked up.
bool Searchable(const std::string& name) { return !name.empty() && name[0] != ';'; }

// The program's paths are UTF-8, as AtomicFile expects; on Windows this picks the wide
// API instead of the ANSI code page.
std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

[[noreturn]] void ThrowOpenError(const std::string& name) {
  throw EFOpenError(FormatMessage("Unable to open file \"%s\"", name));
}

// False when `name` is an existing file that cannot be opened for writing. Opening it
// without truncating or creating leaves its bytes and times alone.
bool ExistingFileWritable(const std::string& name) {
  std::error_code ec;
  std::filesystem::path path;
  try {
    path = PathOf(name);
  } catch (const std::exception&) {
    return true;  // not a name of any file; creating the new one will fail instead
  }
  if (!std::filesystem::is_regular_file(path, ec)) return true;  // the move decides
  std::fstream probe(path, std::ios::in | std::ios::out | std::ios::binary);
  return static_cast<bool>(probe);
}

}  // namespace

TIniFile::TIniFile(std::string file_name) : file_name_(std::move(file_name)) {
  std::filesystem::path path;
  try {
    path = PathOf(file_name_);
  } catch (const std::exception&) {
    ThrowOpenError(file_name_);  // a name that cannot be a path cannot be opened
  }
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Nothing there, or a folder of that name: the settings are simply empty.
  if (status.type() == std::filesystem::file_type::not_found ||
      status.type() == std::filesystem::file_type::directory)
    return;
  std::ifstream in(path, std::ios::binary);
  if (!in) ThrowOpenError(file_name_);
  // Read in blocks through the stream, so that a read error sets badbit instead of
  // passing for the end of the file.
  std::string text;
  char block[16384];
  while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<size_t>(in.gcount()));
  if (in.bad()) ThrowOpenError(file_name_);
  Parse(text);
}

TIniFile TIniFile::FromText(const std::string& text) {
  TIniFile ini{std::string()};  // an empty name is no file: the model starts empty
  ini.Parse(text);
  return ini;
}

void TIniFile::Parse(const std::string& text) {
  head_lines_.clear();
  sections_.clear();
  byte_order_mark_ = false;
  std::string_view rest(text);
  bool first_line = true;
  Section* current = nullptr;
  while (!rest.empty()) {
    // A line ends at CR LF, at a lone LF or at a lone CR.
    const size_t end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      const size_t skip = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
      rest.remove_prefix(end + skip);
    }

    line = Trim(line);
    if (line.empty()) continue;
    if (first_line) {
      // A byte-order mark in front of the first header would make it no header. It is
      // also recognised after blank lines and blanks: a rewrite drops those and would
      // otherwise turn the text behind the mark into a header the next time it is read.
      first_line = false;
      if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        byte_order_mark_ = true;
        line = Trim(line.substr(kByteOrderMark.size()));
        if (line.empty()) continue;
      }
    }
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // The name is not trimmed: "[ DEFAULT ]" names a different section.
      sections_.push_back(Section{std::string(line.substr(1, line.size() - 2)), {}});
      current = &sections_.back();
    } else if (current == nullptr) {
      head_lines_.emplace_back(line);
    } else if (line.front() == ';') {
      current->items.push_back(Item{true, {}, std::string(line)});
    } else {
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) {
        // Without "=" the line is a nameless entry, kept but never found.
        current->items.push_back(Item{false, {}, std::string(line)});
      } else {
        current->items.push_back(
            Item{false, std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
      }
    }
  }
}

std::string TIniFile::Render() const {
  std::string out;
  if (byte_order_mark_) out += kByteOrderMark;
  for (const std::string& line : head_lines_) {
    out += line;
    out += kLineEnd;
  }
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (i > 0) out += kLineEnd;
    out += '[';
    out += sections_[i].name;
    out += ']';
    out += kLineEnd;
    for (const Item& item : sections_[i].items) {
      if (!item.comment) {
        out += item.name;
        out += '=';
      }
      out += item.value;
      out += kLineEnd;
    }
  }
  return out;
}

const TIniFile::Section* TIniFile::FindSection(const std::string& name) const {
  if (!Searchable(name)) return nullptr;
  for (const Section& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

TIniFile::Section* TIniFile::FindSection(const std::string& name) {
  return const_cast<Section*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

std::string TIniFile::ReadValue(const std::string& section, const std::string& key,
                                const std::string& default_value) const {
  const Section* s = FindSection(section);
  if (s == nullptr || !Searchable(key)) return default_value;
  for (const Item& item : s->items) {
    if (item.comment || !SameName(item.name, key)) continue;
    const std::string& v = item.value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      return v.substr(1, v.size() - 2);
    return v;
  }
  return default_value;
}

int TIniFile::CountEntries(const std::string& section, const std::string& key) const {
  const Section* s = FindSection(section);
  if (s == nullptr || !Searchable(key)) return 0;
  int count = 0;
  for (const Item& item : s->items)
    if (!item.comment && SameName(item.name, key)) ++count;
  return count;
}

bool TIniFile::CanWrite() const {
  std::error_code ec;
  std::filesystem::path path;
  try {
    path = PathOf(file_name_);
  } catch (const std::exception&) {
    return false;
  }
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  return status.type() == std::filesystem::file_type::regular && ExistingFileWritable(file_name_);
}

void TIniFile::WriteValue(const std::string& section, const std::string& key, const std::string& value) {
  if (!section.empty() && !key.empty()) {
    Section* s = FindSection(section);
    if (s == nullptr) {
      sections_.push_back(Section{section, {}});
      s = &sections_.back();
    }
    Item* entry = nullptr;
    if (Searchable(key)) {
      for (Item& item : s->items)
        if (!item.comment && SameName(item.name, key)) {
          entry = &item;
          break;
        }
    }
    if (entry == nullptr) {
      s->items.push_back(Item{false, key, {}});
      entry = &s->items.back();
    }
    entry->value = value;
  }

  const std::string text = Render();
  try {
    // The new file is moved over the old one, which the move itself would do even when
    // the old file is read-only or another program holds it open. Such a file cannot be
    // created for writing, so it is refused as a plain rewrite would refuse it.
    if (!ExistingFileWritable(file_name_)) throw EFCreateError(file_name_);
    WriteFileAtomically(file_name_, text);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // Creating, writing and moving the new file all fail alike for the caller; the old
    // file is untouched because only the temporary file was written.
    throw EFCreateError(FormatMessage("Unable to create file \"%s\"", file_name_));
  }
  // Names or values holding line breaks or outer blanks read back differently from how
  // they were set; the model follows the file.
  Parse(text);
}

}  // namespace tolvik
