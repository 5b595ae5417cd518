// The fuzz driver keeps the input a target failed on, whatever way it failed, and keeps nothing
// when every input passes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
