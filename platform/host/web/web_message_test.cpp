#include "platform/host/web/web_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sw::web {
namespace {

using ::testing::HasSubstr;

// What waits for a slow reader is bounded: events beyond it are dropped and the reader is told
// how many; one that has fallen behind and takes nothing for a ping interval is dropped.
TEST(EventStream, WhatWaitsForASlowReaderIsBounded) {
  EventStream stream(200);
  const std::string line(50, 'x');
  for (int i = 0; i < 100; ++i)
    stream.send("log", line, std::to_string(i));
  EXPECT_LE(stream.pendingBytes(), 200u);
  EXPECT_GT(stream.lost(), 90u);
  const uint64_t lost = stream.lost();
  // The reader takes: what was kept, then how much was left out.
  const std::string taken = stream.take();
  EXPECT_THAT(taken, HasSubstr("id: 0\n"));
  EXPECT_THAT(taken, HasSubstr("event: lost\ndata: {\"lost\":" + std::to_string(lost) + "}\n\n"));
  EXPECT_TRUE(stream.idle());
  EXPECT_EQ(stream.take(), "");  // told once

  // A reader that keeps taking is never dropped, however long the pings go on.
  for (int ping = 0; ping < 5; ++ping) {
    stream.ping();
    stream.take();
  }
  EXPECT_FALSE(stream.closed());
  // One that falls behind and then takes nothing for a whole ping interval is.
  for (int i = 0; i < 100; ++i)
    stream.send("log", line);
  stream.ping();
  EXPECT_FALSE(stream.closed());
  stream.ping();
  EXPECT_TRUE(stream.closed());
}

TEST(EventStream, BytesOfAnotherKindGoWholeOrNotAtAll) {
  EventStream stream(100);
  stream.write(std::string(60, 'a'));
  stream.write(std::string(60, 'b'));  // does not fit: left out whole
  EXPECT_EQ(stream.take(), std::string(60, 'a'));
  EXPECT_EQ(stream.lost(), 1u);
  stream.write(std::string(60, 'c'));
  EXPECT_EQ(stream.take(), std::string(60, 'c'));  // no notice in a stream of bytes
}

}  // namespace
}  // namespace sw::web
