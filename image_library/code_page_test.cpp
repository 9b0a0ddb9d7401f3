#include "image_library/code_page.h"

#include <gtest/gtest.h>

namespace sw {
namespace {

TEST(CodePage, Utf8ToWindows1252) {
  const struct {
    std::string utf8;
    std::string bytes;
  } cases[] = {
      {"Front Door", "Front Door"},
      {"Caf\xC3\xA9", "Caf\xE9"},    // é is Latin-1
      {"\xE2\x82\xAC 5", "\x80 5"},  // the euro sign sits at 0x80
      {"\xC5\x93", "\x9C"},          // œ
      {"\xE4\xB8\xAD", "?"},         // a character the code page lacks
      {"\xF0\x9F\x98\x80!", "?!"},   // four-byte sequence
      {"a\xC3", "a?"},               // truncated sequence
      {"\xC0\xAF", "??"},            // overlong "/"
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xFF", "?"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toCodePage(c.utf8), c.bytes) << c.utf8;
}

TEST(CodePage, BytesBackToUnicode) {
  EXPECT_EQ(fromCodePage('A'), U'A');
  EXPECT_EQ(fromCodePage(0xE9), U'\u00E9');
  EXPECT_EQ(fromCodePage(0x80), U'\u20AC');
  EXPECT_EQ(fromCodePage(0x81), char32_t{0x81});
  // Every byte survives the way to UTF-8 and back.
  std::string all;
  for (int b = 1; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  EXPECT_EQ(toCodePage(fromCodePage(all)), all);
  EXPECT_EQ(fromCodePage("Caf\xE9 \x80"), "Caf\xC3\xA9 \xE2\x82\xAC");
}

}  // namespace
}  // namespace sw
