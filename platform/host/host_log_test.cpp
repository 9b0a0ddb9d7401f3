/*
 * Checks the log's line format, the escaping of control characters, appending across a restart,
 * and that the output still receives lines when the file cannot be opened.
 */
#include "platform/host/host_log.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/atomic_file.h"
#include "platform/host/temp_home_for_test.h"

namespace sw {
namespace {

TEST(HostLogTest, LinesCarryTheHostTimeAndGoToFileAndOutput) {
  TempHomeForTest dir;
  auto file = dir.path() / "host.log";
  ManualClock clock(makeDate({2026, 3, 4, 5, 6, 7}));
  std::ostringstream output;
  {
    HostLog log(file, clock, streamLogOutput(output));
    log.write("Snapwatch Info", "Entered InitIO() function.");
    // 61 seconds move 05:06:07 to 05:07:08.
    clock.advanceSeconds(61);
    // The literal becomes a string_view that ends at its character 0, so only "two\r\nlines"
    // reaches write and the expected line has no "and a NUL".
    log.write("Snapwatch Error", "two\r\nlines\0and a NUL");
  }
  {
    HostLog again(file, clock, {});  // a restart appends
    again.write("Host", "tab\tstays");
  }
  const std::string expected =
      "2026-03-04 05:06:07 [Snapwatch Info] Entered InitIO() function.\n"
      "2026-03-04 05:07:08 [Snapwatch Error] two\\x0D\\x0Alines\n"
      "2026-03-04 05:07:08 [Host] tab\tstays\n";
  EXPECT_EQ(readWholeFile(file).value_or(""), expected);
  // The restarted log has no output, so the output holds only the first two lines: everything
  // before the last "2026".
  EXPECT_EQ(output.str(), expected.substr(0, expected.rfind("2026")));
}

TEST(HostLogTest, ControlCharactersCannotStartALine) {
  std::string nul("a\0b", 3);
  // The "]" and newline in the type cannot end the bracket on a new line: the newline becomes
  // \x0A, and the character 0 of the message, kept by the explicit length of 3, becomes \x00.
  EXPECT_EQ(HostLog::formatLine(makeDate({2026, 1, 1, 0, 0, 0}), "T]\n", nul),
            "2026-01-01 00:00:00 [T]\\x0A] a\\x00b");
}

TEST(HostLogTest, AnUnwritableFileStillReachesTheOutput) {
  TempHomeForTest dir;
  ManualClock clock;
  std::vector<std::string> lines;
  // The folder "missing" is never created, so the open fails and the first output line is the
  // complaint about it.
  HostLog log(dir.path() / "missing" / "host.log", clock,
              [&](std::string_view l) { lines.emplace_back(l); });
  log.write("Host", "still seen");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Cannot open the log file"), std::string::npos);
  EXPECT_EQ(lines[1], "2026-01-01 12:00:00 [Host] still seen");
}

}  // namespace
}  // namespace sw
