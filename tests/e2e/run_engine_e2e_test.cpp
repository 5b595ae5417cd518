// `make run-engine`'s program on a short script: the engine maps a scripted key press and moves
// the mouse from the gyro, and the demo says so and ends with 0.
#include <gtest/gtest.h>

#include <regex>

#include "host/testing/tessel_harness.h"

namespace pivora::e2e {
namespace {

using namespace std::chrono_literals;

TEST(RunEngine, AShortScriptIsMappedToAKeyAndMouseMoves) {
  TesselOptions o;
  o.program = PIVORA_DEMO_PROGRAM;
  o.arguments = {"--script", std::string(PIVORA_E2E_TESTDATA) + "/demo_short.jsonl"};
  const auto run = run_tessel(o, 180s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->out << run->err;
  // A status carried the scripted button's action, and its key went down.
  EXPECT_NE(run->out.find("action 跳跃 (south) on"), std::string::npos) << run->out;
  EXPECT_NE(run->out.find("press   key:SPACE"), std::string::npos) << run->out;
  // The desktop stand-in's input log counted mouse moves.
  std::smatch moves;
  ASSERT_TRUE(
      std::regex_search(run->out, moves, std::regex(R"(mouse moved \S+, \S+ in (\d+) moves)")))
      << run->out;
  EXPECT_GT(std::stoi(moves[1]), 0) << run->out;
}

}  // namespace
}  // namespace pivora::e2e
