/*
 * Checks the date routines through their public calls. It covers the serial numbers of known
 * dates, a round trip from fields to a date and back, formatting, writing and reading the general
 * text, and a manual clock that moves only when advanced. Invalid fields must raise
 * AutomationError.
 */
#include "common/automation_date.h"

#include <gtest/gtest.h>

#include "common/automation_error.h"

namespace sw {
namespace {

TEST(AutomationDateTest, SerialNumbersOfKnownDates) {
  EXPECT_DOUBLE_EQ(makeDate({1899, 12, 30}).serial, 0.0);
  EXPECT_DOUBLE_EQ(makeDate({1900, 1, 1}).serial, 2.0);
  EXPECT_DOUBLE_EQ(makeDate({2000, 1, 1}).serial, 36526.0);
  EXPECT_DOUBLE_EQ(makeDate({2026, 12, 13, 18, 0, 0}).serial, 46369.75);
  // For a date before the zero date, the time of day is taken away from the negative day number
  // instead of being added to it: day -1 at 6:00 gives -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(makeDate({1899, 12, 29, 6, 0, 0}).serial, -1.25);
  EXPECT_THROW(makeDate({2026, 2, 29}), AutomationError);
  EXPECT_THROW(makeDate({2026, 1, 1, 24, 0, 0}), AutomationError);
}

TEST(AutomationDateTest, FieldsRoundTrip) {
  for (DateFields f : {DateFields{2026, 12, 13, 8, 5, 9}, DateFields{2024, 2, 29, 23, 59, 59},
                       DateFields{1899, 12, 29, 6, 0, 0}, DateFields{1999, 12, 31, 0, 0, 1}}) {
    DateFields g = dateFields(makeDate(f));
    EXPECT_EQ(std::tie(g.year, g.month, g.day, g.hour, g.minute, g.second),
              std::tie(f.year, f.month, f.day, f.hour, f.minute, f.second));
  }
  // 23:59:59.7 rounds into the next day.
  DateFields g = dateFields(addSeconds(makeDate({2026, 12, 31, 23, 59, 59}), 0.7));
  EXPECT_EQ(std::tie(g.year, g.month, g.day, g.hour), std::make_tuple(2027, 1, 1, 0));
}

TEST(AutomationDateTest, Formats) {
  const Date d = makeDate({2026, 12, 3, 8, 5, 9});
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd_Hh-Nn-Ss", "2026-12-03_08-05-09"},
      {"yyyy-mm-dd", "2026-12-03"},
      {"Hh:Nn:Ss", "08:05:09"},
      {"d/m/yy h:n:s", "3/12/26 8:5:9"},
      {"[x]", "[x]"},
  };
  // Tokens match without regard to case, so "Hh" reads as hh; the "[x]" case shows that characters
  // outside tokens pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(formatDate(d, c.format), c.text) << c.format;

  EXPECT_EQ(generalDateText(d), "2026-12-03 08:05:09");
  EXPECT_EQ(generalDateText(makeDate({2026, 12, 3})), "2026-12-03");
  EXPECT_EQ(generalDateText(Date{0.5}), "12:00:00");
  // Serial 0 is a time on the zero date with no date part, so it is written as 00:00:00 rather
  // than as 1899-12-30.
  EXPECT_EQ(generalDateText(Date{}), "00:00:00");
}

TEST(AutomationDateTest, ParsesTheGeneralFormat) {
  EXPECT_EQ(parseDateText("2026-12-03 08:05:09"), makeDate({2026, 12, 3, 8, 5, 9}));
  EXPECT_EQ(parseDateText("2026-12-03"), makeDate({2026, 12, 3}));
  EXPECT_EQ(parseDateText("08:05:09"), makeDate({1899, 12, 30, 8, 5, 9}));
  EXPECT_EQ(parseDateText("2026-13-03"), std::nullopt);
  EXPECT_EQ(parseDateText("2026-12-03 x"), std::nullopt);
  EXPECT_EQ(parseDateText("yesterday"), std::nullopt);
}

TEST(AutomationDateTest, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(makeDate({2026, 12, 13, 10, 0, 0}));
  Date before = clock.now();
  clock.advanceSeconds(61);
  // The check is near rather than equal because a second is a small fraction of a day in the
  // serial.
  EXPECT_NEAR(secondsBetween(before, clock.now()), 61.0, 1e-6);
  EXPECT_EQ(formatDate(clock.now(), "Hh:Nn:Ss"), "10:01:01");
}

}  // namespace
}  // namespace sw
