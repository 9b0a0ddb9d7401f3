/*
 * Table-driven checks of the text and number conversions, and of Variant's conversions that follow
 * the same rules. errorOf runs a call and gives the number of the AutomationError it raised, or 0
 * when none, so expected failures are compared by number.
 */
#include "common/conversions.h"

#include <gtest/gtest.h>

#include "common/automation_error.h"
#include "common/variant.h"
#include "common/testing/error_of.h"

namespace sw {
namespace {

using tests::errorOf;

TEST(ConversionsTest, NumericValueOfText) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},        {"abc", 0},      {"  42", 42},   {"12abc", 12},    {"-7.5x", -7.5},
      {" 1 2 3", 123}, {"1e3", 1000},  {"1e", 1},      {".5", 0.5},      {"+3", 3},
      {"\t 60 ", 60},  {"-", 0},       {"0x10", 0},    {"3.", 3},
  };
  // val reads the longest leading number: " 1 2 3" is 123 because inner blanks are skipped, "1e"
  // stays 1 because an exponent without digits is dropped, and "0x10" stops at the x after its 0.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(val(c.text), c.value) << c.text;
}

TEST(ConversionsTest, IntegerConversionRoundsHalvesToEvenAndOverflows) {
  struct Case {
    double in;
    int out;  // 0 with error set means the conversion fails
    int error;
  } cases[] = {
      {2.5, 2, 0},       {3.5, 4, 0},         {-2.5, -2, 0},    {0.5, 0, 0},      {1.5, 2, 0},
      {32767, 32767, 0}, {32767.4, 32767, 0}, {32767.5, 0, 6},  {32768, 0, 6},    {-32768, -32768, 0},
      {-32768.5, -32768, 0}, {-32769, 0, 6},
  };
  for (const auto& c : cases) {
    int16_t got = 0;
    EXPECT_EQ(errorOf([&] { got = toInteger(c.in); }), c.error) << c.in;
    // The value is compared only when no error is expected, since a failed conversion leaves got
    // at 0.
    if (!c.error) {
      EXPECT_EQ(got, c.out) << c.in;
    }
  }
  EXPECT_EQ(toLong(2147483647.0), 2147483647);
  EXPECT_EQ(errorOf([] { toLong(2147483648.0); }), 6);
  // The bound is written as -2147483647 - 1 because the literal 2147483648 does not fit an int
  // before negation.
  EXPECT_EQ(toLong(-2147483648.0), -2147483647 - 1);
}

TEST(ConversionsTest, VariantConversions) {
  EXPECT_EQ(Variant("40").toInteger(), 40);
  // Text converts by the whole-text number rule and then rounds halves to even, so " 2.5 " gives
  // 2, while "12abc" is a type mismatch rather than val's 12.
  EXPECT_EQ(Variant(" 2.5 ").toInteger(), 2);
  EXPECT_EQ(errorOf([] { Variant("40000").toInteger(); }), 6);
  EXPECT_EQ(errorOf([] { Variant("abc").toInteger(); }), 13);
  EXPECT_EQ(errorOf([] { Variant("12abc").toLong(); }), 13);
  // An empty text is a text, not Empty: Variant() converts to 0 but "" raises 13.
  EXPECT_EQ(Variant("").isEmpty(), false);
  EXPECT_EQ(errorOf([] { Variant("").toInteger(); }), 13);
  EXPECT_EQ(Variant().toInteger(), 0);
  // True converts to -1 as an integer, whether it is given as a boolean or as the text "True".
  EXPECT_EQ(Variant(true).toInteger(), -1);
  EXPECT_EQ(Variant("True").toInteger(), -1);
  EXPECT_EQ(errorOf([] { Variant(ObjectRef()).toText(); }), 13);
  EXPECT_EQ(errorOf([] { Variant(5).toObject(); }), 424);
  EXPECT_TRUE(Variant::nothing().isNothing());
}

TEST(ConversionsTest, BooleanFromText) {
  struct Case {
    const char* text;
    int result;  // 1 true, 0 false, -1 type mismatch
  } cases[] = {
      {"True", 1}, {"true", 1}, {"TRUE", 1}, {" False ", 0}, {"false", 0},
      {"-1", 1},   {"0", 0},    {"yes", -1}, {"", -1},       {"Tru", -1},
  };
  for (const auto& c : cases) {
    int got = -1;
    int err = errorOf([&] { got = parseBoolean(c.text) ? 1 : 0; });
    if (c.result < 0) {
      EXPECT_EQ(err, 13) << c.text;
    } else {
      EXPECT_EQ(got, c.result) << c.text;
    }
  }
}

TEST(ConversionsTest, TextOfValues) {
  struct Case {
    Variant v;
    const char* text;
  } cases[] = {
      {Variant(true), "True"},   {Variant(false), "False"},  {Variant(int16_t(-5)), "-5"},
      {Variant(1234567), "1234567"}, {Variant(0.1), "0.1"},  {Variant(2.5), "2.5"},
      {Variant(1e20), "1E+20"},  {Variant(-0.0), "0"},       {Variant(100.0), "100"},
      {Variant(1.0 / 3), "0.333333333333333"}, {Variant(), ""},
  };
  // The cases include -0.0, which is written as "0", and an Empty variant, which gives an empty
  // text.
  for (const auto& c : cases) EXPECT_EQ(c.v.toText(), c.text);
}

}  // namespace
}  // namespace sw
