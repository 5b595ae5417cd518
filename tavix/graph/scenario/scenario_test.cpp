// Every scenario file beside this test runs as one test case.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Files, GraphScenario,
                         ::testing::ValuesIn(scenario_files(scenario_folder())), scenario_name);

}  // namespace
}  // namespace tavix::graph::scenario
