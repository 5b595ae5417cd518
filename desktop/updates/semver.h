// Semantic versions (SemVer 2.0.0): reading a version text and the precedence of two versions,
// and the rule that decides whether a published release is offered to the running program.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::desktop::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-" and after "+"; empty when absent.
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// The version, or a text naming what is wrong with `text`.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: build metadata is ignored; a pre-release ranks below its normal version;
// pre-release identifiers compare numerically when both are numeric, numbers below words.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Whether a release of version `release` is offered to a program running `running`: never a
// pre-release or a build with metadata; otherwise a greater major.minor.patch, or the same one
// when the running program is a pre-release of it.
bool release_is_newer(const SemVer& running, const SemVer& release);

}  // namespace pivora::desktop::updates
