/*
 * Checks the three payload parsers with tables, each case pairing a payload with its expected
 * optional; the loops print the payload of a failing case. The tables cover accepted spellings,
 * blanks, range edges, JSON shapes and malformed input. Separate checks send a payload that would
 * be valid if it were short, to show that the size limit alone refuses it.
 */
#include "platform/host/mqtt/mqtt_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace sw::mqtt {
namespace {

TEST(MqttCommands, Switch) {
  const struct {
    const char* payload;
    std::optional<bool> on;
  } cases[] = {
      {"ON", true},           {"on", true},
      {" OFF\n", false},      {"1", true},
      {"0", false},           {"true", true},
      {"False", false},  // words any case
      {"", std::nullopt},     {"ONN", std::nullopt},
      {"2", std::nullopt},    {"{\"state\":\"ON\"}", std::nullopt},
      {"O\0N", std::nullopt},
  };
  // The payloads are C strings, so "O\0N" reaches the parser as "O" and checks that a cut word is
  // refused.
  for (const auto& c : cases)
    EXPECT_EQ(parseSwitch(c.payload), c.on) << c.payload;
  // The blanks alone would be trimmed away, but the limit applies to the raw payload first, so the
  // result is none.
  EXPECT_EQ(parseSwitch(std::string(kMaxCommandBytes + 1, ' ') + "ON"), std::nullopt);
}

TEST(MqttCommands, PictureCount) {
  const struct {
    const char* payload;
    std::optional<int16_t> count;
  } cases[] = {
      // The configured count.
      {"PRESS", 0},
      {"press", 0},
      {"0", 0},
      // A count of its own.
      {"3", 3},
      {" 100 ", 100},
      {"{\"count\": 5}", 5},
      // Malformed; an empty payload (clearing a retained message) is no command.
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"101", std::nullopt},
      {"-1", std::nullopt},
      {"3 pictures", std::nullopt},
      {"1e2", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"{\"count\": \"5\"}", std::nullopt},
      {"{\"count\": 5, \"x\": 1}", std::nullopt},
      {"{\"count\": 2.5}", std::nullopt},
      {"{\"count\": 5", std::nullopt},
      {"[5]", std::nullopt},
  };
  // "1e2" and the twenty-digit number both fail in from_chars: the first stops early, and the
  // second overflows int64.
  for (const auto& c : cases)
    EXPECT_EQ(parsePictureCount(c.payload), c.count) << c.payload;
}

TEST(MqttCommands, Motion) {
  const struct {
    const char* payload;
    std::optional<bool> motion;
  } cases[] = {
      // Plain words.
      {"ON", true},
      {"motion", true},
      {"1", true},
      {"OFF", false},
      {"clear", false},
      // What sensors publish themselves (Zigbee2MQTT, Tasmota).
      {R"({"occupancy":true,"battery":97,"linkquality":120})", true},
      {R"({"occupancy":false})", false},
      {R"({"motion":true})", true},
      {R"({"state":"ON"})", true},
      {R"({"state":"off"})", false},
      // Malformed.
      {"", std::nullopt},
      {"yes", std::nullopt},
      {R"({"occupancy":"true"})", std::nullopt},
      {R"({"battery":97})", std::nullopt},
      {R"({"state":1})", std::nullopt},
      {R"({"occupancy":true)", std::nullopt},
      {"[[[[[[[[[[", std::nullopt},
      {"\xff\xfe", std::nullopt},
      {R"({"state":"\xff"})", std::nullopt},
  };
  // "[[[[[[[[[[" and "\xff\xfe" do not start with '{', so they are only matched as words;
  // {"state":"\xff"} holds invalid UTF-8, which the JSON parser rejects.
  for (const auto& c : cases)
    EXPECT_EQ(parseMotion(c.payload), c.motion) << c.payload;
  // The pad pushes the text past kMaxCommandBytes while it stays valid JSON with occupancy true,
  // so only the size limit makes it none.
  EXPECT_EQ(
      parseMotion("{\"occupancy\":true,\"pad\":\"" + std::string(kMaxCommandBytes, 'x') + "\"}"),
      std::nullopt);
}

}  // namespace
}  // namespace sw::mqtt
