#include "platform/host/web/connection_limiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace sw::web {
namespace {

TEST(ConnectionLimiter, CapsPerAddressAndInAllAndPlacesComeBack) {
  ConnectionLimiter limiter({.perAddress = 2, .total = 3});
  std::vector<ConnectionLimiter::Slot> held;
  // One line per try: the address, whether it is let in.
  const struct {
    const char* address;
    bool admitted;
  } tries[] = {
      {"10.0.0.1", true}, {"10.0.0.1", true},  {"10.0.0.1", false},  // its own cap
      {"10.0.0.2", true}, {"10.0.0.3", false},                       // the cap of all
  };
  for (const auto& t : tries) {
    auto slot = limiter.admit(t.address);
    EXPECT_EQ(slot.has_value(), t.admitted) << t.address;
    if (slot) held.push_back(std::move(*slot));
  }
  EXPECT_EQ(limiter.open(), 3u);
  EXPECT_EQ(limiter.openFrom("10.0.0.1"), 2u);
  held.erase(held.begin());  // a connection of 10.0.0.1 ends
  EXPECT_EQ(limiter.open(), 2u);
  EXPECT_TRUE(limiter.admit("10.0.0.3").has_value());  // given back at once (and again)
  EXPECT_EQ(limiter.open(), 2u);
  held.clear();
  EXPECT_EQ(limiter.open(), 0u);
  EXPECT_EQ(limiter.openFrom("10.0.0.1"), 0u);
}

TEST(ConnectionLimiter, CapsFollowTheDescriptorLimit) {
  const struct {
    size_t limit;
    size_t total, perAddress;
  } cases[] = {
      {1 << 20, 512, 64},                   // the defaults
      {8192, 512, 64},    {1024, 512, 64},  // systemd's soft limit: half for the web
      {256, 128, 64},     {64, 32, 32},    {1, 1, 1},
  };
  for (const auto& c : cases) {
    const auto caps = connectionCapsFor(c.limit);
    EXPECT_EQ(caps.total, c.total) << c.limit;
    EXPECT_EQ(caps.perAddress, c.perAddress) << c.limit;
  }
}

}  // namespace
}  // namespace sw::web
