/*
 * Builds a small automation class whose static MemberTable exposes two fields, a getter and two
 * methods, then drives it through the name-based calls. Names match without regard to case, and a
 * put converts its value to the field's type. A method can write back into its Args. Bad puts,
 * unknown or read-only names, missing arguments and a null object each raise their own error
 * number.
 */
#include "common/member_table.h"

#include <gtest/gtest.h>
#include "common/testing/error_of.h"

namespace sw {
namespace {

class Counter final : public AutomationObject<Counter> {
 public:
  static const MemberTable<Counter>& members() {
    // A function-local static, built once on first use; members() keeps the order given here,
    // which the test checks by position.
    static const MemberTable<Counter> table{
        property<&Counter::count_>("Count"),
        property<&Counter::label_>("Label"),
        getter<Counter>("Twice", [](Counter& c, Args&) { return Variant(int32_t(c.count_ * 2)); }),
        method<Counter>("Add",
                        [](Counter& c, Args& a) {
                          c.count_ = toInteger(c.count_ + argument<double>(a, 0));
                          return Variant(c.count_);
                        }),
        method<Counter>("Swap",  // writes its argument back: an out parameter
                        [](Counter& c, Args& a) {
                          int16_t old = c.count_;
                          c.count_ = argument<int16_t>(a, 0);
                          // Only a by-reference call lets the caller see this old value in its
                          // Args.
                          a[0] = Variant(old);
                          return Variant();
                        }),
    };
    return table;
  }
  int16_t count_ = 0;
  std::string label_;
};

using tests::errorOf;

TEST(MemberTableTest, MembersByNameWithoutRegardToCase) {
  auto c = std::make_shared<Counter>();
  ObjectRef o = c;
  putProperty(o, "count", Variant("41"));
  EXPECT_EQ(getProperty(o, "COUNT"), Variant(int16_t(41)));
  EXPECT_EQ(callMethod(o, "add", {Variant(1)}), Variant(int16_t(42)));
  EXPECT_EQ(callMethod(o, "Twice").toLong(), 84);  // a get reached as a method call
  putProperty(o, "Label", Variant(7));
  EXPECT_EQ(c->label_, "7");
  Args args{Variant(int16_t(5))};
  callMethodByRef(o, "Swap", args);
  EXPECT_EQ(args[0], Variant(int16_t(42)));
  EXPECT_EQ(c->count_, 5);
  ASSERT_EQ(Counter::members().members().size(), 5u);
  EXPECT_EQ(Counter::members().members()[2].name, "Twice");
}

TEST(MemberTableTest, Errors) {
  ObjectRef o = std::make_shared<Counter>();
  // 40000 is past int16_t's largest value, 32767.
  EXPECT_EQ(errorOf([&] { putProperty(o, "Count", Variant(40000)); }), 6);
  EXPECT_EQ(errorOf([&] { putProperty(o, "Count", Variant("many")); }), 13);
  EXPECT_EQ(errorOf([&] { getProperty(o, "Missing"); }), 438);
  // Twice has only a getter, so a put fails the same way as a missing name.
  EXPECT_EQ(errorOf([&] { putProperty(o, "Twice", Variant(1)); }), 438);
  EXPECT_EQ(errorOf([&] { callMethod(o, "Add"); }), 449);
  EXPECT_EQ(errorOf([&] { callMethod(ObjectRef(), "Add"); }), 91);
  EXPECT_EQ(getProperty(o, "Count"), Variant(int16_t(0)));  // nothing stored by a failed put
}

}  // namespace
}  // namespace sw
