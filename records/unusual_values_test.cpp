// Unusual but legal values through every road a profile takes: TOML files, JSON values (layer
// overlay, reconfiguration), compact and pretty JSON text, and engine commands' buffered content.
// Each road reads back what its writer gave, so a fault in one road cannot hide behind another.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/float_format.h"
#include "codec/json_text.h"
#include "codec/toml_reader.h"
#include "records/profile_io.h"
#include "records/profile_toml.h"

namespace pivora::records {
namespace {

using codec::RecordIo;

// A profile holding one value in a 32-bit field, a filter parameter and a layer's free settings.
Profile holding(double value) {
  Profile p;
  p.name = "values";
  p.gyro.sensitivity = codec::narrow_to_f32(value);
  FilterConfig filter;
  filter.id = "f";
  filter.params["p"] = value;
  p.gyro.motion.custom_filters.push_back(filter);
  Layer layer;
  layer.id = "l";
  layer.name = "l";
  layer.input = "south";
  layer.settings = codec::JsonObject(nlohmann::json{{"gyro", {{"sensitivity", value}}}});
  p.layers.push_back(layer);
  return p;
}

template <class R>
std::expected<R, std::string> via_toml(const R& value) {
  auto text = RecordIo<R>::to_toml(value);
  if (!text) return std::unexpected("write: " + text.error().message);
  auto root = codec::parse_toml(*text);
  if (!root) return std::unexpected(codec::render_toml_error(root.error(), *text));
  auto back = RecordIo<R>::from_toml(*root);
  if (!back) return std::unexpected(codec::render_toml_error(back.error(), *text));
  return std::move(*back);
}

template <class R>
std::expected<R, std::string> via_json_text(const std::string& text) {
  auto back = RecordIo<R>::from_json_text(text);
  if (!back) return std::unexpected(codec::render_json_text_error(back.error(), text));
  return std::move(*back);
}

template <class R>
std::expected<R, std::string> via_buffered(const std::string& text) {
  auto content = codec::parse_json_text(text);
  if (!content) return std::unexpected(content.error().message);
  auto back = RecordIo<R>::from_buffered(*content);
  if (!back) return std::unexpected(back.error().message);
  return std::move(*back);
}

template <class R>
std::expected<R, std::string> via_json_value(const R& value) {
  auto back = RecordIo<R>::from_json_value(RecordIo<R>::to_json_value(value));
  if (!back) return std::unexpected(back.error().message);
  return std::move(*back);
}

// Reads a profile back through every road; a road that fails or changes it is reported by name.
std::vector<std::string> roads_that_change(const Profile& p) {
  std::vector<std::string> faults;
  auto check = [&](const char* road, const std::expected<Profile, std::string>& back) {
    if (!back) {
      faults.push_back(fmt::format("{}: {}", road, back.error()));
    } else if (!(*back == p)) {
      faults.push_back(fmt::format("{}: changed", road));
    }
  };
  check("toml", via_toml(p));
  check("json value", via_json_value(p));
  check("json text", via_json_text<Profile>(RecordIo<Profile>::to_json_text(p)));
  check("pretty json", via_json_text<Profile>(RecordIo<Profile>::to_json_pretty(p)));
  check("command", via_buffered<Profile>(RecordIo<Profile>::to_json_text(p)));
  // The profile file's own entry point, not only the codec beneath it.
  if (auto text = RecordIo<Profile>::to_toml(p)) {
    auto file = parse_profile_toml(*text);
    if (!file) {
      faults.push_back("profile file: " + file.error().render());
    } else if (!(*file == p)) {
      faults.push_back("profile file: changed");
    }
  }
  return faults;
}

TEST(UnusualValues, EveryMagnitudeReadsBackOnEveryRoad) {
  const double magnitudes[] = {
      4.9406564584124654e-324,  // the smallest 64-bit subnormal
      1e-320,
      1e-300,
      2.2250738585072014e-308,  // the smallest normal 64-bit value
      1e-200,
      1e-100,
      1e-46,
      1.401298464324817e-45,  // the smallest 32-bit subnormal
      1e-40,
      1.1754943508222875e-38,  // the smallest normal 32-bit value
      1e-20,
      1e-7,
      0.1,
      1.0,
      1e13,
      1e16,
      1e21,
      1e38,
      3.4028234663852886e38,  // the largest 32-bit value
      1e39,
      1e100,
      1e300,
      1e308,
      1.7976931348623157e308,  // the largest 64-bit value
  };
  for (double magnitude : magnitudes) {
    for (double value : {magnitude, -magnitude}) {
      Profile p = holding(value);
      // 32-bit fields beyond their range hold an infinity, which JSON cannot write (see below).
      if (!std::isfinite(p.gyro.sensitivity)) p.gyro.sensitivity = 1.0f;
      EXPECT_EQ(roads_that_change(p), std::vector<std::string>{}) << fmt::format("{:e}", value);
    }
  }
}

TEST(UnusualValues, TomlKeepsOrdinaryFloatsPositional) {
  Profile p = holding(0.5);
  p.gyro.motion.custom_filters[0].params = {
      {"a", 1e300}, {"b", -1e-300}, {"c", 1e-45}, {"d", 1e38}, {"e", 0.1}};
  auto text = RecordIo<FilterConfig>::to_toml(p.gyro.motion.custom_filters[0]);
  ASSERT_TRUE(text);
  std::string expected = "a = 1e+300\nb = -1e-300\nc = 0." + std::string(44, '0') + "1\nd = 1" +
                         std::string(38, '0') + ".0\ne = 0.1\n";
  EXPECT_NE(text->find(expected), std::string::npos) << *text;
}

// NaN and the infinities have no JSON form: every JSON value writer gives null, so the values of
// two equal records are equal (the engine's reconfiguration compares them to keep its state).
TEST(UnusualValues, NonFiniteFloatsAreNullInJsonValues) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double value : {kNaN, -kNaN, kInf, -kInf}) {
    Profile p = holding(value);
    nlohmann::json first = RecordIo<Profile>::to_json_value(p);
    EXPECT_EQ(first, RecordIo<Profile>::to_json_value(p)) << value;
    EXPECT_TRUE(first["gyro"]["sensitivity"].is_null()) << value;
    EXPECT_TRUE(first["gyro"]["motion"]["custom_filters"][0]["params"]["p"].is_null()) << value;
    nlohmann::json motion = RecordIo<MotionConfig>::to_json_value(p.gyro.motion);
    EXPECT_EQ(motion, RecordIo<MotionConfig>::to_json_value(p.gyro.motion)) << value;
    StickMouse stick;
    stick.speed = static_cast<float>(value);
    EXPECT_EQ(RecordIo<StickMouse>::to_json_value(stick),
              RecordIo<StickMouse>::to_json_value(stick))
        << value;
    // The compact text agrees with the value: null where a number cannot stand.
    EXPECT_NE(RecordIo<Profile>::to_json_text(p).find(R"("sensitivity":null)"), std::string::npos);
  }
}

// Layer settings keep free values; a nan or an infinity in them is null from the start, so equal
// layers stay equal and the overlay never merges a NaN.
TEST(UnusualValues, NonFiniteLayerSettingsBecomeNull) {
  auto p = parse_profile_toml(
      "schema_version = 1\nname = \"n\"\n[[layers]]\nid = \"l\"\nname = \"l\"\ninput = \"south\"\n"
      "[layers.settings]\nstick_deadzone = nan\nlist = [inf, -inf, 1.5, -nan]\n"
      "[layers.settings.gyro]\nsensitivity = -inf\n");
  ASSERT_TRUE(p) << p.error().render();
  const nlohmann::json& settings = p->layers[0].settings.get();
  EXPECT_EQ(settings.dump(),
            R"({"gyro":{"sensitivity":null},"list":[null,null,1.5,null],"stick_deadzone":null})");
  EXPECT_EQ(p->layers[0], p->layers[0]);
  EXPECT_EQ(RecordIo<Layer>::to_json_value(p->layers[0]),
            RecordIo<Layer>::to_json_value(p->layers[0]));
  // TOML has no null, so such a layer is refused by the writer rather than written wrongly.
  auto text = RecordIo<Profile>::to_toml(*p);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "unsupported unit type");
}

// A response point may leave out its exponent in a profile document (TOML, JSON values); engine
// commands and JSON text give all three numbers.
TEST(UnusualValues, ResponsePointExponentByRoad) {
  auto toml = parse_profile_toml(
      "schema_version = 1\nname = \"n\"\n[gyro.right_stick_curve]\n"
      "points = [[0, 0], [0.5, 0.25, 2], [1, 1]]\n");
  ASSERT_TRUE(toml) << toml.error().render();
  EXPECT_EQ(
      toml->gyro.right_stick_curve->points,
      (std::vector<ResponsePoint>{{0.0f, 0.0f, 1.0f}, {0.5f, 0.25f, 2.0f}, {1.0f, 1.0f, 1.0f}}));

  auto value = RecordIo<RightStickCurve>::from_json_value(
      nlohmann::json::parse(R"({"points": [[0.5, 0.25]]})"));
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->points, (std::vector<ResponsePoint>{{0.5f, 0.25f, 1.0f}}));

  constexpr const char* kTwo = R"({"points":[[0.5,0.25]]})";
  constexpr const char* kShort =
      "invalid length 2, expected tuple struct ResponsePoint with 3 elements";
  auto text = RecordIo<RightStickCurve>::from_json_text(kTwo);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, kShort);
  auto command = via_buffered<RightStickCurve>(kTwo);
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), kShort);

  // Fewer than two numbers, or more than three, fail on every road in that road's own words.
  auto one = codec::parse_toml("points = [[0.5]]\n");
  ASSERT_TRUE(one);
  auto toml_one = RecordIo<RightStickCurve>::from_toml(*one);
  ASSERT_FALSE(toml_one);
  EXPECT_EQ(toml_one.error().message,
            "invalid length 1, expected tuple struct ResponsePoint with 3 elements");
  auto value_one =
      RecordIo<RightStickCurve>::from_json_value(nlohmann::json::parse(R"({"points":[[0.5]]})"));
  ASSERT_FALSE(value_one);
  EXPECT_EQ(value_one.error().message,
            "invalid length 1, expected tuple struct ResponsePoint with 3 elements");
  auto value_four = RecordIo<RightStickCurve>::from_json_value(
      nlohmann::json::parse(R"({"points":[[0,0,1,9]]})"));
  ASSERT_FALSE(value_four);
  EXPECT_EQ(value_four.error().message, "invalid length 4, expected fewer elements in array");
  auto four = codec::parse_toml("points = [[0, 0, 2, 9]]\n");
  ASSERT_TRUE(four);
  auto toml_four = RecordIo<RightStickCurve>::from_toml(*four);
  ASSERT_TRUE(toml_four);
  EXPECT_EQ(toml_four->points, (std::vector<ResponsePoint>{{0.0f, 0.0f, 2.0f}}));
}

// TOML's -nan is a NaN with its sign set, in 32-bit fields and in 64-bit parameters alike.
TEST(UnusualValues, TomlNanKeepsItsSign) {
  auto p = parse_profile_toml(
      "schema_version = 1\nname = \"n\"\nstick_deadzone = -nan\n[gyro]\nsensitivity = +nan\n"
      "vertical_ratio = nan\n[[gyro.motion.custom_filters]]\nparams = {a = -nan, b = nan}\n");
  ASSERT_TRUE(p) << p.error().render();
  EXPECT_TRUE(std::isnan(p->stick_deadzone));
  EXPECT_TRUE(std::signbit(p->stick_deadzone));
  EXPECT_TRUE(std::isnan(p->gyro.sensitivity));
  EXPECT_FALSE(std::signbit(p->gyro.sensitivity));
  EXPECT_FALSE(std::signbit(p->gyro.vertical_ratio));
  const auto& params = p->gyro.motion.custom_filters.at(0).params;
  EXPECT_TRUE(std::isnan(params.at("a")));
  EXPECT_TRUE(std::signbit(params.at("a")));
  EXPECT_FALSE(std::signbit(params.at("b")));
}

}  // namespace
}  // namespace pivora::records
