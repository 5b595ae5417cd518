// UTF-8 helpers: encoding one code point (for the text readers that decode escapes), finding and
// trimming Unicode white space, and counting and cutting scalar values (for names whose limits
// count characters).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pivora::codec {

// Appends the UTF-8 form of `cp`, which the caller has checked to be a Unicode scalar value.
inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace utf8_detail {

inline bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The code point of a well-formed sequence of `len` bytes (no validation beyond the length).
inline std::uint32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
  };
  if (len == 1) return b(at);
  if (len == 2) return ((b(at) & 0x1F) << 6) | (b(at + 1) & 0x3F);
  if (len == 3) return ((b(at) & 0x0F) << 12) | ((b(at + 1) & 0x3F) << 6) | (b(at + 2) & 0x3F);
  return ((b(at) & 0x07) << 18) | ((b(at + 1) & 0x3F) << 12) | ((b(at + 2) & 0x3F) << 6) |
         (b(at + 3) & 0x3F);
}

// Byte length announced by a lead byte; 0 for a continuation or invalid byte.
inline std::size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

inline bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The byte length of the scalar value that starts at `at`, with its code point in `cp`; 0 where
// the bytes there are not well-formed UTF-8 (a cut sequence, an overlong form, a surrogate).
inline std::size_t scalar_at(std::string_view text, std::size_t at, std::uint32_t& cp) {
  const std::size_t len = lead_length(static_cast<unsigned char>(text[at]));
  if (len == 0 || at + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (!is_continuation(static_cast<unsigned char>(text[at + k]))) return 0;
  }
  cp = decode(text, at, len);
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

// The byte length of the White_Space character that starts at `at`; 0 when none does there,
// also where the bytes are not well-formed UTF-8.
inline std::size_t white_space_length(std::string_view text, std::size_t at) {
  const std::size_t len = lead_length(static_cast<unsigned char>(text[at]));
  if (len == 0 || at + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (!is_continuation(static_cast<unsigned char>(text[at + k]))) return 0;
  }
  return is_white_space(decode(text, at, len)) ? len : 0;
}

}  // namespace utf8_detail

// The text without Unicode White_Space at either end. Trimming stops at bytes that are not
// well-formed UTF-8, which are kept.
inline std::string_view trim_white_space(std::string_view text) {
  using namespace utf8_detail;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t len = white_space_length(text, begin);
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walk back to the lead byte of the last sequence (at most four bytes).
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 &&
           is_continuation(static_cast<unsigned char>(text[lead])))
      --lead;
    const std::size_t len = lead_length(static_cast<unsigned char>(text[lead]));
    if (len == 0 || lead + len != end || !is_white_space(decode(text, lead, len))) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

// The number of Unicode scalar values of well-formed UTF-8 text (every byte that does not
// continue a sequence counts once).
// Eight bytes at a time: error messages count the scalars of whole lines and documents.
inline std::size_t count_scalars(std::string_view text) {
  std::size_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    // Bit 7 of each byte that is 10xxxxxx: bit 7 set and bit 6 clear.
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    continuations += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & kHigh));
  }
  for (; i < text.size(); ++i) {
    continuations += utf8_detail::is_continuation(static_cast<unsigned char>(text[i])) ? 1 : 0;
  }
  return text.size() - continuations;
}

// The first `n` scalar values of the text, counted as count_scalars counts them, so a cut never
// falls inside a well-formed sequence.
inline std::string_view first_scalars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (utf8_detail::is_continuation(static_cast<unsigned char>(text[at]))) continue;
    if (count == n) return text.substr(0, at);
    ++count;
  }
  return text;
}

}  // namespace pivora::codec
