// Profile (INI) files with the semantics the settings rely on: sections and keys match without
// regard to case, values are trimmed and lose one pair of surrounding double quotes, a section
// read gives its key=value entries joined by character 0. Every write replaces the file
// atomically and leaves every other line (sections, keys, comments) as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sw {

// True when the entry can be written as one line of its own section and read back: no line
// break or character 0 in the section, key or value, no "]" in the section name, and a key
// without "=" that is not blank and does not start with "[", ";" or "#" (a header, a comment).
// Anything else would let the text write other sections and keys of the file, or be lost.
bool fitsOneEntry(std::string_view section, std::string_view key, std::string_view value);

// The lines of a profile file, kept as they are so that a change touches only its own lines.
class ProfileDocument {
 public:
  static ProfileDocument parse(std::string_view text);
  std::string text() const;

  // The first entry of the key in the first section of that name; trimmed, unquoted.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // The section's entries in file order as key and value, both trimmed, quotes kept.
  std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;
  bool hasSection(std::string_view section) const;
  std::vector<std::string> sections() const;

  // Replaces the key's value, or adds the key at the end of its section, or adds the section
  // at the end of the file. Raises 5 for an entry that does not fit one line (fitsOneEntry).
  void set(std::string_view section, std::string_view key, std::string_view value);
  void removeKey(std::string_view section, std::string_view key);
  // Removes the section's entries and comments; its header stays.
  void clearSection(std::string_view section);
  void removeSection(std::string_view section);

 private:
  struct Span {  // lines [header, end) of one section
    size_t header, end;
  };
  std::optional<Span> find(std::string_view section) const;
  std::optional<size_t> findKey(const Span& span, std::string_view key) const;

  std::vector<std::string> lines_;
  std::string eol_ = "\n";
};

class ProfileFile {
 public:
  explicit ProfileFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // The value, or `fallback` when the file, section or key is absent.
  std::string read(std::string_view section, std::string_view key,
                   std::string_view fallback = {}) const;
  // "key=value" entries joined by character 0; "" when the section is absent or empty.
  std::string readSection(std::string_view section) const;
  ProfileDocument load() const;  // an empty document when the file is absent

  // Each write is a locked read-modify-write of the whole file, replaced atomically.
  // Raises 75 when the file cannot be written; the old file then stays as it was.
  void write(std::string_view section, std::string_view key, std::string_view value) const;
  void clearSection(std::string_view section) const;
  // Replaces the section's entries with `entries`, in their order, in one write: a reader sees
  // the old section or the new one, never a part of it. Raises 5 and writes nothing when an
  // entry does not fit one line (fitsOneEntry). The section is made when absent.
  void replaceSection(std::string_view section,
                      const std::vector<std::pair<std::string, std::string>>& entries) const;
  void update(const std::function<void(ProfileDocument&)>& change,
              const std::function<void()>& beforeRename = {}) const;

 private:
  std::filesystem::path path_;
};

}  // namespace sw
