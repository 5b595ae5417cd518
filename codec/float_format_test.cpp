/*
 * Checks the number texts of each output style against fixed tables and, for compact JSON, against
 * a second layout built independently from std::to_chars. The tables pin the values at which a
 * style switches between positional and exponent form, and the special values: signed zero,
 * infinities and NaN. The JSON writers are also run over sweeps of bit patterns and pseudo-random
 * values, once for text length and once for exact text. 32-bit cases start from a double and go
 * through narrow_to_f32 first, so the narrowing is exercised together with the formatting.
 */
#include "codec/float_format.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <charconv>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pivora::codec {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One value with its expected text in two styles. The columns differ because JSON takes the
// shortest digits of the float, while TOML takes those of the widened double: 0.1 gives "0.1" but
// "0.10000000149011612".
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
    // Narrowing happens once and both styles start from the same float. 1e40 is beyond the 32-bit
    // range, so it arrives here as infinity and is expected as "null" and "inf".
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
  // The length adds up as one sign, seventeen digits, one point and the five characters "e+199",
  // which makes 24 and so meets the limit exactly.
  EXPECT_EQ(format_json_f64(-1.8395347440392536e+199).size(), kMaxJsonF64Chars);
  // The counter is 64 bits wide because a 32-bit one could never exceed 0xffffffff and the loop
  // would not end. The odd step varies the low bits as well as the high ones, giving about 65,500
  // patterns across all signs and exponents.
  for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    EXPECT_LE(format_json_f32(f).size(), kMaxJsonF32Chars) << bits;
    // The product wraps modulo 2^64. Since the factor is odd, different counters give different
    // patterns, and the small counter spreads into the sign and exponent bits of the double.
    const double d = std::bit_cast<double>(bits * 0x9E3779B97F4A7C15ull);
    EXPECT_LE(format_json_f64(d).size(), kMaxJsonF64Chars) << bits;
  }
}

// The compact JSON layout built the long way: the scientific text of the shortest digits read
// back into digits and a decimal exponent, then laid out positionally inside [low, high] and in
// exponent form outside.
template <class F>
std::string json_the_long_way(F value, int low, int high) {
  if (!std::isfinite(value)) return "null";
  // signbit rather than a comparison with zero, because -0.0 < 0 is false and the sign of "-0.0"
  // would be lost.
  std::string out = std::signbit(value) ? "-" : "";
  const F magnitude = std::fabs(value);
  if (magnitude == 0) return out + "0.0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The part after 'e' keeps its sign, as in "+13" or "-07", and stoi reads both forms. The result
  // is the decimal exponent of the first digit.
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  const int n = static_cast<int>(digits.size());
  if (exponent < low || exponent > high) {
    out += digits[0];
    // A single digit gets no point: 1e13f gives "1e+13", while 1.5e20 gives "1.5e+20".
    if (n > 1) out += "." + digits.substr(1);
    return out + "e" + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
  }
  // Whole numbers are filled up with zeros. 1600 has digits "16" and exponent 3, so n is 2 and 3 -
  // 2 + 1 = 2 zeros follow: "1600.0".
  if (exponent >= n - 1) return out + digits + std::string(exponent - n + 1, '0') + ".0";
  if (exponent >= 0) {
    // The point falls inside the digits: 123.456 has digits "123456" and exponent 2, so three
    // digits stand before it.
    return out + digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
  }
  // Below one, the zeros after the point number one less than the negated exponent: 0.000001 has
  // exponent -6 and gets five.
  return out + "0." + std::string(-exponent - 1, '0') + digits;
}

TEST(FloatFormat, JsonTextsAreTheLongWaysLayout) {
  // The fixed seed makes a failing run repeatable, and the assertions print the bit pattern of the
  // value that failed.
  std::mt19937_64 rng(87);
  std::vector<float> singles = {0.0f, -0.0f, 1.0f, 9999999.0f, 1e7f, 16777216.0f, 1e12f, 1e13f,
                                9.99999e12f, 1e-6f, 9.9999e-7f, 1e-7f, 123456.79f, 0.1f, kInf,
                                -kInf, kNaN,
                                std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::lowest()};
  std::vector<double> doubles = {0.0, -0.0, 1000.0, 999.7948920778903, 1e15, 1e16, 9999999.0,
                                 1e7, 1e-5, 1e-6, 0.125, 4503599627370496.5,
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::max()};
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    singles.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    doubles.push_back(std::bit_cast<double>(bits));
    // Values near the sizes of what the status carries: sticks, degrees, rates.
    singles.push_back(std::uniform_real_distribution<float>(-4000.0f, 4000.0f)(rng));
    // Gives multiples of 1/8 from -1250 to 1249.875. These are exact in a float, so whole numbers
    // and short fractions turn up often, which random bit patterns rarely give.
    singles.push_back(static_cast<float>(static_cast<int>(bits % 20000) - 10000) / 8.0f);
    doubles.push_back(std::uniform_real_distribution<double>(0.0, 4000.0)(rng));
  }
  for (const float f : singles) {
    // Starting from "[" also shows that the append form keeps what the string already holds.
    std::string out = "[";
    append_json_f32(out, f);
    ASSERT_EQ(out, "[" + json_the_long_way(f, -6, 12)) << std::bit_cast<std::uint32_t>(f);
  }
  for (const double d : doubles) {
    std::string out = "[";
    append_json_f64(out, d);
    ASSERT_EQ(out, "[" + json_the_long_way(d, -5, 15)) << std::bit_cast<std::uint64_t>(d);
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
  // The 64-bit range starts one decade higher than the 32-bit one: 0.000001 is "1e-6" here but
  // "0.000001" as a float. The upper switch lies between 1e15 and 1e16.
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
  // Messages follow the TOML range, so 1e21 stays positional where compact JSON would use an
  // exponent.
  EXPECT_EQ(format_message_float(1e21), "1000000000000000000000.0");
}

TEST(FloatFormat, PlainForm) {
  // Negative zero loses its sign in this style. 1e20f shows the shortest digits padded with zeros,
  // not the exact value stored in the float.
  const std::pair<float, const char*> cases[] = {
      {0.01f, "0.01"},   {0.95f, "0.95"},      {-180.0f, "-180"},
      {4000.0f, "4000"}, {10000.0f, "10000"},  {0.0f, "0"},
      {-0.0f, "0"},      {1e-7f, "0.0000001"}, {1e20f, "100000000000000000000"},
      {kNaN, "NaN"},     {-kInf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_plain_f32(value), text) << value;
}

TEST(FloatFormat, DebugForm) {
  // The exponent form here has neither a plus sign nor padding: "1e16" and "1e-5", unlike the
  // "1e+16" of compact JSON.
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
  // Half a step above the largest float is a relative distance of about 3e-8, so the factor 1 +
  // 1e-9 used below stays under the midpoint.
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
