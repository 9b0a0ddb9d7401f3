/*
 * Tests KeyedCollection: keys found in any case, items iterated in the order added, the error
 * numbers for a duplicate key, a missing key and an index outside 1..count, and the keys left
 * after a removal.
 */
#include "common/keyed_collection.h"

#include <gtest/gtest.h>
#include "common/testing/error_of.h"

namespace sw {
namespace {

using tests::errorOf;

TEST(KeyedCollectionTest, KeysIgnoreCaseAndKeepOrder) {
  KeyedCollection<int> c;
  c.add(1, "Front Door");
  c.add(2, "Garage");
  c.add(3);  // no key
  EXPECT_EQ(c.item("FRONT DOOR"), 1);
  EXPECT_EQ(c.item("garage"), 2);
  EXPECT_EQ(c.at(3), 3);
  EXPECT_TRUE(c.contains("front door"));
  std::vector<int> order;
  for (auto& [key, v] : c) order.push_back(v);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(KeyedCollectionTest, Errors) {
  KeyedCollection<int> c;
  c.add(1, "Garage");
  EXPECT_EQ(errorOf([&] { c.add(2, "GARAGE"); }), 457);
  EXPECT_EQ(c.count(), 1u);
  EXPECT_EQ(errorOf([&] { c.item("Attic"); }), 5);
  EXPECT_EQ(errorOf([&] { c.remove("Attic"); }), 5);
  EXPECT_EQ(errorOf([&] { c.at(0); }), 9);
  EXPECT_EQ(errorOf([&] { c.at(2); }), 9);
}

TEST(KeyedCollectionTest, RemoveKeepsTheOtherKeys) {
  KeyedCollection<int> c;
  c.add(1, "a");
  c.add(2, "b");
  c.add(3, "c");
  // Removing the first item shifts the rest down, so the key index is rebuilt: "c" still finds 3,
  // position 1 now holds 2, and "a" can be added again.
  c.remove("A");
  EXPECT_EQ(c.item("c"), 3);
  EXPECT_EQ(c.at(1), 2);
  c.add(4, "a");  // the key is free again
  EXPECT_EQ(c.item("a"), 4);
}

}  // namespace
}  // namespace sw
