/*
 * Parses semantic versions, orders them and decides whether a release should replace the running
 * version. parse_semver cuts the text into build, pre-release and core parts and checks each one,
 * and the comparisons rely on those checks, above all on numbers having no leading zeros.
 * compare_precedence gives the full order, while release_is_newer applies a narrower rule that
 * turns down tagged releases.
 */
#include "desktop/updates/semver.h"

#include <charconv>
#include <tuple>

namespace pivora::desktop::updates {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A numeric part without leading zeros that fits 64 bits.
bool read_number(std::string_view s, std::uint64_t& out) {
  // "0" passes and "01" does not. from_chars reports values beyond 64 bits, such as
  // 18446744073709551616, as an error.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    // Empty pieces are kept, and empty input gives one empty piece. That is how "1.0.0-" and
    // "1..2" come to be refused by the callers' checks.
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto invalid = [&] {
    return std::unexpected("invalid semantic version \"" + std::string(text) + "\"");
  };
  std::string_view rest = text;
  SemVer version;
  // The build part is cut off first because it may contain a dash: in "1.0.0+a-b" there is no
  // pre-release.
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    for (const auto part : split_dots(rest.substr(plus + 1))) {
      if (!is_identifier(part)) return invalid();
      version.build.emplace_back(part);
    }
    rest = rest.substr(0, plus);
  }
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    for (const auto part : split_dots(rest.substr(dash + 1))) {
      // Leading zeros are refused in numeric pre-release parts but allowed in build parts, so
      // "1.0.0-01" is invalid and "1.0.0+01" is valid.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) {
        return invalid();
      }
      version.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3 || !read_number(core[0], version.major) ||
      !read_number(core[1], version.minor) || !read_number(core[2], version.patch)) {
    return invalid();
  }
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // The normal version ranks above any of its pre-releases.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    if (xn && yn) {
      // Equal-length digit strings without leading zeros order as their numbers.
      if (const auto c = x.size() <=> y.size(); c != 0) return c;
      if (const auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared parts are equal, so the longer list ranks higher: "alpha" comes before "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

bool release_is_newer(const SemVer& running, const SemVer& release) {
  if (!release.pre_release.empty() || !release.build.empty()) return false;
  const auto core = std::tie(release.major, release.minor, release.patch) <=>
                    std::tie(running.major, running.minor, running.patch);
  if (core != 0) return core > 0;
  // With equal cores, a running "1.2.3-rc.1" is replaced by "1.2.3", but a running "1.2.3" is not.
  return !running.pre_release.empty();
}

}  // namespace pivora::desktop::updates
