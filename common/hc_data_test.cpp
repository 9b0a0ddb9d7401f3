/*
 * Checks hcData through its member table: how many properties it lists and in what order, the
 * values a new instance holds, how a put converts to each property's declared type, and that
 * SharedState reads and writes the same object by name.
 */
#include "common/hc_data.h"

#include <gtest/gtest.h>
#include "common/testing/error_of.h"

namespace sw {
namespace {

using tests::errorOf;

TEST(hcDataTest, FiftyOnePropertiesInInterfaceOrder) {
  auto members = hcData::members().members();
  ASSERT_EQ(members.size(), 51u);
  EXPECT_EQ(members.front().name, "gnMsgLevel");
  EXPECT_EQ(members[32].name, "gdtLastStatus");
  EXPECT_EQ(members.back().name, "gnFontSize");
}

// Each property is read by name through getProperty; numeric types have no case of their own and
// are compared as doubles.
TEST(hcDataTest, FreshInstanceHoldsZeroFalseEmptyAndTheZeroDate) {
  ObjectRef o = std::make_shared<hcData>();
  for (const auto& m : hcData::members().members()) {
    Variant v = getProperty(o, m.name);
    switch (v.type()) {
      case Variant::Type::Boolean: EXPECT_EQ(v, Variant(false)) << m.name; break;
      case Variant::Type::String: EXPECT_EQ(v, Variant("")) << m.name; break;
      case Variant::Type::Date: EXPECT_EQ(v, Variant(Date{})) << m.name; break;
      default: EXPECT_EQ(v.toDouble(), 0.0) << m.name;
    }
  }
}

TEST(hcDataTest, PropertiesKeepTheirDeclaredTypes) {
  auto data = std::make_shared<hcData>();
  ObjectRef o = data;
  struct Case {
    const char* name;
    Variant in;
    Variant out;  // empty: the put fails with `error`
    int error;
  } cases[] = {
      {"gnStatus", Variant("6"), Variant(int16_t(6)), 0},
      {"GNSTATUS", Variant(2.5), Variant(int16_t(2)), 0},
      {"gnMsBetweenImages", Variant(40000), Variant(), 6},
      {"gnFontSize", Variant("big"), Variant(), 13},
      {"gnWidth", Variant(40000), Variant(int32_t(40000)), 0},
      {"glFineTune", Variant(-3), Variant(int32_t(-3)), 0},
      {"gbSizeForm", Variant(int16_t(-1)), Variant(true), 0},
      {"gbQuickSnap", Variant("False"), Variant(false), 0},
      {"gsCameraName", Variant(12), Variant("12"), 0},
      {"gdtLastStatus", Variant(Date{46369.5}), Variant(Date{46369.5}), 0},
  };
  // A failed put must leave the stored value as it was, so each case compares against the value
  // read before it; 40000 does not fit int16_t and raises 6, "big" is no number and raises 13, and
  // 2.5 is stored as 2.
  for (const auto& c : cases) {
    Variant before = getProperty(o, c.name);
    int err = errorOf([&] { putProperty(o, c.name, c.in); });
    EXPECT_EQ(err, c.error) << c.name;
    EXPECT_EQ(getProperty(o, c.name), c.error ? before : c.out) << c.name;
  }
}

TEST(hcDataTest, SharedStateReadsAndWritesThroughTheReference) {
  auto data = std::make_shared<hcData>();
  SharedState state(data);
  state.gnStatus(5);
  state.gsCameraName("Front Door");
  EXPECT_EQ(data->gnStatus, 5);
  data->gnCapUtilCount = 3;  // another writer
  EXPECT_EQ(state.gnCapUtilCount(), 3);
  EXPECT_EQ(state.gsCameraName(), "Front Door");
  // A default SharedState holds no object, so any read through it raises 91.
  EXPECT_EQ(errorOf([] { SharedState().gnStatus(); }), 91);
}

}  // namespace
}  // namespace sw
