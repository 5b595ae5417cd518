// The fuzz driver keeps the input a target failed on, whatever way it failed, and keeps nothing
// when every input passes; its edge map's scan turns counts into the same bucket bits whichever
// way it runs; its schedule mutates mostly the shortest inputs that reach every edge.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edge_map.h"
#include "schedule.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the probe target in `dir` on a file holding `input`; its wait status.
int run_probe(const fs::path& dir, const std::string& input) {
  std::ofstream(dir / "input", std::ios::binary) << input;
  const std::string command = "cd '" + dir.string() + "' && ASAN_OPTIONS=detect_leaks=0 exec '" +
                              PIVORA_FUZZ_PROBE + "' input >output 2>&1";
  return std::system(command.c_str());
}

struct Case {
  const char* input;
  bool fails;
  int exit_code;  // -1: any non-zero exit, or a signal
  const char* says;
};

TEST(FuzzDriver, KeepsTheInputATargetFailedOn) {
  const Case cases[] = {
      {"fine", false, 0, "replayed 1 inputs"},
      {"abort", true, -1, "the failing input is in the .last-input file"},
      {"overflow", true, -1, "heap-buffer-overflow"},
      {"spin", true, 70, "more than 2 s of CPU (hang)"},
      {"repeat", true, -1, "the failing input is in the .last-input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path dir = fs::temp_directory_path() / ("fuzz-driver-test-" + std::string(c.input) +
                                                      "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int status = run_probe(dir, c.input);
    const std::string output = read_text(dir / "output");
    const fs::path kept = dir / (fs::path(PIVORA_FUZZ_PROBE).filename().string() + ".last-input");
    const bool exited = WIFEXITED(status);
    if (c.fails) {
      EXPECT_FALSE(exited && WEXITSTATUS(status) == 0) << output;
      if (c.exit_code >= 0) {
        EXPECT_TRUE(exited && WEXITSTATUS(status) == c.exit_code) << status << "\n" << output;
      }
      ASSERT_TRUE(fs::exists(kept)) << output;
      EXPECT_EQ(read_text(kept), c.input);
    } else {
      EXPECT_TRUE(exited && WEXITSTATUS(status) == 0) << output;
      EXPECT_FALSE(fs::exists(kept));
    }
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    fs::remove_all(dir);
  }
}

// Every count in every lane, and maps of a few kinds: the scan merges each count's bucket bit
// into what was seen, says "fresh" exactly when some bit was new, and the vector scan (where the
// processor has one) agrees with the word scan byte for byte.
TEST(FuzzDriver, EdgeScanMergesBucketBits) {
  using namespace pivora::fuzz;
  constexpr std::size_t kSize = 4096;
  std::mt19937 rng(7);
  std::vector<std::vector<std::uint8_t>> maps;
  std::vector<std::uint8_t> every(kSize);
  for (std::size_t i = 0; i < kSize; ++i) every[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  maps.push_back(every);
  maps.emplace_back(kSize, 0);
  for (int density : {1, 10, 100}) {
    std::vector<std::uint8_t> m(kSize);
    for (auto& c : m) c = rng() % 100 < static_cast<unsigned>(density) ? rng() % 256 : 0;
    maps.push_back(m);
  }
  std::vector<std::uint8_t> seen_word(kSize), seen_any(kSize), expected(kSize);
  for (std::size_t round = 0; round < 2; ++round) {
    for (const auto& m : maps) {
      bool fresh = false;
      for (std::size_t i = 0; i < kSize; ++i) {
        const std::uint8_t merged = expected[i] | bucket_bit(m[i]);
        fresh = fresh || merged != expected[i];
        expected[i] = merged;
      }
      EXPECT_EQ(absorb_counts_by_word(m.data(), seen_word.data(), kSize), fresh);
      EXPECT_EQ(absorb_counts(m.data(), seen_any.data(), kSize), fresh);
      ASSERT_EQ(seen_word, expected);
      ASSERT_EQ(seen_any, expected);
    }
  }
  for (unsigned n = 0; n < 256; ++n) {
    EXPECT_EQ(kBucketBits[n], bucket_bit(static_cast<std::uint8_t>(n))) << n;
  }
  EXPECT_EQ(bucket_bit(3), 4);
  EXPECT_EQ(bucket_bit(15), 16);
  EXPECT_EQ(bucket_bit(16), 32);
  EXPECT_EQ(bucket_bit(127), 64);
  EXPECT_EQ(bucket_bit(128), 128);
}

// Inputs as (length, edges reached); after each is added, the set the schedule keeps.
TEST(FuzzDriver, ScheduleFavoursTheShortestInputOfEveryEdge) {
  struct Step {
    std::size_t size;
    std::vector<std::size_t> edges;
    std::vector<std::uint32_t> favoured;
  };
  const Step steps[] = {
      {10, {1, 2}, {0}},
      // Longer, but alone in reaching edge 5.
      {50, {1, 2, 5}, {0, 1}},
      // Every edge of it is reached by a shorter input.
      {30, {2}, {0, 1}},
      // Shorter than the first on edge 1 only: the first still has edge 2 to itself.
      {5, {1}, {3, 0, 1}},
      // As short as input 3 on the same edge: the earlier keeps it.
      {5, {1}, {3, 0, 1}},
      // Shorter on edges 1, 2 and 5 at once: it alone makes the set.
      {4, {1, 2, 5}, {5}},
      // An edge of its own, the first one: it comes first.
      {100, {0}, {6, 5}},
  };
  constexpr std::size_t kMap = 8;
  pivora::fuzz::Schedule schedule(kMap);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::uint8_t> counts(kMap);
    for (std::size_t e : steps[i].edges) counts[e] = static_cast<std::uint8_t>(1 + i * 37);
    schedule.add(steps[i].size, counts.data());
    EXPECT_EQ(schedule.favoured(), steps[i].favoured);
  }

  // Most picks come from the set, and every input is picked now and then.
  std::mt19937_64 rng(3);
  std::vector<std::size_t> picked(schedule.size());
  constexpr int kPicks = 8000;
  for (int n = 0; n < kPicks; ++n) {
    const std::size_t at = schedule.pick(rng);
    ASSERT_LT(at, schedule.size());
    ++picked[at];
  }
  EXPECT_GT(picked[5] + picked[6], kPicks * 3 / 4);
  for (std::size_t i = 0; i < picked.size(); ++i) EXPECT_GT(picked[i], 0u) << i;

  // An add that changes the set reaches the picks within 64 of them: an input shorter than all
  // on every edge is then the set, and picked most.
  schedule.add(1, std::vector<std::uint8_t>(kMap, 1).data());
  for (int n = 0; n < 64; ++n) (void)schedule.pick(rng);
  picked.assign(schedule.size(), 0);
  for (int n = 0; n < 800; ++n) ++picked[schedule.pick(rng)];
  EXPECT_GT(picked[7], 800u * 3 / 4);
}

}  // namespace
