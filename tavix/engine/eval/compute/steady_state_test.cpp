// The compute path allocates nothing per tick once every list has reached its working size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tavix/engine/eval/testing/compute_graph.h"

namespace {

thread_local std::size_t t_allocations = 0;

void* counted_alloc(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Replaced for this test program only, to count what the compute path asks for.
void* operator new(std::size_t size) {
  return counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return counted_alloc(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tavix::engine::eval {
namespace {

TEST(ComputeSteadyState, ThirtyTwoNodeGraphTicksWithoutAllocating) {
  testing::ComputeGraph g;
  ASSERT_EQ(g.graph.nodes.size(), 32u);
  const float dt = 1.0f / 1024.0f;
  // The first tick creates the node states, so the counter is seen to count.
  const std::size_t start = t_allocations;
  g.tick(dt);
  EXPECT_GT(t_allocations, start);
  // Long enough for the windows and histories to fill (the average keeps 8 ms).
  for (int i = 0; i < 4096; ++i) g.tick(dt);
  const std::size_t before = t_allocations;
  for (int i = 0; i < 1024; ++i) g.tick(dt);
  EXPECT_EQ(t_allocations - before, 0u);
  // The graph produced something real, not just empty signals.
  EXPECT_FALSE(g.outs[31].at(0).is_empty());
}

}  // namespace
}  // namespace tavix::engine::eval
