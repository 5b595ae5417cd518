// ASCII letter-case helpers for the JoyShockMapper readers, which compare names and words
// without regard to ASCII case and leave every other byte as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::graph::jsm {

constexpr char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Whether `a` equals `upper`, which is written in upper case, ignoring the case of `a`.
constexpr bool ieq(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != upper[i]) return false;
  }
  return true;
}

constexpr bool istarts_with(std::string_view a, std::string_view upper) {
  return a.size() >= upper.size() && ieq(a.substr(0, upper.size()), upper);
}

constexpr bool iends_with(std::string_view a, std::string_view upper) {
  return a.size() >= upper.size() && ieq(a.substr(a.size() - upper.size()), upper);
}

// Two texts equal ignoring the case of ASCII letters in both.
constexpr bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

inline std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

inline std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// A number of a setting value: one word read straight to a 32-bit float with the decimal
// grammar (an optional sign, digits with an optional point, an optional exponent) or inf,
// infinity and nan in any letter case. Nothing when anything else is in the word ("nan(1)", hex
// forms, units). A value past the float range rounds to an infinity or zero.
std::optional<float> read_jsm_number(std::string_view word);

}  // namespace tavix::graph::jsm
