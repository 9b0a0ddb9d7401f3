#include "common/variant.h"

#include <algorithm>
#include <cctype>

#include "common/automation_date.h"
#include "common/automation_error.h"
#include "common/conversions.h"

namespace sw {
namespace {

// The number a text converts to: a number, or "True"/"False".
double textToNumber(const std::string& s) {
  // Numbers are tried before the boolean words, so "-1" converts as a number. Only text that is
  // not a number may be "True" (giving -1) or "False" (giving 0), ignoring case and surrounding
  // blanks.
  if (auto n = parseNumber(s)) return *n;
  std::string_view t = trimBlanks(s);
  if (equalsIgnoreCase(t, "True")) return -1.0;
  if (equalsIgnoreCase(t, "False")) return 0.0;
  raiseError(kErrTypeMismatch);
}

}  // namespace

bool Variant::isNumeric() const {
  switch (type()) {
    case Type::Boolean:
    case Type::Integer:
    case Type::Long:
    case Type::Double:
    case Type::Date: return true;
    default: return false;
  }
}

double Variant::toDouble() const {
  switch (type()) {
    case Type::Empty: return 0.0;
    // True becomes -1, the same as the text "True" above.
    case Type::Boolean: return std::get<bool>(value_) ? -1.0 : 0.0;
    case Type::Integer: return std::get<int16_t>(value_);
    case Type::Long: return std::get<int32_t>(value_);
    case Type::Double: return std::get<double>(value_);
    case Type::Date: return std::get<Date>(value_).serial;
    // Object and StringArray values fall through to the type mismatch.
    case Type::String: return textToNumber(std::get<std::string>(value_));
    default: raiseError(kErrTypeMismatch);
  }
}

int16_t Variant::toInteger() const {
  // An exact Integer is returned as it is, without going through double.
  if (auto* v = std::get_if<int16_t>(&value_)) return *v;
  return sw::toInteger(toDouble());
}

int32_t Variant::toLong() const {
  if (auto* v = std::get_if<int32_t>(&value_)) return *v;
  return sw::toLong(toDouble());
}

bool Variant::toBool() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(value_);
    // Text goes through parseBoolean instead of the number rules; every other type is true when
    // its number is not zero.
    case Type::String: return parseBoolean(std::get<std::string>(value_));
    default: return toDouble() != 0.0;
  }
}

Date Variant::toDate() const {
  switch (type()) {
    case Type::Date: return std::get<Date>(value_);
    case Type::String: {
      const auto& s = std::get<std::string>(value_);
      // Date text is tried first; otherwise a plain number is taken as the serial. For example,
      // "2.5" gives 1900-01-01 at noon.
      if (auto d = parseDateText(s)) return *d;
      if (auto n = parseNumber(s)) return Date{*n};
      raiseError(kErrTypeMismatch);
    }
    // Empty gives serial 0, and Boolean true gives serial -1.
    default: return Date{toDouble()};
  }
}

std::string Variant::toText() const {
  switch (type()) {
    case Type::Empty: return {};
    case Type::Boolean: return booleanText(std::get<bool>(value_));
    case Type::Integer: return std::to_string(std::get<int16_t>(value_));
    case Type::Long: return std::to_string(std::get<int32_t>(value_));
    case Type::Double: return numberText(std::get<double>(value_));
    case Type::Date: return generalDateText(std::get<Date>(value_));
    case Type::String: return std::get<std::string>(value_);
    // An object or a string array has no text form.
    default: raiseError(kErrTypeMismatch);
  }
}

std::vector<std::string> Variant::toTextArray() const {
  if (auto* v = std::get_if<std::vector<std::string>>(&value_)) return *v;
  raiseError(kErrTypeMismatch);
}

ObjectRef Variant::toObject() const {
  if (auto* v = std::get_if<ObjectRef>(&value_)) return *v;
  raiseError(kErrObjectRequired);
}

namespace {
Object& target(const ObjectRef& object) {
  if (!object) raiseError(kErrObjectNotSet);
  return *object;
}
}  // namespace

Variant getProperty(const ObjectRef& object, std::string_view member, Args args) {
  return target(object).invoke(member, InvokeKind::Get, args);
}

void putProperty(const ObjectRef& object, std::string_view member, Variant value) {
  // A put carries its value as the only, and so the last, argument.
  Args args{std::move(value)};
  target(object).invoke(member, InvokeKind::Put, args);
}

Variant callMethod(const ObjectRef& object, std::string_view member, Args args) {
  return target(object).invoke(member, InvokeKind::Method, args);
}

// Passing args by reference lets values a member writes into them reach the caller; the other
// helpers work on a copy.
Variant callMethodByRef(const ObjectRef& object, std::string_view member, Args& args) {
  return target(object).invoke(member, InvokeKind::Method, args);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal returns false when the lengths differ.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Each char is cast to unsigned char first, because std::tolower is undefined for negative
    // values other than EOF.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace sw
