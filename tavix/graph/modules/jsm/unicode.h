// The character classes the JoyShockMapper readers split and read words by: Unicode white space
// and Unicode alphanumerics, from ranges generated out of the Unicode character database. Text
// is decoded as UTF-8; an ill-formed byte is one character that is in neither class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavix::graph::jsm {

struct CodePointRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

std::span<const CodePointRange> jsm_white_space_ranges();
std::span<const CodePointRange> jsm_alphanumeric_ranges();

bool is_jsm_white_space(std::uint32_t cp);
bool is_jsm_alphanumeric(std::uint32_t cp);

// One character of a text: its code point and byte length. An ill-formed sequence is one
// character of its longest valid-looking prefix whose code point is kNotACodePoint.
inline constexpr std::uint32_t kNotACodePoint = 0xFFFFFFFF;
struct JsmChar {
  std::uint32_t cp = kNotACodePoint;
  std::size_t length = 1;
};
JsmChar jsm_char_at(std::string_view text, std::size_t i);

// The text without white space at either end.
std::string_view jsm_trim(std::string_view text);

// The next white-space-separated word at or after `pos`, which moves past it; empty at the end.
std::string_view jsm_next_word(std::string_view text, std::size_t& pos);

inline std::string_view jsm_first_word(std::string_view text) {
  std::size_t pos = 0;
  return jsm_next_word(text, pos);
}

}  // namespace tavix::graph::jsm
