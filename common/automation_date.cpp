/*
 * Converts between calendar fields and automation dates, a day count from 1899-12-30 with the time
 * of day as the fraction. makeDate and dateFields go through a day count from 1970-01-01 shifted
 * by kEpochOffset; formatDate, generalDateText and parseDateText build text on them, and
 * SystemClock turns the system clock's local time into a Date.
 */
#include "common/automation_date.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/automation_error.h"

namespace sw {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so a leap day falls last. Example:
  // 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468
  // = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  // The inverse of daysFromCivil: era, year of era, March-based day of year, then month and day.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// 1899-12-30, day 0 of automation dates, counted from 1970-01-01.
const int64_t kEpochOffset = daysFromCivil(1899, 12, 30);

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

void append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

Date makeDate(const DateFields& f) {
  // Years 100 to 9999 only, and seconds up to 59; any field out of range raises kErrInvalidCall.
  if (f.year < 100 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > daysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
      f.minute > 59 || f.second < 0 || f.second > 59) {
    raiseError(kErrInvalidCall);
  }
  double days = static_cast<double>(daysFromCivil(f.year, f.month, f.day) - kEpochOffset);
  double time = (f.hour * 3600 + f.minute * 60 + f.second) / 86400.0;
  // Before day 0 the time of day still counts forward: -1.25 is 1899-12-29 06:00.
  return Date{days >= 0 ? days + time : days - time};
}

DateFields dateFields(Date date) {
  double whole = std::trunc(date.serial);
  // trunc moves toward zero and the fraction's absolute value is the time, matching makeDate:
  // -1.25 gives day -1 and 21600 seconds, 06:00.
  int64_t seconds = std::llround(std::fabs(date.serial - whole) * 86400.0);
  int64_t day = static_cast<int64_t>(whole);
  // For example 0.9999999 rounds to 86400 seconds, so the date moves to day 1 at 00:00:00; a
  // negative serial moves away from zero instead.
  if (seconds >= 86400) {  // rounding reached the next day
    seconds -= 86400;
    day += date.serial >= 0 ? 1 : -1;
  }
  DateFields f;
  civilFromDays(day + kEpochOffset, f.year, f.month, f.day);
  f.hour = static_cast<int>(seconds / 3600);
  f.minute = static_cast<int>(seconds / 60 % 60);
  f.second = static_cast<int>(seconds % 60);
  return f;
}

std::string formatDate(Date date, std::string_view format) {
  const DateFields f = dateFields(date);
  std::string out;
  size_t i = 0;
  auto run = [&](char c) {  // length of the run of `c` (any case) at i
    size_t n = 0;
    while (i + n < format.size() && std::tolower(static_cast<unsigned char>(format[i + n])) == c) ++n;
    return n;
  };
  while (i < format.size()) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    size_t n = run(c);
    switch (c) {
      case 'y':
        // Four or more y's print a four-digit year and consume four; fewer print its last two
        // digits and consume two.
        if (n >= 4) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "%04d", f.year);
          out += buf, n = 4;
        } else {
          append2(out, f.year % 100), n = 2;
        }
        break;
      // One letter prints without padding, two print two digits, longer runs repeat in pairs: on
      // 2024-03-05 "d/m" gives "5/3" and "dd/mm" gives "05/03". m is month, n is minute.
      case 'm': n = std::min<size_t>(n, 2), n == 2 ? append2(out, f.month) : void(out += std::to_string(f.month)); break;
      case 'd': n = std::min<size_t>(n, 2), n == 2 ? append2(out, f.day) : void(out += std::to_string(f.day)); break;
      case 'h': n = std::min<size_t>(n, 2), n == 2 ? append2(out, f.hour) : void(out += std::to_string(f.hour)); break;
      case 'n': n = std::min<size_t>(n, 2), n == 2 ? append2(out, f.minute) : void(out += std::to_string(f.minute)); break;
      case 's': n = std::min<size_t>(n, 2), n == 2 ? append2(out, f.second) : void(out += std::to_string(f.second)); break;
      default: out += format[i], n = 1; break;
    }
    i += n;
  }
  return out;
}

std::string generalDateText(Date date) {
  double whole = std::trunc(date.serial);
  bool hasTime = date.serial != whole;
  // Day 0, midnight 0.0 included, is shown as time only; a whole day number as date only.
  if (whole == 0.0) return formatDate(date, "hh:nn:ss");
  if (!hasTime) return formatDate(date, "yyyy-mm-dd");
  return formatDate(date, "yyyy-mm-dd hh:nn:ss");
}

std::optional<Date> parseDateText(std::string_view text) {
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
  std::string t(text);
  int consumed = 0;
  bool ok = false;
  if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &consumed) == 6) {
    ok = true;
  } else if (consumed = 0; std::sscanf(t.c_str(), "%d-%d-%d%n", &y, &mo, &d, &consumed) == 3) {
    h = mi = s = 0, ok = true;
  } else if (consumed = 0; std::sscanf(t.c_str(), "%d:%d:%d%n", &h, &mi, &s, &consumed) == 3) {
    y = 1899, mo = 12, d = 30, ok = true;
  }
  // The whole text must be consumed: "2024-03-05 10:00" fails the first shape, matches the second
  // only partly, and is rejected.
  if (!ok || static_cast<size_t>(consumed) != t.size()) return std::nullopt;
  try {
    // Out-of-range fields, such as 2023-02-29, yield no value instead of an error.
    return makeDate({y, mo, d, h, mi, s});
  } catch (const AutomationError&) {
    return std::nullopt;
  }
}

double secondsBetween(Date a, Date b) { return (b.serial - a.serial) * 86400.0; }

Date addSeconds(Date date, double seconds) { return Date{date.serial + seconds / 86400.0}; }

Date SystemClock::fromTimePoint(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = time_point_cast<seconds>(t);
  const double fraction = duration<double>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  Date d = makeDate({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     std::min(tm.tm_sec, 59)});
  return addSeconds(d, fraction);
}

Date SystemClock::now() const { return fromTimePoint(std::chrono::system_clock::now()); }

}  // namespace sw
