#include "platform/host/mqtt/command_gate.h"

#include <gtest/gtest.h>

namespace sw::mqtt {
namespace {

TEST(CommandGate, OneCommandWaitsPerKeyAndTheRestAreCounted) {
  CommandGate gate;
  EXPECT_TRUE(gate.open("Porch"));
  for (int i = 0; i < 9999; ++i)
    EXPECT_FALSE(gate.open("Porch"));
  EXPECT_TRUE(gate.open("Hall"));  // another camera is not held up
  EXPECT_EQ(gate.waiting(), 2u);
  EXPECT_EQ(gate.done("Porch"), 9999u);
  EXPECT_EQ(gate.done("Hall"), 0u);
  EXPECT_EQ(gate.waiting(), 0u);
  // After the burst, the next one goes again.
  EXPECT_TRUE(gate.open("Porch"));
  EXPECT_EQ(gate.done("Porch"), 0u);
  EXPECT_EQ(gate.done("Nobody"), 0u);
}

}  // namespace
}  // namespace sw::mqtt
