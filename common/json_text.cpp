#include "common/json_text.h"

#include <cstdio>

namespace sw {
namespace {

// The length of the UTF-8 character at the start of `s`, or 0 when it is none: an overlong
// form, a surrogate and a code point above U+10FFFF are no characters (RFC 3629).
size_t characterLength(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char first = byte(0);
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return continuation(1) ? 2 : 0;
  if (first >= 0xE0 && first <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (first == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (first == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (first >= 0xF0 && first <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (first == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (first == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool isUtf8(std::string_view s) {
  while (!s.empty()) {
    const size_t n = characterLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// Makes every text and key of `value` UTF-8, in place.
void makeUtf8(nlohmann::json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (!isUtf8(text)) text = utf8Text(text);
  } else if (value.is_array()) {
    for (auto& item : value)
      makeUtf8(item);
  } else if (value.is_object()) {
    nlohmann::json fixed = nlohmann::json::object();
    for (auto& [key, item] : value.items()) {
      makeUtf8(item);
      fixed[isUtf8(key) ? key : utf8Text(key)] = std::move(item);
    }
    value = std::move(fixed);
  }
}

}  // namespace

std::string utf8Text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t n = characterLength(bytes);
    if (n > 0) {
      out.append(bytes.data(), n);
      bytes.remove_prefix(n);
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes.front()));
    out += escaped;
    bytes.remove_prefix(1);
  }
  return out;
}

std::string jsonText(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    // A text that is not UTF-8 (the only thing dump() refuses): mend a copy.
  }
  nlohmann::json copy = value;
  makeUtf8(copy);
  return copy.dump();
}

}  // namespace sw
