#include "tavix/graph/change_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::graph {
namespace {

// The one rule every stage keeps: the items named while they fit, else everything; a new set
// and a copy are everything, and only the reader's clear() says nothing changed.
TEST(ChangeSet, NamesWhatFitsAndElseSaysEverything) {
  ChangeSet<int> set;
  EXPECT_TRUE(set.all());
  set.clear();
  EXPECT_TRUE(set.none());
  for (int i = 0; i < static_cast<int>(ChangeSet<int>::kRoom); ++i) set.add(i);
  ASSERT_FALSE(set.all());
  ASSERT_EQ(set.items().size(), ChangeSet<int>::kRoom);
  EXPECT_EQ(set.items().back(), static_cast<int>(ChangeSet<int>::kRoom) - 1);
  const ChangeSet<int> copy = set;
  EXPECT_TRUE(copy.all());
  set.add(99);
  EXPECT_TRUE(set.all());
  EXPECT_FALSE(set.none());
  set.clear();
  set.add(7);
  set.add(7);
  ASSERT_FALSE(set.all());
  EXPECT_EQ(set.items().size(), 2u);
  set.add_all();
  EXPECT_TRUE(set.all());
}

TEST(ChangeSet, ListsLongerThanTheRoomAreEverythingChanged) {
  std::vector<core::Signal> values(ChangeSet<const core::Signal*>::kRoom + 1);
  std::vector<const core::Signal*> list;
  for (const core::Signal& v : values) list.push_back(&v);
  EXPECT_TRUE(ChangedSamples(list).all);
  list.pop_back();
  EXPECT_FALSE(ChangedSamples(list).all);
  ChangeSet<const core::Signal*> set;
  EXPECT_TRUE(ChangedSamples(set).all);
  set.clear();
  set.add(list[0]);
  const ChangedSamples told(set);
  EXPECT_FALSE(told.all);
  ASSERT_EQ(told.items.size(), 1u);
  EXPECT_EQ(told.items[0], list[0]);
}

}  // namespace
}  // namespace tavix::graph
