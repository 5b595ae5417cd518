#include "codec/lower_case.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "codec/utf8.h"

namespace pivora::codec {

namespace {

struct LowerCaseRow {
  std::uint32_t cp;
  std::uint32_t lower[3];
};

struct ScalarRange {
  std::uint32_t first;
  std::uint32_t last;
};

#include "codec/lower_case_table.inc"

constexpr std::uint32_t kCapitalSigma = 0x3A3;
constexpr std::uint32_t kFinalSigma = 0x3C2;

template <std::size_t N>
bool in_ranges(const ScalarRange (&ranges)[N], std::uint32_t cp) {
  const auto* it =
      std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                       [](std::uint32_t v, const ScalarRange& r) { return v < r.first; });
  return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

// One unit of the text: a scalar value, or a byte that is not part of well-formed UTF-8 (which
// is neither cased nor case-ignorable, so it ends a word).
struct Unit {
  std::uint32_t cp;
  bool scalar;
};

bool cased(const Unit& u) {
  return u.scalar && in_ranges(kCasedRanges, u.cp);
}

bool case_ignorable(const Unit& u) {
  return u.scalar && in_ranges(kCaseIgnorableRanges, u.cp);
}

// A capital sigma is final where a cased letter comes before it and none after it, either side
// skipping case-ignorable characters such as accents and apostrophes.
bool final_sigma(const std::vector<Unit>& units, std::size_t i) {
  std::size_t before = i;
  while (before > 0 && case_ignorable(units[before - 1])) --before;
  if (before == 0 || !cased(units[before - 1])) return false;
  std::size_t after = i + 1;
  while (after < units.size() && case_ignorable(units[after])) ++after;
  return after == units.size() || !cased(units[after]);
}

}  // namespace

LowerCase lower_case_of(std::uint32_t cp) {
  const auto* end = std::end(kLowerCaseRows);
  const auto* it =
      std::lower_bound(std::begin(kLowerCaseRows), end, cp,
                       [](const LowerCaseRow& row, std::uint32_t v) { return row.cp < v; });
  if (it == end || it->cp != cp) return LowerCase{{cp, 0, 0}};
  return LowerCase{{it->lower[0], it->lower[1], it->lower[2]}};
}

std::string to_lower_full(std::string_view text) {
  std::vector<Unit> units;
  units.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = utf8_detail::scalar_at(text, at, cp);
    if (len == 0) {
      units.push_back({static_cast<unsigned char>(text[at]), false});
      ++at;
    } else {
      units.push_back({cp, true});
      at += len;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    if (!u.scalar) {
      out += static_cast<char>(u.cp);
    } else if (u.cp == kCapitalSigma && final_sigma(units, i)) {
      append_utf8(out, kFinalSigma);
    } else {
      for (std::uint32_t low : lower_case_of(u.cp).cp) {
        if (low != 0) append_utf8(out, low);
      }
    }
  }
  return out;
}

}  // namespace pivora::codec
