// The compute path allocates nothing per tick once every list has reached its working size.
#include <gtest/gtest.h>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/testing/compute_graph.h"

namespace tavix::graph {
namespace {

TEST(ComputeSteadyState, ThirtyTwoNodeGraphTicksWithoutAllocating) {
  testing::ComputeGraph g;
  ASSERT_EQ(g.graph.nodes().size(), 32u);
  const float dt = 1.0f / 1024.0f;
  // The first tick creates the node states, so the counter is seen to count.
  {
    const tavix::testing::AllocationCounter first;
    g.tick(dt);
    EXPECT_GT(first.count(), 0u);
  }
  // Long enough for the windows and histories to fill (the average keeps 8 ms).
  for (int i = 0; i < 4096; ++i) g.tick(dt);
  const tavix::testing::AllocationCounter steady;
  for (int i = 0; i < 1024; ++i) g.tick(dt);
  EXPECT_EQ(steady.count(), 0u);
  // The graph produced something real, not just empty signals.
  EXPECT_FALSE(g.outs[31].at(0).is_empty());
}

}  // namespace
}  // namespace tavix::graph
