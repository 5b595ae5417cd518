#include "codec/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "codec/json_repr.h"
#include "codec/json_text.h"

namespace pivora::codec {

float narrow_to_f32(double value) {
  if (std::isnan(value)) {
    return std::signbit(value) ? -std::numeric_limits<float>::quiet_NaN()
                               : std::numeric_limits<float>::quiet_NaN();
  }
  constexpr double max = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from there on, rounding gives infinity.
  constexpr double overflow = 340282356779733661637539395458142568448.0;
  double magnitude = std::fabs(value);
  if (magnitude >= overflow) {
    return std::signbit(value) ? -std::numeric_limits<float>::infinity()
                               : std::numeric_limits<float>::infinity();
  }
  if (magnitude > max) {
    return std::signbit(value) ? -std::numeric_limits<float>::max()
                               : std::numeric_limits<float>::max();
  }
  return static_cast<float>(value);
}

namespace {

struct Digits {
  char digits[32];
  int count = 0;
  int exponent = 0;  // decimal exponent of the first digit
};

// Shortest round-trip digits of a finite, non-zero magnitude, taken from their scientific text
// ("d.ddde+XX") where it is written.
template <class F>
Digits shortest_digits(F magnitude) {
  Digits d;
  char* const text = d.digits;
  const char* const end =
      std::to_chars(text, text + sizeof d.digits, magnitude, std::chars_format::scientific).ptr;
  const char* p = text + 1;
  d.count = 1;
  if (*p == '.') {
    // The fraction moves over the point.
    for (++p; *p != 'e'; ++p) text[d.count++] = *p;
  }
  ++p;  // 'e'
  const bool negative = *p++ == '-';
  int exponent = 0;
  for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
  d.exponent = negative ? -exponent : exponent;
  // Drop trailing zeros so that "1e+13" has one digit.
  while (d.count > 1 && text[d.count - 1] == '0') --d.count;
  return d;
}

// The most bytes write_positional gives for `d`.
std::size_t positional_most(const Digits& d) {
  return static_cast<std::size_t>(d.count + std::abs(d.exponent) + 3);
}

char* write_positional(char* at, const Digits& d) {
  const auto n = static_cast<std::size_t>(d.count);
  const int e = d.exponent;
  if (e >= d.count - 1) {
    std::memcpy(at, d.digits, n);
    at += n;
    const auto zeros = static_cast<std::size_t>(e - d.count + 1);
    std::memset(at, '0', zeros);
    at += zeros;
    std::memcpy(at, ".0", 2);
    return at + 2;
  }
  if (e >= 0) {
    const auto whole = static_cast<std::size_t>(e + 1);
    std::memcpy(at, d.digits, whole);
    at += whole;
    *at++ = '.';
    std::memcpy(at, d.digits + whole, n - whole);
    return at + (n - whole);
  }
  *at++ = '0';
  *at++ = '.';
  const auto zeros = static_cast<std::size_t>(-e - 1);
  std::memset(at, '0', zeros);
  at += zeros;
  std::memcpy(at, d.digits, n);
  return at + n;
}

void append_positional(std::string& out, const Digits& d) {
  append_in_place(out, positional_most(d), [&](char* at) { return write_positional(at, d); });
}

// "1.5e+13"; the exponent padded with zeros to `exponent_digits` (at most three).
char* write_scientific(char* at, const Digits& d, int exponent_digits) {
  *at++ = d.digits[0];
  if (d.count > 1) {
    *at++ = '.';
    const auto rest = static_cast<std::size_t>(d.count - 1);
    std::memcpy(at, d.digits + 1, rest);
    at += rest;
  }
  *at++ = 'e';
  *at++ = d.exponent < 0 ? '-' : '+';
  const int exponent = std::abs(d.exponent);
  const int digits = exponent >= 100 ? 3 : exponent >= 10 ? 2 : 1;
  for (int pad = digits; pad < exponent_digits; ++pad) *at++ = '0';
  return std::to_chars(at, at + 3, exponent).ptr;
}

void append_scientific(std::string& out, const Digits& d, int exponent_digits = 1) {
  append_in_place(out, static_cast<std::size_t>(d.count) + 8,
                  [&](char* at) { return write_scientific(at, d, exponent_digits); });
}

template <class F>
char* write_json(char* at, F value, int low, int high) {
  if (!std::isfinite(value)) {
    std::memcpy(at, "null", 4);
    return at + 4;
  }
  if (std::signbit(value)) *at++ = '-';
  F magnitude = std::fabs(value);
  if (magnitude == 0) {
    std::memcpy(at, "0.0", 3);
    return at + 3;
  }
  // Whole numbers below 10^7 are exact in both widths and always written positionally: their
  // digits, then ".0". Most settings are such numbers, and this spares the digit search.
  if (magnitude < F(1e7) && magnitude == std::trunc(magnitude)) {
    at = std::to_chars(at, at + 7, static_cast<std::uint32_t>(magnitude)).ptr;
    std::memcpy(at, ".0", 2);
    return at + 2;
  }
  const Digits d = shortest_digits(magnitude);
  if (d.exponent >= low && d.exponent <= high) return write_positional(at, d);
  return write_scientific(at, d, 1);
}

// The decimal exponents that 32-bit floats reach, from the smallest subnormal to the largest
// finite value. Within them TOML keeps the positional form; beyond them (64-bit values only) the
// positional text grows to hundreds of digits, which TOML readers refuse as too long, so the
// exponent form takes over.
constexpr int kTomlPositionalLow = -45;
constexpr int kTomlPositionalHigh = 38;

enum class Plain : std::uint8_t { toml, message };

void append_plain(std::string& out, double value, Plain style) {
  if (std::isnan(value)) {
    out += style == Plain::message ? "NaN" : "nan";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (std::isinf(value)) {
    out += "inf";
    return;
  }
  double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  Digits d = shortest_digits(magnitude);
  if (style == Plain::toml &&
      (d.exponent < kTomlPositionalLow || d.exponent > kTomlPositionalHigh)) {
    append_scientific(out, d);
  } else {
    append_positional(out, d);
  }
}

}  // namespace

void append_repr_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(magnitude);
  if (d.exponent >= -4 && d.exponent <= 15) {
    append_positional(out, d);
    return;
  }
  append_scientific(out, d, 2);
}

std::string format_debug_f32(float value) {
  std::string out;
  if (std::isnan(value)) return "NaN";
  if (std::signbit(value)) out += '-';
  if (std::isinf(value)) return out + "inf";
  float magnitude = std::fabs(value);
  if (magnitude == 0) return out + "0.0";
  Digits d = shortest_digits(magnitude);
  if (d.exponent < -4 || d.exponent >= 16) {
    out += d.digits[0];
    if (d.count > 1) {
      out += '.';
      out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    out += 'e';
    out += std::to_string(d.exponent);
  } else {
    append_positional(out, d);
  }
  return out;
}

std::string format_plain_f32(float value) {
  if (std::isnan(value)) return "NaN";
  std::string out;
  if (std::signbit(value) && value != 0.0f) out += '-';
  if (std::isinf(value)) return out + "inf";
  const float magnitude = std::fabs(value);
  if (magnitude == 0) return "0";
  append_positional(out, shortest_digits(magnitude));
  if (out.ends_with(".0")) out.resize(out.size() - 2);
  return out;
}

char* write_json_f32(char* at, float value) {
  return write_json(at, value, -6, 12);
}
char* write_json_f64(char* at, double value) {
  return write_json(at, value, -5, 15);
}

void append_json_f32(std::string& out, float value) {
  append_in_place(out, kMaxJsonF32Chars, [&](char* at) { return write_json_f32(at, value); });
}
void append_json_f64(std::string& out, double value) {
  append_in_place(out, kMaxJsonF64Chars, [&](char* at) { return write_json_f64(at, value); });
}

std::string format_json_f32(float value) {
  std::string out;
  append_json_f32(out, value);
  return out;
}

std::string format_json_f64(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}

void append_toml_float(std::string& out, double value) {
  append_plain(out, value, Plain::toml);
}

std::string format_toml_float(double value) {
  std::string out;
  append_toml_float(out, value);
  return out;
}

std::string format_message_float(double value) {
  std::string out;
  append_plain(out, value, Plain::message);
  return out;
}

}  // namespace pivora::codec
