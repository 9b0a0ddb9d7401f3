// Page form: text written into a page with its HTML specials escaped.
#pragma once

#include <string>
#include <string_view>

namespace sw {

// Replaces each double quote with "&quot;", "&" with "&amp;", "<" with "&lt;", ">" with "&gt;".
inline std::string pageForm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace sw
