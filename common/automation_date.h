// Automation dates: days since 1899-12-30 in local time, and the formats the system writes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/variant.h"

namespace sw {

struct DateFields {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
};

// Builds a date from its fields; raises 5 for fields outside a calendar date and time.
Date makeDate(const DateFields& fields);
// The fields of a date, to the nearest second.
DateFields dateFields(Date date);

// Formats with the tokens yyyy, yy, mm, m, dd, d (date), hh, h (hour), nn, n (minute),
// ss, s (second), matched without regard to case; every other character is copied.
// "yyyy-mm-dd_Hh-Nn-Ss" gives "2026-12-13_08-05-09".
std::string formatDate(Date date, std::string_view format);

// The general date-and-time format "yyyy-mm-dd hh:nn:ss". A date with no time of day is
// written as its date alone and a time on the zero date as its time alone, as the runtime does.
std::string generalDateText(Date date);

// Reads the general format back (either part may be missing); no value for other texts.
std::optional<Date> parseDateText(std::string_view text);

// Seconds between two dates (b - a).
double secondsBetween(Date a, Date b);
Date addSeconds(Date date, double seconds);

// The source of "now". Code never reads the wall clock itself: it is handed a clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() const = 0;
};

// The local wall clock.
class SystemClock final : public Clock {
 public:
  Date now() const override;
  static Date fromTimePoint(std::chrono::system_clock::time_point t);
};

// A clock that stands still until told to move: for tests and simulations.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Date start = makeDate({2026, 1, 1, 12, 0, 0})) : now_(start) {}
  Date now() const override { return now_; }
  void set(Date d) { now_ = d; }
  void advanceSeconds(double seconds) { now_ = addSeconds(now_, seconds); }

 private:
  Date now_;
};

}  // namespace sw
