#include "platform/host/mqtt/image_name.h"

#include <cstdio>
#include <ctime>

namespace sw::mqtt {
namespace {

constexpr std::string_view kExtension = ".jpg";
constexpr size_t kStampLength = 19;   // yyyy-mm-dd_hh-nn-ss
constexpr size_t kLongestLetter = 12;  // "~01" of a second set in a second, "z00028" and on

// The stamp at the start of `text`, when there is one.
std::optional<DateFields> stampAt(std::string_view text) {
  if (text.size() < kStampLength) return std::nullopt;
  // Digits everywhere but at the separators' places.
  constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd";
  for (size_t i = 0; i < kStampLength; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
  }
  const auto number = [&](size_t at, size_t length) {
    int n = 0;
    for (size_t i = at; i < at + length; ++i)
      n = n * 10 + (text[i] - '0');
    return n;
  };
  DateFields f{number(0, 4),  number(5, 2),  number(8, 2),
               number(11, 2), number(14, 2), number(17, 2)};
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 ||
      f.second > 59)
    return std::nullopt;
  return f;
}

// The stamp of a name that ends stamp + letter + ".jpg", with the stamp after a "_".
std::optional<std::pair<size_t, DateFields>> findStamp(std::string_view name) {
  if (name.size() < kStampLength + kExtension.size() + 1 || !name.ends_with(kExtension))
    return std::nullopt;
  const std::string_view body = name.substr(0, name.size() - kExtension.size());
  for (size_t letters = 0; letters <= kLongestLetter && letters + kStampLength < body.size();
       ++letters) {
    const size_t at = body.size() - letters - kStampLength;
    if (body[at - 1] != '_') continue;
    if (body.substr(at + kStampLength).find_first_of("/_") != std::string_view::npos) break;
    if (auto f = stampAt(body.substr(at))) return std::pair{at, *f};
  }
  return std::nullopt;
}

}  // namespace

bool isImageOf(std::string_view fileName, std::string_view captureName) {
  const auto found = findStamp(fileName);
  return found && found->first == captureName.size() + 1 && fileName.starts_with(captureName);
}

std::optional<DateFields> captureTimeOf(std::string_view fileName) {
  const auto found = findStamp(fileName);
  if (!found) return std::nullopt;
  return found->second;
}

std::string isoLocalTime(const DateFields& f) {
  std::tm t{};
  t.tm_year = f.year - 1900;
  t.tm_mon = f.month - 1;
  t.tm_mday = f.day;
  t.tm_hour = f.hour;
  t.tm_min = f.minute;
  t.tm_sec = f.second;
  t.tm_isdst = -1;  // as the zone's rules had it on that day
  const std::time_t when = std::mktime(&t);
  std::tm local{};
  long offset = 0;
  if (when != static_cast<std::time_t>(-1) && localtime_r(&when, &local)) offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", f.year, f.month,
                f.day, f.hour, f.minute, f.second, sign, offset / 3600, (offset % 3600) / 60);
  return text;
}

}  // namespace sw::mqtt
