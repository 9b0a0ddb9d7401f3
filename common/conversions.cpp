#include "common/conversions.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/automation_error.h"
#include "common/variant.h"

namespace sw {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Scans sign, digits, one decimal point and an exponent from `pos`; returns the end of the
// number, or `pos` itself when there are no digits. Blanks inside the number are allowed only
// when `skipInnerBlanks` (the numeric-value rule reads "1 2" as 12).
size_t scanNumber(std::string_view s, size_t pos, std::string& out, bool skipInnerBlanks) {
  auto skip = [&](size_t p) {
    while (skipInnerBlanks && p < s.size() && isBlank(s[p])) ++p;
    return p;
  };
  size_t p = pos;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) out += s[p++];
  bool digits = false;
  for (p = skip(p); p < s.size() && isDigit(s[p]); p = skip(p + 1)) out += s[p], digits = true;
  if (p < s.size() && s[p] == '.') {
    out += '.';
    for (p = skip(p + 1); p < s.size() && isDigit(s[p]); p = skip(p + 1)) out += s[p], digits = true;
  }
  if (!digits) return pos;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E' || s[p] == 'd' || s[p] == 'D')) {
    std::string exp = "e";
    size_t q = p + 1;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) exp += s[q++];
    bool expDigits = false;
    for (q = skip(q); q < s.size() && isDigit(s[q]); q = skip(q + 1)) exp += s[q], expDigits = true;
    if (expDigits) {
      out += exp;
      p = q;
    }
  }
  return p;
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

double val(std::string_view text) {
  size_t p = 0;
  while (p < text.size() && (isBlank(text[p]) || text[p] == '\n' || text[p] == '\r')) ++p;
  std::string number;
  if (scanNumber(text, p, number, /*skipInnerBlanks=*/true) == p) return 0.0;
  return std::strtod(number.c_str(), nullptr);
}

std::optional<double> parseNumber(std::string_view text) {
  text = trimBlanks(text);
  std::string number;
  if (text.empty() || scanNumber(text, 0, number, /*skipInnerBlanks=*/false) != text.size()) {
    return std::nullopt;
  }
  return std::strtod(number.c_str(), nullptr);
}

double roundHalfEven(double value) { return std::nearbyint(value); }  // default mode: to even

int16_t toInteger(double value) {
  double r = roundHalfEven(value);
  if (!(r >= -32768.0 && r <= 32767.0)) raiseError(kErrOverflow);
  return static_cast<int16_t>(r);
}

int32_t toLong(double value) {
  double r = roundHalfEven(value);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) raiseError(kErrOverflow);
  return static_cast<int32_t>(r);
}

bool parseBoolean(std::string_view text) {
  std::string_view t = trimBlanks(text);
  if (equalsIgnoreCase(t, "True")) return true;
  if (equalsIgnoreCase(t, "False")) return false;
  if (auto n = parseNumber(t)) return *n != 0.0;
  raiseError(kErrTypeMismatch);
}

std::string numberText(double value) {
  if (value == 0.0) return "0";  // also -0
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s = buf;
  // printf writes at least two exponent digits ("1E+20"), as the runtime does; nothing to change.
  return s;
}

}  // namespace sw
