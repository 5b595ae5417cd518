// The preview commands as the front-end calls them: each reads its arguments by key and answers
// with exactly what the preview calculation gives, or its one text.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/commands/entry_test_support.h"
#include "desktop/commands/test_support.h"
#include "desktop/commands/preview_jobs.h"
#include "desktop/overlay/overlay_test_support.h"
#include "desktop/previews/curve_previews.h"
#include "desktop/previews/preview_json.h"
#include "records/profile_io.h"

namespace pivora::desktop::commands {
namespace {

using nlohmann::json;
using testing::doubling;
using testing::failure_of;
using testing::run_command;

// The middle point, (0.5, 0.4), lies off the diagonal. The same curve is sent as JSON and passed
// to the direct calculation, so both sides start from equal values.
records::RightStickCurve bowed_curve() {
  records::RightStickCurve c;
  c.enabled = true;
  c.points = {{0, 0, 2}, {0.5f, 0.4f, 1}, {1, 1, 1}};
  return c;
}

// One segment: two anchors with two handles between them, all on the diagonal, so half the travel
// gives half the output. At t = 0.5, x and y are both (0 + 3 × 0.25 + 3 × 0.75 + 1) / 8 = 0.5.
// Each coordinate is exact in binary, so nothing is lost on the way through JSON.
const std::vector<records::FloatPair> kLine{{0, 0}, {0.25f, 0.25f}, {0.75f, 0.75f}, {1, 1}};

// Members are initialised in declaration order, and `handles_` is built from `shell_` and the
// state in `app_`, so it has to stay last. It is also destroyed first, while both are still alive.
class PreviewEntries : public ::testing::Test {
 protected:
  // Goes through the command's name and JSON arguments, so a row covers the table lookup, the
  // reads and the serialising together.
  Outcome run(const std::string& command, const json& args) {
    return run_command(handles_, command, args);
  }

  overlay::testing::OverlayState app_;
  app::testing::FakeShell shell_{platform::ShellSpec{}};
  std::shared_ptr<const CommandHandles> handles_ = testing::handles_for(shell_, *app_.state);
};

// The expected replies come from calling the calculation with native values and serialising the
// result. The test therefore pins the wiring: keys, number conversion, the `jsm` choice and the
// serialiser. The numbers themselves are pinned only in the last row, by the literal "50.0".
TEST_F(PreviewEntries, RepliesAreThePreviewCalculationsOwn) {
  const auto& state = *app_.state;
  const json gyro = codec::RecordIo<records::Gyro>::to_json_value(records::Gyro{});
  records::GyroAcceleration acceleration;
  const json acceleration_value =
      codec::RecordIo<records::GyroAcceleration>::to_json_value(acceleration);
  const json curve = codec::RecordIo<records::RightStickCurve>::to_json_value(bowed_curve());
  struct Case {
    std::string command;
    json args;
    std::string reply;
  };
  // The dereferences need a value, so a row here must use arguments the calculation accepts;
  // refusals have their own test. JSON carries 0.2 as a double, and it must narrow to the same
  // float as 0.2f for the replies to match.
  const Case cases[] = {
      {"preview_motion_stability",
       {{"gyro", gyro}, {"sensorNoise", 3.5}},
       previews::serialize_stability_preview(
           *preview_motion_stability(state, records::Gyro{}, 3.5f))},
      // Without the key and with null: no measurement.
      {"preview_motion_stability",
       {{"gyro", gyro}},
       previews::serialize_stability_preview(
           *preview_motion_stability(state, records::Gyro{}, std::nullopt))},
      {"preview_motion_stability",
       {{"gyro", gyro}, {"sensorNoise", nullptr}},
       previews::serialize_stability_preview(
           *preview_motion_stability(state, records::Gyro{}, std::nullopt))},
      {"preview_gyro_acceleration",
       {{"acceleration", acceleration_value}, {"jsm", true}},
       previews::serialize_chart(*preview_gyro_acceleration(state, acceleration, true))},
      {"preview_gyro_acceleration",
       {{"acceleration", acceleration_value}, {"jsm", false}},
       previews::serialize_chart(*preview_gyro_acceleration(state, acceleration, false))},
      {"preview_flick_release",
       {{"strength", 0.5}},
       previews::serialize_chart(*preview_flick_release(state, 0.5f))},
      {"preview_right_stick_curve",
       {{"curve", curve}, {"targetPercent", 40}},
       previews::serialize_right_stick_preview(
           *previews::right_stick_curve_preview(bowed_curve(), 40.0f))},
      {"split_bezier_curve",
       {{"points", kLine}, {"travel", 0.5}, {"domain", "game"}},
       previews::serialize_bezier_split(
           *previews::split_bezier_segment(kLine, 0.5f, CurveDomain::game))},
      {"split_bezier_curve",
       {{"points", {{0.2, 0.2}, {0.4, 0.4}, {0.6, 0.6}, {0.8, 0.8}}},
        {"travel", 0.1},
        {"domain", "action"}},
       previews::serialize_bezier_split(*previews::split_bezier_segment(
           {{0.2f, 0.2f}, {0.4f, 0.4f}, {0.6f, 0.6f}, {0.8f, 0.8f}}, 0.1f, CurveDomain::action))},
      {"preview_stick_mouse_response",
       {{"exponent", 2}},
       previews::serialize_pairs(*previews::stick_mouse_response_preview(2.0f))},
      {"preview_bezier_travel", {{"points", kLine}, {"targetPercent", 50}}, "50.0"},
  };
  for (const Case& c : cases) {
    const Outcome reply = run(c.command, c.args);
    // An assertion that ends the test, because the next line dereferences the reply.
    ASSERT_TRUE(reply) << c.command << ": " << reply.error();
    EXPECT_EQ(*reply, c.reply) << c.command << " " << c.args.dump();
  }
}

// Kept out of the table above because the reply contains measured times, which differ between two
// runs, so the whole texts cannot be compared.
TEST_F(PreviewEntries, FilterPreviewIsTheFiltersRunOnTheChosenSignal) {
  const Outcome reply =
      run("preview_motion_filter",
          {{"filter", codec::RecordIo<records::FilterConfig>::to_json_value(doubling())},
           {"signal", "step"}});
  ASSERT_TRUE(reply) << reply.error();
  // A second, separate run of the same filter and signal; its points must equal those of the
  // command's run exactly.
  json own = json::parse(previews::serialize_filter_preview(
      *preview_motion_filter(*app_.state, doubling(), PreviewSignal::step)));
  json got = json::parse(*reply);
  EXPECT_EQ(got["points"], own["points"]);
  // The call times are the run's own.
  for (json* status : {&got["status"], &own["status"]}) {
    status->erase("last_us");
    status->erase("max_us");
  }
  // With the two times gone, the remaining keys, such as `calls`, `error` and `stage`, must agree.
  EXPECT_EQ(got["status"], own["status"]);
}

// These arguments all read well and are refused by the calculation. Its text arrives as it is,
// without the command and argument prefix that a failed read gets, so the whole text is compared.
TEST_F(PreviewEntries, RefusalsAreTheCalculationsTexts) {
  struct Case {
    std::string command;
    json args;
    std::string text;
  };
  // The exponents sit just below 1 and just above 4. The Bezier rows have three points, which
  // leaves a segment one handle short, and then a first anchor at x = 0.1 instead of 0. The split
  // asks for travel 4500 on a curve that ends at 4000.
  const Case cases[] = {
      {"preview_stick_mouse_response", {{"exponent", 0.99}}, "摇杆鼠标参数无效"},
      {"preview_stick_mouse_response", {{"exponent", 4.01}}, "摇杆鼠标参数无效"},
      {"preview_bezier_travel",
       {{"points", {{0, 0}, {0.5, 0.5}, {1, 1}}}, {"targetPercent", 50}},
       "贝塞尔曲线至少需要两个锚点，每段需要两个手柄，锚点数不能超过当前曲线的上限。"},
      {"preview_bezier_travel",
       {{"points", {{0.1, 0}, {0.25, 0.25}, {0.75, 0.75}, {1, 1}}}, {"targetPercent", 50}},
       "分段曲线的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。"},
      {"split_bezier_curve",
       {{"points", {{0, 0}, {1000, 1}, {3000, 2}, {4000, 3}}},
        {"travel", 4500},
        {"domain", "acceleration"}},
       "数值超出此轴范围。"},
      {"preview_flick_release", {{"strength", 1.5}}, "Flick 缓出强度 需为 0–1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(run(c.command, c.args)), c.text) << c.command << " " << c.args.dump();
  }
}

// Only the start of each text is compared: the command, then the argument, then in most rows the
// kind of fault. Rows that stop after the argument's name leave the reader's wording open.
TEST_F(PreviewEntries, ArgumentsThatDoNotReadNameTheirKey) {
  const json gyro = codec::RecordIo<records::Gyro>::to_json_value(records::Gyro{});
  const json filter = codec::RecordIo<records::FilterConfig>::to_json_value(doubling());
  struct Case {
    std::string command;
    json args;
    std::string prefix;  // the text starts with it
  };
  // json::object() is an argument object with no keys, where empty braces would make a JSON null.
  // A null for a required number counts as missing, while the string "2" is an invalid type and is
  // not converted.
  const Case cases[] = {
      {"preview_stick_mouse_response", json::object(),
       "command `preview_stick_mouse_response`, argument `exponent`: missing required key "
       "`exponent`"},
      {"preview_stick_mouse_response",
       {{"exponent", nullptr}},
       "command `preview_stick_mouse_response`, argument `exponent`: missing required key"},
      {"preview_stick_mouse_response",
       {{"exponent", "2"}},
       "command `preview_stick_mouse_response`, argument `exponent`: invalid type"},
      {"preview_motion_filter",
       {{"filter", filter}, {"signal", "wave"}},
       "command `preview_motion_filter`, argument `signal`: unknown variant"},
      // The first bad key in declared order is the one named.
      {"preview_motion_filter",
       {{"filter", 1}, {"signal", "wave"}},
       "command `preview_motion_filter`, argument `filter`: "},
      {"split_bezier_curve",
       {{"points", kLine}, {"travel", 0.5}, {"domain", "Game"}},
       "command `split_bezier_curve`, argument `domain`: unknown variant"},
      {"split_bezier_curve",
       {{"points", {{0, 0, 0}}}, {"travel", 0.5}, {"domain", "game"}},
       "command `split_bezier_curve`, argument `points`: "},
      {"preview_motion_stability",
       {{"gyro", gyro}, {"sensorNoise", "3"}},
       "command `preview_motion_stability`, argument `sensorNoise`: invalid type"},
      {"preview_gyro_acceleration",
       {{"acceleration", codec::RecordIo<records::GyroAcceleration>::to_json_value({})},
        {"jsm", "true"}},
       "command `preview_gyro_acceleration`, argument `jsm`: invalid type"},
      {"preview_right_stick_curve",
       {{"curve", {{"enabled", true}, {"shape", 1}}}, {"targetPercent", 50}},
       "command `preview_right_stick_curve`, argument `curve`: unknown field `shape`"},
  };
  for (const Case& c : cases) {
    const std::string text = failure_of(run(c.command, c.args));
    // Both texts are printed on failure, since the bare result of starts_with would not show where
    // they part.
    EXPECT_TRUE(text.starts_with(c.prefix)) << text << "\n  expected to start with: " << c.prefix;
  }
}

}  // namespace
}  // namespace pivora::desktop::commands
