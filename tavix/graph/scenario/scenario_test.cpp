// Every scenario file beside this test runs as one test case.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tavix/graph/scenario/scenario.h"

namespace tavix::graph::scenario {
namespace {

// Tests run from their library's folder, so the scenarios are found without the source's path
// being compiled in (which would differ between clones and defeat the compiler cache).
std::filesystem::path scenario_folder() {
  return "scenario/scenarios";
}

class GraphScenario : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(GraphScenario, Runs) {
  std::ifstream in(GetParam());
  ASSERT_TRUE(in) << GetParam();
  const nlohmann::json scenario = nlohmann::json::parse(in);
  for (const std::string& failure : run_scenario(scenario)) ADD_FAILURE() << failure;
}

std::string scenario_name(const ::testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// A misspelt key anywhere fails the scenario naming it, rather than reading as its default.
TEST(GraphScenarioFormat, UnknownKeysAreNamed) {
  const auto scenario = nlohmann::json::parse(R"({
    "publsh": true,
    "nodes": [{"id": 1, "type": "math.add", "output_count": 1, "paramz": {},
               "binding": {"device": "pad", "pinz": []}}],
    "ticks": [{"set": {}, "expct": {}}, {"expect": {"captured": {}, "workin": {}}}]
  })");
  const std::vector<std::string> failures = run_scenario(scenario);
  for (const char* key : {"publsh", "paramz", "pinz", "expct", "workin"}) {
    EXPECT_EQ(std::count_if(failures.begin(), failures.end(),
                            [&](const std::string& f) {
                              return f.find(std::string("\"") + key + "\"") != std::string::npos;
                            }),
              1)
        << key;
  }
  EXPECT_EQ(failures.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Files, GraphScenario,
                         ::testing::ValuesIn(scenario_files(scenario_folder())), scenario_name);

}  // namespace
}  // namespace tavix::graph::scenario
