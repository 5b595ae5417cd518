#pragma once

// Float texts of the record formats. Every style starts from the shortest digit string that
// reads back as the same value (of the float's own width) and lays it out differently:
//
//   compact JSON text   32-bit: positional for decimal exponents -6..12, else 1.5e+13 / 1e-7;
//                       64-bit: positional for -5..15; NaN and infinities are written null
//   TOML                64-bit digits (32-bit values are widened first); positional with ".0"
//                       on whole numbers for decimal exponents -45..38 (every 32-bit value),
//                       else 1e+300 / 2.5e-320 so that the text reads back; nan (never
//                       signed), inf, -inf
//   messages            as TOML, but NaN shows as NaN
//   plain               32-bit digits, always positional, no fraction on whole numbers
//                       ("0.01", "-180", "4000"); NaN, inf, -inf
//   debug text          32-bit digits; positional with ".0" on whole numbers, exponent form
//                       (1e-5, 1.5e16) below 1e-4 and from 1e16 up; NaN, inf, -inf
//
// A JSON value holds a 32-bit value exactly widened to 64 bits; that needs no text.

#include <cstddef>
#include <string>

namespace pivora::codec {

// Narrows to the nearest 32-bit float the way IEEE rounding does: values beyond the 32-bit
// range become an infinity of their sign, NaN keeps its sign. (A plain conversion of an
// out-of-range double is undefined behaviour.)
float narrow_to_f32(double value);

// The longest texts the compact JSON writers give: a sign and nine digits at the low end of the
// positional range ("-0.00000123456789"); a sign, seventeen digits and a three-digit exponent
// ("-1.8395347440392536e+199").
inline constexpr std::size_t kMaxJsonF32Chars = 17;
inline constexpr std::size_t kMaxJsonF64Chars = 24;

// The compact JSON text written from `at`, which has room for the longest; returns its end.
char* write_json_f32(char* at, float value);
char* write_json_f64(char* at, double value);
void append_json_f32(std::string& out, float value);
void append_json_f64(std::string& out, double value);
std::string format_json_f32(float value);
std::string format_json_f64(double value);

void append_toml_float(std::string& out, double value);
std::string format_toml_float(double value);

std::string format_message_float(double value);

std::string format_debug_f32(float value);

std::string format_plain_f32(float value);

}  // namespace pivora::codec
