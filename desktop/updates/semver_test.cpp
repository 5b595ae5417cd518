/*
 * These are table-driven checks of the version rules: which release is offered to a running
 * version, which texts parse, and how two versions rank. The rows go through parse_semver first,
 * so the offering and ranking tests rest on the parser as well as on the function they name. The
 * three tests share no state and can run in any order.
 */
#include "desktop/updates/semver.h"

#include <gtest/gtest.h>

namespace pivora::desktop::updates {
namespace {

TEST(ReleaseIsNewer, OffersOnlyPlainReleasesAboveTheRunningVersion) {
  struct Case {
    const char* running;
    const char* release;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.1", true},
      {"1.0.0", "1.1.0", true},
      {"1.9.9", "2.0.0", true},
      {"1.4.0", "1.4.0", false},  // equal
      {"1.4.0", "1.3.9", false},  // older
      {"2.0.0", "1.99.99", false},
      {"1.0.0", "2.0.0-beta.1", false},   // a pre-release is never offered
      {"1.0.0", "2.0.0+build.7", false},  // nor a build with metadata
      {"1.4.0-rc.2", "1.4.0", true},      // the release of a running pre-release
      {"1.4.0-rc.2", "1.4.0-rc.3", false},
      {"1.4.0+build.7", "1.4.0", false},  // build metadata on the running side changes nothing
      {"1.4.0-rc.2", "1.3.9", false},
      {"0.19.12", "0.19.13", true},
      {"0.19.12", "0.20.0", true},
      {"1.2.10", "1.2.9", false},  // numbers, not texts
  };
  for (const auto& c : cases) {
    const auto running = parse_semver(c.running);
    const auto release = parse_semver(c.release);
    // Both results are dereferenced below, so the fatal assertion ends the test at the first row
    // that does not parse.
    ASSERT_TRUE(running && release) << c.running << " " << c.release;
    EXPECT_EQ(release_is_newer(*running, *release), c.newer) << c.running << " -> " << c.release;
  }
}

TEST(ParseSemver, ReadsSemanticVersionsAndRefusesTheRest) {
  // A lone 0 is a valid numeric identifier, as in 0.3.7, while 01 is among the refused texts. The
  // last row here is 2^64 - 1, the largest value of a 64-bit part; the bad list holds the number
  // one above it, which must be refused rather than wrap to 0.
  const char* good[] = {"0.0.0",
                        "1.2.3",
                        "1.2.3-alpha",
                        "1.2.3-alpha.1",
                        "1.2.3-0.3.7",
                        "1.2.3-x.7.z.92",
                        "1.0.0+20130313144700",
                        "1.0.0-beta+exp.sha.5114f85",
                        "1.0.0+21AF26D3----117B344092BD",
                        "18446744073709551615.0.0"};
  for (const char* text : good) EXPECT_TRUE(parse_semver(text)) << text;
  const char* bad[] = {"",
                       "1",
                       "1.2",
                       "1.2.3.4",
                       "01.2.3",
                       "1.02.3",
                       "1.2.03",
                       "v1.2.3",
                       "1.2.3-",
                       "1.2.3-01",
                       "1.2.3-a..b",
                       "1.2.3+",
                       "1.2.3+a_b",
                       " 1.2.3",
                       "1.2.3 ",
                       "-1.2.3",
                       "18446744073709551616.0.0",
                       "1.2.3-ü"};
  for (const char* text : bad) {
    const auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed) << text;
    // The message quotes the input unchanged, so an outer space or an empty text stays visible
    // between the quotes.
    EXPECT_EQ(parsed.error(), "invalid semantic version \"" + std::string(text) + "\"");
  }
}

TEST(ComparePrecedence, FollowsTheSemanticVersionOrder) {
  // Ascending, as the semantic versioning rules list them.
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.1.0",       "2.0.0"};
  // Only neighbours are compared: 11 entries give 10 pairs, and the bound on `i + 1` keeps the
  // second index inside the array.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    EXPECT_TRUE(compare_precedence(*parse_semver(order[i]), *parse_semver(order[i + 1])) < 0)
        << order[i] << " < " << order[i + 1];
  }
  EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

}  // namespace
}  // namespace pivora::desktop::updates
