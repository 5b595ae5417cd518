#include "tavix/graph/modules/jsm/unicode.h"

#include <algorithm>

#include "codec/error.h"
#include "codec/utf8.h"

namespace tavix::graph::jsm {

namespace {

#include "tavix/graph/modules/jsm/unicode_ranges.inc"

bool in_ranges(std::span<const CodePointRange> ranges, std::uint32_t cp) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](std::uint32_t v, const CodePointRange& r) { return v < r.first; });
  return it != ranges.begin() && cp <= std::prev(it)->last;
}

bool is_space_at(std::string_view text, std::size_t i, std::size_t& length) {
  const JsmChar c = jsm_char_at(text, i);
  length = c.length;
  return is_jsm_white_space(c.cp);
}

}  // namespace

std::span<const CodePointRange> jsm_white_space_ranges() {
  return kWhiteSpaceRanges;
}

std::span<const CodePointRange> jsm_alphanumeric_ranges() {
  return kAlphanumericRanges;
}

bool is_jsm_white_space(std::uint32_t cp) {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20;
  return in_ranges(kWhiteSpaceRanges, cp);
}

bool is_jsm_alphanumeric(std::uint32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  }
  return cp != kNotACodePoint && in_ranges(kAlphanumericRanges, cp);
}

JsmChar jsm_char_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {b, 1};
  const pivora::codec::Utf8Step step = pivora::codec::utf8_step(text, i);
  if (step.length == 0) return {kNotACodePoint, std::max<std::size_t>(step.prefix, 1)};
  return {pivora::codec::utf8_detail::decode(text, i, step.length), step.length};
}

std::string_view jsm_trim(std::string_view text) {
  std::size_t start = 0;
  std::size_t len = 0;
  while (start < text.size() && is_space_at(text, start, len)) start += len;
  // An ASCII byte is always a character of its own (no sequence, however ill-formed, takes one
  // in), so the white space at the end is first taken back byte by byte while it is ASCII; only a
  // non-ASCII byte there needs the characters read from the front.
  std::size_t tail = text.size();
  while (tail > start) {
    const auto b = static_cast<unsigned char>(text[tail - 1]);
    if (b >= 0x80) break;
    if (!is_jsm_white_space(b)) return text.substr(start, tail - start);
    --tail;
  }
  std::size_t end = start;
  std::size_t last_end = start;  // end of the last character that is not white space
  while (end < tail) {
    const bool space = is_space_at(text, end, len);
    end += len;
    if (!space) last_end = end;
  }
  return text.substr(start, last_end - start);
}

std::string_view jsm_next_word(std::string_view text, std::size_t& pos) {
  std::size_t len = 0;
  while (pos < text.size() && is_space_at(text, pos, len)) pos += len;
  const std::size_t start = pos;
  while (pos < text.size() && !is_space_at(text, pos, len)) pos += len;
  return text.substr(start, pos - start);
}

}  // namespace tavix::graph::jsm
