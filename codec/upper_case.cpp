/*
 * Upper-cases UTF-8 text by handling ASCII directly and looking up every other character in a
 * generated table by binary search. The result can be longer than the input, as one character may
 * yield up to three.
 */
#include "codec/upper_case.h"

#include <algorithm>
#include <iterator>

#include "codec/utf8.h"

namespace pivora::codec {

namespace {

struct UpperCaseRow {
  std::uint32_t cp;
  std::uint32_t upper[3];
};

#include "codec/upper_case_table.inc"

}  // namespace

UpperCase upper_case_of(std::uint32_t cp) {
  const auto* end = std::end(kUpperCaseRows);
  // The search relies on the rows being sorted by cp in ascending order.
  const auto* it =
      std::lower_bound(std::begin(kUpperCaseRows), end, cp,
                       [](const UpperCaseRow& row, std::uint32_t v) { return row.cp < v; });
  if (it == end || it->cp != cp) return UpperCase{{cp, 0, 0}};
  return UpperCase{{it->upper[0], it->upper[1], it->upper[2]}};
}

std::string to_upper_full(std::string_view text) {
  using namespace utf8_detail;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      out += (lead >= 'a' && lead <= 'z') ? static_cast<char>(lead - 'a' + 'A') : text[at];
      ++at;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = scalar_at(text, at, cp);
    // A length of 0 means no well-formed character starts here. Only one byte is copied, so
    // decoding can resume at the very next one.
    if (len == 0) {
      out += text[at];
      ++at;
      continue;
    }
    for (std::uint32_t up : upper_case_of(cp).cp) {
      // Zeros are unused slots. A real U+0000 never gets here, as the ASCII branch has already
      // copied it.
      if (up != 0) append_utf8(out, up);
    }
    at += len;
  }
  return out;
}

}  // namespace pivora::codec
