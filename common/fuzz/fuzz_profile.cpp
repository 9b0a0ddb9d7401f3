// libFuzzer target: the profile-file reader and its edits. Input: a section, a key and a value
// on the first three lines, then the file's text. Any text reads without fault; a text read
// and written again is unchanged; a value set reads back, from the document and from its text,
// and every other section keeps its entries.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/conversions.h"
#include "common/profile_file.h"
#include "common/variant.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string_view takeLine(std::string_view& input) {
  const size_t nl = input.find('\n');
  const std::string_view line = input.substr(0, nl);
  input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  return line;
}

// A name the settings writers accept: one line without NUL, no blanks around it, none of
// `refused`, and not starting like a comment or a section header.
bool acceptedName(std::string_view name, std::string_view refused) {
  return !name.empty() && sw::trimBlanks(name) == name &&
         name.find_first_of(refused) == std::string_view::npos &&
         name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
         name.front() != ';' &&
         name.front() != '#' && name.front() != '[';
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view section = takeLine(input);
  const std::string_view key = takeLine(input);
  const std::string_view value = takeLine(input);

  sw::ProfileDocument doc = sw::ProfileDocument::parse(input);
  const std::string text = doc.text();
  check(sw::ProfileDocument::parse(text).text() == text);

  const std::vector<std::string> sections = doc.sections();
  std::vector<Entries> before;
  for (const auto& name : sections) {
    check(doc.hasSection(name));
    before.push_back(doc.entries(name));
    for (const auto& [k, v] : before.back()) check(doc.value(name, k).has_value());
  }
  doc.value(section, key);

  if (acceptedName(section, "]") && acceptedName(key, "=") &&
      value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
    doc.set(section, key, value);
    std::string expected(sw::trimBlanks(value));
    if (expected.size() >= 2 && expected.front() == '"' && expected.back() == '"') {
      expected = expected.substr(1, expected.size() - 2);
    }
    check(doc.value(section, key) == expected);
    check(sw::ProfileDocument::parse(doc.text()).value(section, key) == expected);
    for (size_t i = 0; i < sections.size(); ++i) {
      if (!sw::equalsIgnoreCase(sections[i], section)) check(doc.entries(sections[i]) == before[i]);
    }
    doc.removeKey(section, key);
  }
  doc.clearSection(section);
  doc.removeSection(section);
  doc.text();
  return 0;
}
