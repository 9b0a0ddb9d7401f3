// Conversions with the automation rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sw {

// The numeric value of a text: leading blanks skipped, then the longest leading number
// (sign, digits, a decimal point, an exponent); 0 when there is none. "12abc" is 12.
double val(std::string_view text);

// The whole text as a number (blanks around it allowed), as a conversion to a number reads it;
// no value when the text is not a number.
std::optional<double> parseNumber(std::string_view text);

// A number rounded to a whole number, halves to even (2.5 -> 2, 3.5 -> 4).
double roundHalfEven(double value);

// Rounded halves to even; raises 6 "Overflow" out of range.
int16_t toInteger(double value);
int32_t toLong(double value);

// "True" or "False" in any letter case, or a number (nonzero is True); else raises 13.
bool parseBoolean(std::string_view text);

// Text of a number as the runtime writes it: up to 15 significant digits, no trailing zeros,
// an exponent as "1E+20" for large or small magnitudes.
std::string numberText(double value);
inline std::string booleanText(bool value) { return value ? "True" : "False"; }

// Trims blanks (spaces and tabs) on both sides.
std::string_view trimBlanks(std::string_view text);

}  // namespace sw
