/*
 * Keeps a profile file as its list of lines, taken verbatim apart from the line end, so that edits
 * touch only the lines they change. Lookups scan for a header whose name matches without regard to
 * case, and take the lines up to the next header as that section's span; keys are then found
 * within that span. ProfileFile reads the whole file for every read. For every write it takes a
 * lock on a ".lock" file beside it, loads the file, applies the change to the document and hands
 * the new text to replaceFileAtomically.
 */
#include "common/profile_file.h"

#include "common/atomic_file.h"
#include "common/automation_error.h"
#include "common/conversions.h"
#include "common/variant.h"

namespace sw {
namespace {

// The section name of a header line "[name]", or no value.
std::optional<std::string_view> headerName(std::string_view line) {
  line = trimBlanks(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // "[Cams] ; note" gives "Cams": text after the first "]" is ignored and the name is trimmed;
  // "[]" gives an empty name.
  return trimBlanks(line.substr(1, close - 1));
}

bool isComment(std::string_view line) {
  line = trimBlanks(line);
  return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// Key and raw value of an entry line, or no value for other lines.
std::optional<std::pair<std::string_view, std::string_view>> entry(std::string_view line) {
  if (isComment(line)) return std::nullopt;
  // Split at the first "=": "a = b=c" gives key "a" and value "b=c".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair{trimBlanks(line.substr(0, eq)), trimBlanks(line.substr(eq + 1))};
}

std::string unquote(std::string_view v) {
  // Quotes go only when both ends are quotes, and only one pair; a value of one quote character is
  // kept as it is.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

bool fitsOneEntry(std::string_view section, std::string_view key, std::string_view value) {
  const auto breaksLine = [](std::string_view text) {
    // Three characters spelled out so the 0 byte is searched for too; the literal alone would end
    // at it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  // A key is read back trimmed, up to its "="; one that is blank, or that starts as a section
  // header or a comment does, would not be read back at all.
  const std::string_view bareKey = trimBlanks(key);
  const bool keyReadsBack = !bareKey.empty() && bareKey.front() != '[' && bareKey.front() != ';' &&
                            bareKey.front() != '#' && key.find('=') == std::string_view::npos;
  // A "]" in the section would close its header early, so the name would read back shorter.
  return !breaksLine(section) && !breaksLine(key) && !breaksLine(value) && keyReadsBack &&
         section.find(']') == std::string_view::npos;
}

ProfileDocument ProfileDocument::parse(std::string_view text) {
  ProfileDocument doc;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // The last line may lack a "\n"; text ending in "\n" gives no empty line after it, as the loop
    // stops when pos reaches the end.
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      // Only the first line decides the file's line end; every line loses one "\r", and text()
      // writes eol_ after each.
      if (first) doc.eol_ = "\r\n";
    }
    if (nl != std::string_view::npos) first = false;
    doc.lines_.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return doc;
}

std::string ProfileDocument::text() const {
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    // A line that ends in a carriage return of its own keeps it: followed by a bare line feed,
    // the next read would take the two for the line's end and drop it.
    out += !line.empty() && line.back() == '\r' ? "\r\n" : eol_;
  }
  return out;
}

std::optional<ProfileDocument::Span> ProfileDocument::find(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = headerName(lines_[i]);
    if (!name || !equalsIgnoreCase(*name, section)) continue;
    size_t end = i + 1;
    // A span runs to the next header or the end of the file; a later section of the same name is
    // never reached.
    while (end < lines_.size() && !headerName(lines_[end]))
      ++end;
    return Span{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> ProfileDocument::findKey(const Span& span, std::string_view key) const {
  // Keys are stored and read trimmed: " Cam 1" (a camera without a location) is "Cam 1".
  key = trimBlanks(key);
  for (size_t i = span.header + 1; i < span.end; ++i) {
    auto e = entry(lines_[i]);
    // The first entry of the key wins; comments are skipped by entry().
    if (e && equalsIgnoreCase(e->first, key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> ProfileDocument::value(std::string_view section,
                                                  std::string_view key) const {
  auto span = find(section);
  if (!span) return std::nullopt;
  auto line = findKey(*span, key);
  if (!line) return std::nullopt;
  // findKey found this line through entry(), so it is an entry.
  return unquote(entry(lines_[*line])->second);
}

std::vector<std::pair<std::string, std::string>> ProfileDocument::entries(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto span = find(section);
  if (!span) return out;
  for (size_t i = span->header + 1; i < span->end; ++i) {
    // Lines such as "=x", with a blank key, are left out.
    if (auto e = entry(lines_[i]); e && !e->first.empty()) out.emplace_back(e->first, e->second);
  }
  return out;
}

bool ProfileDocument::hasSection(std::string_view section) const {
  return find(section).has_value();
}

std::vector<std::string> ProfileDocument::sections() const {
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    // Every header, duplicates and empty names included.
    if (auto name = headerName(line)) out.emplace_back(*name);
  }
  return out;
}

void ProfileDocument::set(std::string_view section, std::string_view key, std::string_view value) {
  if (!fitsOneEntry(section, key, value)) raiseError(kErrInvalidCall);
  std::string line = std::string(key) + "=" + std::string(value);
  auto span = find(section);
  if (!span) {
    // A blank line is put before a new section unless the file is empty or already ends in one.
    if (!lines_.empty() && !trimBlanks(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::move(line));
    return;
  }
  if (auto at = findKey(*span, key)) {
    // Keep the key as the file spells it.
    lines_[*at] = std::string(entry(lines_[*at])->first) + "=" + std::string(value);
    return;
  }
  // After the section's last non-blank line, so a blank line before the next section stays.
  size_t insertAt = span->end;
  // For a header, "a=1", "", then the next header, insertAt goes back from the next header to just
  // after "a=1".
  while (insertAt > span->header + 1 && trimBlanks(lines_[insertAt - 1]).empty())
    --insertAt;
  lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(insertAt), std::move(line));
}

void ProfileDocument::removeKey(std::string_view section, std::string_view key) {
  auto span = find(section);
  if (!span) return;
  // Only the first line of the key goes; later duplicates stay.
  if (auto at = findKey(*span, key)) lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(*at));
}

void ProfileDocument::clearSection(std::string_view section) {
  auto span = find(section);
  if (!span) return;
  lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(span->header + 1),
               lines_.begin() + static_cast<ptrdiff_t>(span->end));
}

void ProfileDocument::removeSection(std::string_view section) {
  auto span = find(section);
  if (!span) return;
  lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(span->header),
               lines_.begin() + static_cast<ptrdiff_t>(span->end));
}

ProfileDocument ProfileFile::load() const {
  auto text = readWholeFile(path_);
  return text ? ProfileDocument::parse(*text) : ProfileDocument();
}

std::string ProfileFile::read(std::string_view section, std::string_view key,
                              std::string_view fallback) const {
  auto v = load().value(section, key);
  return v ? *v : std::string(fallback);
}

std::string ProfileFile::readSection(std::string_view section) const {
  std::string out;
  for (const auto& [key, value] : load().entries(section)) {
    // Character 0 goes between entries only, none after the last.
    if (!out.empty()) out += '\0';
    out += key + "=" + value;
  }
  return out;
}

void ProfileFile::update(const std::function<void(ProfileDocument&)>& change,
                         const std::function<void()>& beforeRename) const {
  std::filesystem::path lockPath = path_;
  lockPath += ".lock";
  // The lock object lives until update returns, so loading, changing and replacing all happen
  // while it is held.
  FileLock lock(lockPath);
  ProfileDocument doc = load();
  change(doc);
  replaceFileAtomically(path_, doc.text(), beforeRename);
}

void ProfileFile::write(std::string_view section, std::string_view key,
                        std::string_view value) const {
  update([&](ProfileDocument& doc) { doc.set(section, key, value); });
}

void ProfileFile::clearSection(std::string_view section) const {
  update([&](ProfileDocument& doc) { doc.clearSection(section); });
}

void ProfileFile::replaceSection(
    std::string_view section,
    const std::vector<std::pair<std::string, std::string>>& entries) const {
  // Every entry is checked before update starts: a set raising inside the change would come after
  // clearSection had already run on the document.
  for (const auto& [key, value] : entries) {
    if (!fitsOneEntry(section, key, value)) raiseError(kErrInvalidCall);
  }
  update([&](ProfileDocument& doc) {
    // On an absent section this does nothing, and the first set adds the section.
    doc.clearSection(section);
    for (const auto& [key, value] : entries)
      doc.set(section, key, value);
  });
}

}  // namespace sw
