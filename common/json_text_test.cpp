#include "common/json_text.h"

#include <gtest/gtest.h>

namespace sw {
namespace {

using nlohmann::json;

TEST(JsonText, BytesThatAreNoUtf8CharacterAreEscaped) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"Caf\xE9", "Caf\\xE9"},                            // Latin-1
      {"/api/devices/\xFF/on", "/api/devices/\\xFF/on"},  // a request's %FF
      {"\xC3", "\\xC3"},                                  // a character cut short
      {"\xC3(", "\\xC3("},
      {"\xC0\xAF", "\\xC0\\xAF"},                        // overlong "/"
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},               // overlong, three bytes
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},               // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // above U+10FFFF
      {"\x80x", "\\x80x"},                               // a lone continuation byte
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is a character; JSON escapes it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Text(c.bytes), c.text) << c.text;
    const std::string text = jsonText(json{{"t", c.bytes}});
    EXPECT_EQ(json::parse(text)["t"], c.text) << c.text;
  }
}

TEST(JsonText, EveryTextAndKeyOfAValueIsMadeUtf8) {
  const json value{{"lines", {{{"message", "bad \xFF line"}}, {{"message", "good"}}}},
                   {"key \xFE", 1},
                   {"n", 2.5}};
  ASSERT_THROW(value.dump(), json::type_error);  // what the encoder does by itself
  const json back = json::parse(jsonText(value));
  EXPECT_EQ(back["lines"][0]["message"], "bad \\xFF line");
  EXPECT_EQ(back["lines"][1]["message"], "good");
  EXPECT_EQ(back["key \\xFE"], 1);
  EXPECT_EQ(back["n"], 2.5);
  // Valid text is written as dump() writes it.
  const json fine{{"a", "\xC3\xA9"}, {"b", {1, 2}}};
  EXPECT_EQ(jsonText(fine), fine.dump());
}

}  // namespace
}  // namespace sw
