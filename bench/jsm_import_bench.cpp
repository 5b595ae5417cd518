// The legacy import, run once per user request on the command pool (not per tick). Goals
// (Release): a realistic 300-line file under 20 ms; the worst selection within the limits (16
// files, 524,288 bytes and 4096 lines, every associated file expanded) under 1 s.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/jsm_import/convert.h"

namespace {

using pivora::desktop::jsm_import::JsmFile;

const char* const kSettings[] = {"REAL_WORLD_CALIBRATION = 5.3",
                                 "IN_GAME_SENS = 1.2",
                                 "MIN_GYRO_SENS = 1.5 1.2",
                                 "MAX_GYRO_SENS = 3 2.4",
                                 "MIN_GYRO_THRESHOLD = 5",
                                 "MAX_GYRO_THRESHOLD = 120",
                                 "GYRO_SMOOTH_THRESHOLD = 5",
                                 "GYRO_SMOOTH_TIME = 0.125",
                                 "GYRO_SPACE = PLAYER_TURN",
                                 "GYRO_AXIS_Y = INVERTED",
                                 "GYRO_OFF = R3",
                                 "ZL_MODE = MAY_SKIP_R",
                                 "TRIGGER_THRESHOLD = 0.3",
                                 "RIGHT_STICK_MODE = FLICK",
                                 "FLICK_TIME = 0.1",
                                 "FLICK_SNAP_MODE = 4",
                                 "ACCEL_CURVE = NATURAL",
                                 "ACCEL_NATURAL_VHALF = 150",
                                 "MOUSE_X_FROM_GYRO_AXIS = Y",
                                 "RIGHT_STICK_UNPOWER = 1.5",
                                 "RUMBLE = ON",
                                 "ONE_EURO_FILTER",
                                 "STICK_DEADZONE_INNER = 0.1"};
const char* const kInputs[] = {"S",  "E",  "W",    "N",       "L",   "R",     "ZL",    "ZR",
                               "L3", "R3", "HOME", "CAPTURE", "MIC", "MISC2", "MISC3", "L4",
                               "L5", "R4", "R5",   "UP",      "-",   "+"};
const char* const kKeys[] = {"SPACE", "C", "Q", "E", "R", "F", "LMOUSE",       "RMOUSE",
                             "TAB",   "1", "2", "3", "G", "V", "LSHIFT\\ W\\", "SCROLLUP"};

// `count` command lines with comments and blanks in between, each line padded to `width` bytes
// with a comment when width is given.
std::string config_lines(std::size_t count, std::size_t width, std::size_t seed) {
  std::string text;
  constexpr std::size_t kInputCount = std::size(kInputs);
  for (std::size_t i = 0; i < count; ++i) {
    std::string line;
    const std::size_t k = i + seed;
    if (k % 10 == 0) {
      line = "# section " + std::to_string(k);
    } else if (k % 4 == 0) {
      line = kSettings[k % std::size(kSettings)];
    } else {
      const std::size_t a = k % kInputCount;
      const std::size_t b = (k / kInputCount) % kInputCount;
      line = a == b || k % 3 == 0 ? std::string(kInputs[a])
                                  : std::string(kInputs[a]) + "*" + kInputs[b];
      line += " = ";
      line += kKeys[k % std::size(kKeys)];
    }
    if (width > line.size() + 4) line += "  # " + std::string(width - line.size() - 4, 'x');
    text += line + "\n";
  }
  return text;
}

void BM_Realistic300Lines(benchmark::State& state) {
  const std::vector<JsmFile> files{{"game.txt", config_lines(300, 0, 0)}};
  for (auto _ : state) {
    auto result = pivora::desktop::jsm_import::convert(files);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Realistic300Lines)->Unit(benchmark::kMillisecond);

// 16 files at the limits: the main file names each of the 15 others twice, and the expanded
// text reaches 4096 lines of 128 bytes.
void BM_WorstSelection(benchmark::State& state) {
  constexpr std::size_t kWidth = 127;  // plus the newline
  std::vector<JsmFile> files;
  std::string main;
  for (int i = 1; i <= 15; ++i) main += "part" + std::to_string(i) + ".txt\n";
  for (int i = 1; i <= 15; ++i) main += "Profiles\\part" + std::to_string(i) + ".txt\n";
  main += config_lines(34, kWidth, 7);  // 30 + 34 + 30 * 134 = 4084 lines
  files.push_back({"main.txt", main});
  for (int i = 1; i <= 15; ++i) {
    files.push_back({"part" + std::to_string(i) + ".txt", config_lines(134, kWidth, i * 1000)});
  }
  for (auto _ : state) {
    auto result = pivora::desktop::jsm_import::convert(files);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_WorstSelection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
