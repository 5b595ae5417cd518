// Linked into every test program. CTest runs a large test program as several shards, each told
// its share through GoogleTest's sharding variables. Once the share is chosen the variables are
// cleared, so that a test program a test starts again as a child (to play a helper process) runs
// the test it was asked for, not a share of its own tests.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ForgetShard : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    ::unsetenv("GTEST_SHARD_STATUS_FILE");
  }
};

// GoogleTest picks the share before it sets up the global environments.
[[maybe_unused]] ::testing::Environment* const forget_shard =
    ::testing::AddGlobalTestEnvironment(new ForgetShard);

}  // namespace
