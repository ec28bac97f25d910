// The settings file: INI text held in memory as a model, read once when the object is
// made and rewritten whole on every change. Only the main thread uses an object.
#pragma once

#include <string>
#include <vector>

namespace tolvik {

class TIniFile {
 public:
  // Reads the whole file. A missing file, or a directory of that name, gives an empty
  // model. Main thread. Throws EFOpenError "Unable to open file \"<file_name>\"" when the
  // file exists but cannot be read.
  explicit TIniFile(std::string file_name);

  // A model of `text` that belongs to no file (a signed document's content, for instance);
  // WriteValue on it throws EFCreateError. Any thread. Never throws (allocation aside).
  static TIniFile FromText(const std::string& text);

  // The value of the first entry `key` in the first section `section` (ASCII letters
  // compared without case), without one pair of enclosing quotes; `default_value` when
  // there is none. Main thread. Never throws (allocation failure aside).
  std::string ReadValue(const std::string& section, const std::string& key,
                        const std::string& default_value) const;

  // How many entries `key` the first section `section` holds (a field given twice is then
  // told apart from one given once). Any thread. Never throws.
  int CountEntries(const std::string& section, const std::string& key) const;

  // Sets the value in the model, then replaces the file with the whole model (temporary
  // file moved into place) and reads the written text back. Main thread. Throws
  // EFCreateError "Unable to create file \"<file_name>\"" when the file cannot be written;
  // the old file is then left as it was and the model keeps the new value.
  void WriteValue(const std::string& section, const std::string& key, const std::string& value);

  // False when WriteValue would surely fail: the file exists but is no regular file, or
  // cannot be opened for writing (read-only, held by another program). Nothing is
  // changed. Main thread. Never throws (allocation failure aside).
  bool CanWrite() const;

  // The name the object was made with. Main thread. Never throws.
  const std::string& FileName() const { return file_name_; }

 private:
  // An entry (name=value) or, when `comment` is set, a comment line held in `value`.
  struct Item {
    bool comment = false;
    std::string name;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Item> items;
  };

  // Builds the model from file text; the previous model is discarded.
  void Parse(const std::string& text);
  // The file text of the model: CR LF after every line, one empty line between sections.
  std::string Render() const;
  Section* FindSection(const std::string& name);
  const Section* FindSection(const std::string& name) const;

  std::string file_name_;
  // The text began with a UTF-8 byte-order mark (blank lines and blanks before it aside);
  // a rewrite puts it back at the very start.
  bool byte_order_mark_ = false;
  // Lines before the first section header, in file order: comments and any other text.
  // Lookups never see them; a rewrite keeps them.
  std::vector<std::string> head_lines_;
  std::vector<Section> sections_;
};

}  // namespace tolvik
