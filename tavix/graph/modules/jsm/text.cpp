#include "tavix/graph/modules/jsm/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavix::graph::jsm {

namespace {

// For a decimal word the float reader found out of range: whether its magnitude is large (so it
// rounds to an infinity) rather than tiny (so it rounds to zero), from its decimal exponent.
bool overflows(std::string_view word) {
  std::size_t i = 0;
  long long leading = 0;  // decimal position of the first non-zero digit
  bool seen_point = false;
  bool seen_digit = false;
  long long int_digits = 0;
  long long zeros_after_point = 0;
  for (; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '.') {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      if (!seen_digit && c == '0') {
        if (seen_point) ++zeros_after_point;
        continue;
      }
      if (!seen_digit) {
        seen_digit = true;
        if (seen_point) leading = -zeros_after_point;
      }
      if (!seen_point) ++int_digits;
    } else {
      break;
    }
  }
  if (int_digits > 0) leading = int_digits;
  long long exp = 0;
  if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) neg = word[i++] == '-';
    for (; i < word.size(); ++i) {
      if (exp < 1000000000LL) exp = exp * 10 + (word[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return leading + exp > 0;
}

}  // namespace

std::optional<float> read_jsm_number(std::string_view word) {
  if (word.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = word;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  for (char c : body) {
    if (c == '(' || c == 'x' || c == 'X' || c == 'p' || c == 'P') {
      // "nan(...)" and hexadecimal forms are not part of the grammar.
      return std::nullopt;
    }
  }
  float value = 0.0f;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = overflows(body) ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace tavix::graph::jsm
