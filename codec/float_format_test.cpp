#include "codec/float_format.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace pivora::codec {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct F32Case {
  double input;  // narrowed to 32 bits first, as readers do
  const char* json;
  const char* toml;
};

// The same 32-bit values in every output style: shortest 32-bit digits for compact JSON text,
// the exactly widened 64-bit value for TOML.
TEST(FloatFormat, ThirtyTwoBitStyles) {
  const F32Case cases[] = {
      {0.1, "0.1", "0.10000000149011612"},
      {0.15, "0.15", "0.15000000596046448"},
      {0.5, "0.5", "0.5"},
      {1.0, "1.0", "1.0"},
      {1600.0, "1600.0", "1600.0"},
      {-7.0, "-7.0", "-7.0"},
      {9999999.0, "9999999.0", "9999999.0"},
      {10000000.0, "10000000.0", "10000000.0"},
      {16777216.0, "16777216.0", "16777216.0"},
      {16777218.0, "16777218.0", "16777218.0"},
      {1.0000001, "1.0000001", "1.0000001192092896"},
      {8388607.5, "8388607.5", "8388607.5"},
      {0.000001, "0.000001", "0.0000009999999974752427"},
      {1e-7, "1e-7", "0.00000010000000116860974"},
      {1e12, "1000000000000.0", "999999995904.0"},
      {1e13, "1e+13", "9999999827968.0"},
      {2e13, "2e+13", "19999999655936.0"},
      {3.4028235e38, "3.4028235e+38", "340282346638528860000000000000000000000.0"},
      {1e40, "null", "inf"},
      {-1e40, "null", "-inf"},
      {-0.0, "-0.0", "-0.0"},
      {0.0, "0.0", "0.0"},
      {-2.5, "-2.5", "-2.5"},
      {1e-45, "1e-45", "0.000000000000000000000000000000000000000000001401298464324817"},
      {1e-38, "1e-38", "0.000000000000000000000000000000000000009999999350456404"},
  };
  for (const auto& c : cases) {
    float f = narrow_to_f32(c.input);
    EXPECT_EQ(format_json_f32(f), c.json) << c.input;
    EXPECT_EQ(format_toml_float(static_cast<double>(f)), c.toml) << c.input;
  }
}

// The size check of profiles counts each number at the longest the writers give.
TEST(FloatFormat, JsonTextsStayWithinTheirLongestLength) {
  // The longest known of each width, then a sweep over the bit patterns.
  EXPECT_EQ(format_json_f32(std::bit_cast<float>(0xb58637c0u)), "-0.0000010000003");
  EXPECT_EQ(format_json_f64(-1.8395347440392536e+199), "-1.8395347440392536e+199");
  EXPECT_EQ(format_json_f64(-1.8395347440392536e+199).size(), kMaxJsonF64Chars);
  for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    EXPECT_LE(format_json_f32(f).size(), kMaxJsonF32Chars) << bits;
    const double d = std::bit_cast<double>(bits * 0x9E3779B97F4A7C15ull);
    EXPECT_LE(format_json_f64(d).size(), kMaxJsonF64Chars) << bits;
  }
}

TEST(FloatFormat, NonFiniteValues) {
  EXPECT_EQ(format_json_f32(kNaN), "null");
  EXPECT_EQ(format_json_f32(-kNaN), "null");
  EXPECT_EQ(format_json_f32(kInf), "null");
  EXPECT_EQ(format_json_f64(std::numeric_limits<double>::infinity()), "null");
  // TOML never writes a signed NaN.
  EXPECT_EQ(format_toml_float(std::nan("")), "nan");
  EXPECT_EQ(format_toml_float(-std::nan("")), "nan");
  EXPECT_EQ(format_toml_float(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format_message_float(std::nan("")), "NaN");
}

TEST(FloatFormat, SixtyFourBitJsonRange) {
  const std::pair<double, const char*> cases[] = {
      {0.00001, "0.00001"}, {0.000001, "1e-6"},       {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},      {2.5e-9, "2.5e-9"},       {0.1, "0.1"},
      {123.456, "123.456"}, {1.5e20, "1.5e+20"},      {9999999.0, "9999999.0"},
      {-4.0, "-4.0"},       {9999999.5, "9999999.5"}, {2.0000000000000004, "2.0000000000000004"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_json_f64(value), text) << value;
}

TEST(FloatFormat, MessageForm) {
  EXPECT_EQ(format_message_float(1.5), "1.5");
  EXPECT_EQ(format_message_float(2.0), "2.0");
  EXPECT_EQ(format_message_float(-0.25), "-0.25");
  EXPECT_EQ(format_message_float(1e21), "1000000000000000000000.0");
}

TEST(FloatFormat, PlainForm) {
  const std::pair<float, const char*> cases[] = {
      {0.01f, "0.01"},   {0.95f, "0.95"},      {-180.0f, "-180"},
      {4000.0f, "4000"}, {10000.0f, "10000"},  {0.0f, "0"},
      {-0.0f, "0"},      {1e-7f, "0.0000001"}, {1e20f, "100000000000000000000"},
      {kNaN, "NaN"},     {-kInf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_plain_f32(value), text) << value;
}

TEST(FloatFormat, DebugForm) {
  const std::pair<float, const char*> cases[] = {
      {0.5f, "0.5"},
      {1.0f, "1.0"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-5"},
      {1e15f, "1000000000000000.0"},
      {1e16f, "1e16"},
      {1.5e16f, "1.5e16"},
      {-0.0f, "-0.0"},
      {0.15f, "0.15"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_debug_f32(value), text) << value;
}

TEST(FloatFormat, NarrowingRoundsLikeIeee) {
  constexpr double max = std::numeric_limits<float>::max();
  EXPECT_EQ(narrow_to_f32(max), std::numeric_limits<float>::max());
  // Just above the largest float but below the rounding midpoint: still the largest float.
  EXPECT_EQ(narrow_to_f32(max * (1 + 1e-9)), std::numeric_limits<float>::max());
  EXPECT_EQ(narrow_to_f32(1e39), kInf);
  EXPECT_EQ(narrow_to_f32(-1e300), -kInf);
  EXPECT_TRUE(std::isnan(narrow_to_f32(std::nan(""))));
  EXPECT_TRUE(std::signbit(narrow_to_f32(-std::nan(""))));
  EXPECT_EQ(narrow_to_f32(0.1), 0.1f);
}

}  // namespace
}  // namespace pivora::codec
