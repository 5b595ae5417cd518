#include "tavix/graph/alias_map.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavix::graph {
namespace {

std::vector<std::pair<std::string, std::string>> entries(const AliasMap& m) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [alias, source] : m) out.emplace_back(alias, source);
  return out;
}

// Entries kept across a clear for reuse must not leak the last tick's aliases into this one.
TEST(AliasMap, ClearForgetsAliasesAndReusedEntriesTakeNewValues) {
  AliasMap m;
  m.insert_or_assign("forksel:1:0", "pad");
  m.insert_or_assign("forksel:2:0", "collector:5");
  m.insert_or_assign("forksel:1:0", "pad2");
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, std::string>>{
                            {"forksel:1:0", "pad2"}, {"forksel:2:0", "collector:5"}}));

  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find("forksel:1:0"), nullptr);
  EXPECT_EQ(m["forksel:2:0"], "");  // a reused entry starts without the old source
  m.insert_or_assign("forksel:3:0", "pad");
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, std::string>>{{"forksel:2:0", ""},
                                                                          {"forksel:3:0", "pad"}}));
  ASSERT_NE(m.find("forksel:3:0"), nullptr);
  EXPECT_EQ(*m.find("forksel:3:0"), "pad");
  EXPECT_EQ(m.find("forksel:1:0"), nullptr);
}

}  // namespace
}  // namespace tavix::graph
