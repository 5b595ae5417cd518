// The fuzz driver keeps the input a target failed on, whatever way it failed, and keeps nothing
// when every input passes; its edge map's scan turns counts into the same bucket bits whichever
// way it runs.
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

}  // namespace
