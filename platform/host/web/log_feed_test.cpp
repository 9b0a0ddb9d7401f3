/*
 * Tests for parseLogLine and LogFeed: lines taken apart into type, message and level; the bounds
 * by count and by bytes; the numbering read back through since(); and subscribers that end one
 * another or throw during add(). Each test builds its own feed, so no test depends on another's
 * state.
 */
#include "platform/host/web/log_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sw::web {
namespace {

TEST(LogFeed, LinesAreTakenApartWithTheLevelOfTheirType) {
  // The Annotex case has "] " inside its message, and since the type ends at the first "] ", "c]
  // d" stays whole. The last case has no " [" after the time, so the whole line becomes the
  // message, with an empty type and Info.
  const struct {
    const char* line;
    const char* type;
    const char* message;
    LogLevel level;
  } cases[] = {
      {"2026-01-01 12:00:00 [Snapwatch Debug] a", "Snapwatch Debug", "a", LogLevel::Debug},
      {"2026-01-01 12:00:00 [Grabworks Debug Level 2] b", "Grabworks Debug Level 2", "b",
       LogLevel::Debug2},
      {"2026-01-01 12:00:00 [Annotex Info] c] d", "Annotex Info", "c] d", LogLevel::Info},
      {"2026-01-01 12:00:00 [Host Warning] e", "Host Warning", "e", LogLevel::Warning},
      {"2026-01-01 12:00:00 [Snapwatch Error] f", "Snapwatch Error", "f", LogLevel::Error},
      {"2026-01-01 12:00:00 [Host] g", "Host", "g", LogLevel::Info},
      {"not a log line", "", "not a log line", LogLevel::Info},
  };
  for (const auto& c : cases) {
    const LogEntry e = parseLogLine(c.line);
    EXPECT_EQ(e.type, c.type) << c.line;
    EXPECT_EQ(e.message, c.message) << c.line;
    EXPECT_EQ(e.level, c.level) << c.line;
  }
}

TEST(LogFeed, KeepsTheNewestNumberedLinesAndFiltersByLevel) {
  // With keep 3, only seq 3, 4 and 5 of the five lines remain, while lastSeq still counts all
  // five.
  LogFeed feed(3);
  for (const char* type : {"A Debug", "A Info", "A Error", "A Debug", "A Warning"})
    feed.add(std::string("2026-01-01 12:00:00 [") + type + "] m");
  EXPECT_EQ(feed.lastSeq(), 5u);
  std::vector<uint64_t> seqs;
  for (const auto& e : feed.since(0, LogLevel::Debug, 10))
    seqs.push_back(e.seq);
  EXPECT_THAT(seqs, ::testing::ElementsAre(3, 4, 5));
  seqs.clear();
  // After seq 3 at Info or above: seq 4 is "A Debug" and drops out, and seq 5 ("A Warning") stays.
  for (const auto& e : feed.since(3, LogLevel::Info, 10))
    seqs.push_back(e.seq);
  EXPECT_THAT(seqs, ::testing::ElementsAre(5));
  EXPECT_EQ(feed.since(0, LogLevel::Debug, 1).size(), 1u);
  // After the newest seq, since() starts past the last kept entry and returns nothing.
  EXPECT_TRUE(feed.since(5, LogLevel::Debug, 10).empty());
}

TEST(LogFeed, SubscribersGetNewLinesUntilTheyLetGo) {
  LogFeed feed;
  std::vector<std::string> got;
  // Listeners run in order of their ids. On "a", first runs before second, and second then resets
  // first; on "b" only second is left.
  auto first = feed.subscribe([&](const LogEntry& e) { got.push_back("1:" + e.message); });
  std::unique_ptr<LogFeed::Subscription> second;
  // A listener may end another one while a line is handed out.
  second = feed.subscribe([&](const LogEntry& e) {
    got.push_back("2:" + e.message);
    first.reset();
  });
  feed.add("2026-01-01 12:00:00 [Host] a");
  feed.add("2026-01-01 12:00:00 [Host] b");
  // With both subscriptions gone, "c" reaches no one.
  second.reset();
  feed.add("2026-01-01 12:00:00 [Host] c");
  EXPECT_THAT(got, ::testing::ElementsAre("1:a", "2:a", "2:b"));
}

TEST(LogFeed, AListenerThatFailsNeitherFailsTheWriterNorHidesTheLineFromOthers) {
  LogFeed feed;
  std::vector<std::string> got;
  auto failing = feed.subscribe([](const LogEntry&) { throw std::runtime_error("no"); });
  auto other = feed.subscribe([&](const LogEntry& e) { got.push_back(e.message); });
  // The failing listener runs first by id, yet the other still gets each line, and both lines are
  // kept.
  EXPECT_NO_THROW(feed.add("2026-01-01 12:00:00 [Host] Caf\xE9"));
  EXPECT_NO_THROW(feed.add("2026-01-01 12:00:00 [Host] next"));
  EXPECT_THAT(got, ::testing::ElementsAre("Caf\xE9", "next"));
  EXPECT_EQ(feed.since(0, LogLevel::Debug, 10).size(), 2u);
}

TEST(LogFeed, KeepsNoMoreThanItsBytesHoweverLongTheLines) {
  LogFeed feed(100, 1000);
  for (int i = 0; i < 10; ++i)
    feed.add("2026-01-01 12:00:00 [Host] " + std::string(300, 'a' + i));
  const auto kept = feed.since(0, LogLevel::Debug, 100);
  // Each line counts 19 + 4 + 300 = 323 bytes: three make 969, within 1000, and a fourth would
  // make 1292.
  ASSERT_EQ(kept.size(), 3u);  // three lines of about 330 bytes fit in 1000
  EXPECT_EQ(kept.back().seq, 10u);
  EXPECT_EQ(kept.front().seq, 8u);
  // At 19 + 4 + 5000 bytes this line alone is over the bound, so every older line goes, but the
  // newest is never dropped.
  feed.add("2026-01-01 12:00:00 [Host] " + std::string(5000, 'z'));  // longer than all: kept alone
  EXPECT_EQ(feed.since(0, LogLevel::Debug, 100).size(), 1u);
  EXPECT_EQ(feed.lastSeq(), 11u);
}

}  // namespace
}  // namespace sw::web
