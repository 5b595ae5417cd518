// A small coverage-guided fuzzing driver for targets written as LLVMFuzzerTestOneInput.
//
// The project builds with g++, whose libstdc++ std::expected the installed clang cannot compile,
// so libFuzzer itself is not an option. g++ can still instrument every basic block with
// -fsanitize-coverage=trace-pc; this driver receives those calls, keeps an edge bitmap, and keeps
// every mutated input that reaches a new edge. Without instrumentation (the test build) it only
// replays the inputs it is given, which is how the seed corpora run as regression tests.
//
//   target FILE|DIR...                      replay every input once
//   target -fuzz SECONDS [-seed N] [-max_len BYTES] [-sample N OUT] DIR...
//                                           fuzz for SECONDS, starting from the inputs in DIR;
//                                           new interesting inputs are written to the first DIR
//                                           and every Nth mutated input to OUT (a fixed set
//                                           of ordinary inputs, to replay when timing a change)
//
// Mutated inputs stay within -max_len bytes: by default what the target says it reads (its
// pivora_fuzz_max_len), or else the largest seed's size and at least 4096, so that inputs do not
// drift far beyond what the seeds show a format to hold.
//
// Most mutations start from a small set of short inputs that together reach every edge the kept
// inputs reach (see schedule.h), the rest from any kept input.
//
// A replayed input, and a mutated input that reaches an edge no earlier input reached, runs a
// second time at once, so that a target can check that the same input gives the same result
// (whatever it keeps from run to run shows there) without running every input twice itself.
//
// An input that fails (a sanitizer report, an abort, a crash signal or a hang: 2 s of CPU) is
// written to "<target>.last-input" in the working directory. The limit counts CPU time so that a
// busy machine cannot turn a slow run into a false hang; a generous wall-clock limit (30 s) still
// catches an input that blocks without computing. A watchdog thread keeps both limits, so a run
// costs the driver no system call.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "edge_map.h"
#include "schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present in sanitizer builds only: called when a sanitizer has reported and ends the process.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());
// Defined by a target that reads no more than so many bytes of an input: mutated inputs then
// stay within it, where bytes past it would only be mutations the target never sees.
extern "C" __attribute__((weak)) const std::size_t pivora_fuzz_max_len;

namespace {

constexpr std::size_t kMapSize = 1u << 16;
// Hit counts by edge, for the current run. Counts stop at 255 (a loop that ran 256 times must not
// read as never run); they are turned into buckets when the run is over.
alignas(64) std::uint8_t g_edges[kMapSize];
std::uintptr_t g_prev = 0;

}  // namespace

// Called on every edge of the code under test, so it does the least it can: one count, with no
// branch. The edge is the block's address mixed with the previous block's, shifted so that A->B
// and B->A count apart. It keeps no frame of its own (the sanitizer build keeps frame pointers
// everywhere else): it calls nothing, so no stack walk passes through it, and pushing a frame was
// a good part of each call.
extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined,
                          optimize("omit-frame-pointer"))) void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint8_t& count = g_edges[(pc ^ g_prev) & (kMapSize - 1)];
  count = static_cast<std::uint8_t>(count + (count != 255));
  g_prev = pc >> 1;
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  Bytes b(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  b.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return b;
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The input being run, for the failure paths (a signal handler, the sanitizers' death callback
// or the watchdog thread) to write out. `g_runs` is odd while an input runs.
const char* g_last_input_path = nullptr;
const std::uint8_t* volatile g_input = nullptr;
volatile std::size_t g_input_size = 0;
std::atomic<std::uint64_t> g_runs{0};

// Async-signal-safe: open, write and close only.
void save_input() {
  const int fd = ::open(g_last_input_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const std::uint8_t* data = g_input;
  std::size_t left = g_input_size;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void say(const char* text) {
  (void)!::write(2, text, std::strlen(text));
}

void on_death() {
  if (g_runs.load(std::memory_order_relaxed) % 2 == 0) return;  // not in a run: a leak at exit
  save_input();
  say("fuzz driver: the failing input is in the .last-input file\n");
}

void on_crash_signal(int signal) {
  on_death();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

double seconds_of(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Watches the runs: one that has used 2 s of the process's CPU, or has been going for 30 s, is a
// hang. Checked ten times a second, so a hang is caught within 0.1 s of its limit.
void watchdog() {
  std::uint64_t seen = 0;
  double cpu_start = 0.0, wall_start = 0.0;
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t run = g_runs.load(std::memory_order_acquire);
    const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    const double wall = seconds_of(CLOCK_MONOTONIC);
    if (run != seen || run % 2 == 0) {
      seen = run;
      cpu_start = cpu;
      wall_start = wall;
      continue;
    }
    const bool cpu_hang = cpu - cpu_start >= 2.0;
    if (cpu_hang || wall - wall_start >= 30.0) {
      save_input();
      say(cpu_hang
              ? "fuzz driver: input took more than 2 s of CPU (hang); see the .last-input file\n"
              : "fuzz driver: input blocked for 30 s (hang); see the .last-input file\n");
      std::_Exit(70);
    }
  }
}

void install_failure_paths() {
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(on_death);
  // The sanitizers handle the crash signals themselves and then call on_death; an abort (a
  // target's own check) they leave alone.
  std::signal(SIGABRT, on_crash_signal);
  if (__sanitizer_set_death_callback == nullptr) {
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(s, on_crash_signal);
  }
  std::thread(watchdog).detach();
}

PIVORA_MAP_CODE void clear_edges() {
  std::memset(g_edges, 0, sizeof g_edges);
  g_prev = 0;
}

void run_one(const Bytes& input) {
  g_input = input.data();
  g_input_size = input.size();
  g_runs.fetch_add(1, std::memory_order_release);
  // Only this run's edges count: the map is cleared here, and only here, so whatever ran since
  // the last run (an earlier run, a second run, another thread) is forgotten.
  clear_edges();
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_runs.fetch_add(1, std::memory_order_release);
}

// The second run of an input; its edges are the first run's again, and are never absorbed.
void run_again(const Bytes& input) {
  run_one(input);
}

// True when the run just done reached an edge (or a hit-count bucket) no earlier run reached;
// `seen` holds the bucket bits every run so far reached, one byte an edge.
bool absorb_run(std::uint8_t* seen) {
  return pivora::fuzz::absorb_counts(g_edges, seen, kMapSize);
}

std::vector<fs::path> collect(const std::vector<std::string>& args) {
  std::vector<fs::path> files;
  for (const auto& a : args) {
    if (fs::is_directory(a)) {
      for (const auto& e : fs::recursive_directory_iterator(a))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::exists(a)) {
      files.emplace_back(a);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A mutation of `pool[base]`; a splice may take a run from any kept input.
Bytes mutate(const std::vector<Bytes>& pool, std::size_t base, std::size_t max_len,
             std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  Bytes b = pool[base];
  const int rounds = 1 + static_cast<int>(pick(6));
  for (int r = 0; r < rounds; ++r) {
    switch (pick(8)) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // set a byte to an interesting value
        if (!b.empty()) {
          static constexpr std::array<std::uint8_t, 16> interesting = {
              0, 1, 0x7f, 0x80, 0xff, '"', '\\', '[', ']', '{', '}', '=', '\n', '.', '-', '#'};
          b[pick(b.size())] = interesting[pick(interesting.size())];
        }
        break;
      case 2:  // random byte
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(pick(256));
        break;
      case 3:  // erase a run
        if (!b.empty()) {
          std::size_t at = pick(b.size()), n = 1 + pick(std::min<std::size_t>(16, b.size() - at));
          b.erase(b.begin() + static_cast<long>(at),
                  b.begin() + static_cast<long>(std::min(b.size(), at + n)));
        }
        break;
      case 4: {  // duplicate a run
        if (b.empty()) break;
        std::size_t at = pick(b.size()), n = 1 + pick(std::min<std::size_t>(32, b.size() - at));
        Bytes run(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)), run.begin(), run.end());
        break;
      }
      case 5: {  // splice a run from another input
        const Bytes& o = pool[pick(pool.size())];
        if (o.empty()) break;
        std::size_t at = pick(o.size()), n = 1 + pick(std::min<std::size_t>(64, o.size() - at));
        b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)),
                 o.begin() + static_cast<long>(at), o.begin() + static_cast<long>(at + n));
        break;
      }
      case 6:  // truncate
        if (!b.empty()) b.resize(pick(b.size()));
        break;
      default:  // insert a random byte
        b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)),
                 static_cast<std::uint8_t>(pick(256)));
        break;
    }
  }
  if (b.size() > max_len) b.resize(max_len);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::string last_input = fs::path(argv[0]).filename().string() + ".last-input";
  g_last_input_path = last_input.c_str();
  install_failure_paths();
  double seconds = -1;
  std::uint64_t seed = 1;
  std::size_t max_len = 0;
  std::size_t sample_every = 0;
  fs::path sample_dir;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-fuzz" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (a == "-seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "-sample" && i + 2 < argc) {
      sample_every = std::strtoull(argv[++i], nullptr, 10);
      sample_dir = argv[++i];
    } else if (a == "-max_len" && i + 1 < argc)
      max_len = std::strtoull(argv[++i], nullptr, 10);
    else
      inputs.push_back(a);
  }

  std::array<std::uint8_t, kMapSize> seen{};
  auto absorb = [&] { return absorb_run(seen.data()); };

  const auto files = collect(inputs);
  std::vector<Bytes> pool;
  for (const auto& f : files) pool.push_back(read_file(f));
  pivora::fuzz::Schedule schedule(kMapSize);
  // A fuzzing run starts from the empty input, as the process's very first run: a target that
  // keeps state from one input to the next must handle an empty one before any other. A replay
  // runs only the inputs it was given, so that it repeats the run it reproduces.
  if (seconds > 0) {
    run_one({});
    absorb();
  }
  // Timed apart from reading the files, so that replaying a fixed set of inputs measures the
  // target's own cost.
  const double replay_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  for (const Bytes& b : pool) {
    run_one(b);
    absorb();
    if (seconds > 0) schedule.add(b.size(), g_edges);
    run_again(b);
  }
  const double replay_cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - replay_start;
  std::printf("replayed %zu inputs (%.0f a CPU second)\n", files.size(),
              static_cast<double>(files.size()) / std::max(replay_cpu, 1e-3));
  if (seconds <= 0) return 0;

  if (pool.empty()) {
    // Nothing ran since the empty input's run: the map holds its edges.
    pool.emplace_back();
    schedule.add(0, g_edges);
  }
  if (max_len == 0 && &pivora_fuzz_max_len != nullptr) max_len = pivora_fuzz_max_len;
  if (max_len == 0) {
    max_len = 4096;
    for (const Bytes& b : pool) max_len = std::max(max_len, b.size());
  }
  const fs::path out_dir = inputs.empty() ? fs::path(".") : fs::path(inputs.front());
  std::mt19937_64 rng(seed);
  const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t runs = 0, added = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::size_t base = schedule.pick(rng);
    Bytes b = mutate(pool, base, max_len, rng);
    run_one(b);
    ++runs;
    if (sample_every != 0 && runs % sample_every == 0) {
      write_file(sample_dir / ("run-" + std::to_string(seed) + "-" + std::to_string(runs)), b);
    }
    if (absorb()) {
      schedule.add(b.size(), g_edges);
      run_again(b);
      pool.push_back(b);
      ++added;
      if (fs::is_directory(out_dir))
        write_file(out_dir / ("found-" + std::to_string(seed) + "-" + std::to_string(added)), b);
    }
  }
  // Edges reached, and the hit-count buckets they reached: the two can move apart (long inputs
  // reach more buckets of the same edges), so both are shown.
  const std::size_t edges = static_cast<std::size_t>(
      std::count_if(seen.begin(), seen.end(), [](std::uint8_t bits) { return bits != 0; }));
  const std::size_t buckets =
      std::accumulate(seen.begin(), seen.end(), std::size_t{0},
                      [](std::size_t n, std::uint8_t bits) { return n + std::popcount(bits); });
  // The rate per second of CPU too: on a shared machine it says more about the target.
  const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  std::printf(
      "fuzzed %zu runs in %.0f s (%.0f a second, %.0f a CPU second), %zu inputs kept, "
      "%zu edges in %zu hit-count buckets, no failure\n",
      runs, seconds, static_cast<double>(runs) / seconds,
      static_cast<double>(runs) / std::max(cpu, 1e-3), pool.size(), edges, buckets);
  return 0;
}
