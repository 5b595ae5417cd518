#include "codec/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "codec/json_repr.h"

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

// Shortest round-trip digits of a finite, non-zero magnitude.
template <class F>
Digits shortest_digits(F magnitude) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d;
  std::size_t e = text.find('e');
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') d.digits[d.count++] = text[i];
  }
  // Drop trailing zeros so that "1e+13" has one digit.
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  d.exponent);
  return d;
}

void append_positional(std::string& out, const Digits& d) {
  int n = d.count;
  int e = d.exponent;
  if (e >= n - 1) {
    out.append(d.digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(e - n + 1), '0');
    out += ".0";
  } else if (e >= 0) {
    out.append(d.digits, static_cast<std::size_t>(e + 1));
    out += '.';
    out.append(d.digits + e + 1, static_cast<std::size_t>(n - e - 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(n));
  }
}

// "1.5e+13"; the exponent padded with zeros to `exponent_digits`.
void append_scientific(std::string& out, const Digits& d, std::size_t exponent_digits = 1) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  const std::string exponent = std::to_string(std::abs(d.exponent));
  if (exponent.size() < exponent_digits) out.append(exponent_digits - exponent.size(), '0');
  out += exponent;
}

template <class F>
void append_json(std::string& out, F value, int low, int high) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  F magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  // Whole numbers below 10^7 are exact in both widths and always written positionally: their
  // digits, then ".0". Most settings are such numbers, and this spares the digit search.
  if (magnitude < F(1e7) && magnitude == std::trunc(magnitude)) {
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(magnitude));
    out.append(buf, res.ptr);
    out += ".0";
    return;
  }
  Digits d = shortest_digits(magnitude);
  if (d.exponent >= low && d.exponent <= high) {
    append_positional(out, d);
  } else {
    append_scientific(out, d);
  }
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

void append_json_f32(std::string& out, float value) {
  append_json(out, value, -6, 12);
}
void append_json_f64(std::string& out, double value) {
  append_json(out, value, -5, 15);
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
