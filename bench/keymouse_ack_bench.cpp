// Latency of the HIDMaestro keyboard and mouse acknowledgement as the engine meets it: the time a
// `KeyMouseReportWriter` write that waits for its acknowledgement takes, from the publication of
// the report to the driver's answer, measured on the engine's side of the stand-in machine. As in a
// mapping, the devices and the driver live in another process (this program started again as the
// output helper would be: it creates the keyboard's and the mouse's channels and the driver
// serves them), and the writing thread runs at the engine worker's priority. A mouse report goes
// out every millisecond (a gyro turning the mouse), every 25th one a keyboard report in order
// after it, first on an idle machine, then beside one busy loop per core (nice 0, as many as the
// machine has cores). Goal: the loaded p99 well within the 50 ms the engine waits before it
// pauses mapping, and no write over it.
//
//   keymouse_ack_bench [seconds per block, default 10]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hidmaestro_output/keymouse_writer.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/shared_objects.h"
#include "pivora/platform/timers.h"
#include "platform/sim/hidmaestro_driver_sim.h"
#include "tavix/hidmaestro/channels.h"

namespace {

using namespace std::chrono_literals;
namespace hm = tavix::hidmaestro;
namespace out = pivora::hidmaestro_output;
namespace platform = pivora::platform;

constexpr std::uint32_t kKeyboard = 0;
constexpr std::uint32_t kMouse = 1;
constexpr double kLimitUs = 50'000.0;

// The helper's half: the two devices' channels, the report descriptors that tell the driver what
// they are, and the driver, until the engine's half ends.
int run_helper(const std::filesystem::path& dir, std::uint32_t parent) {
  const platform::Context context(dir);
  auto registry = platform::open_registry(context);
  const std::pair<std::uint32_t, std::uint8_t> kinds[] = {{kKeyboard, 0x06}, {kMouse, 0x02}};
  for (const auto& [index, usage] : kinds) {
    registry->set_value("SOFTWARE\\HIDMaestro\\Controller" + std::to_string(index),
                        "ReportDescriptor",
                        {platform::RegType::Binary, {0x05, 0x01, 0x09, usage, 0xA1, 0x01}});
  }
  auto objects = platform::open_shared_objects(context);
  auto keyboard = hm::create_device_channels(*objects, kKeyboard, 1);
  auto mouse = hm::create_device_channels(*objects, kMouse, 2);
  if (!keyboard || !mouse) {
    std::fprintf(stderr, "cannot create the devices' channels\n");
    return 1;
  }
  std::ofstream(dir / "platform-sim" / "driver-store.json")
      << R"({"oem0.inf": "hidmaestro.inf_amd64_0123"})";
  pivora::platform::sim::start_hidmaestro_driver_sim(dir);
  auto engine = platform::open_process(parent);
  std::printf("ready\n");
  std::fflush(stdout);
  while (engine && !(*engine)->has_exited()) std::this_thread::sleep_for(100ms);
  return 0;
}

int spin() {
  volatile std::uint64_t turns = 0;
  for (;;) turns = turns + 1;
}

class ChildWatch final : public out::HelperWatch {
 public:
  explicit ChildWatch(platform::ChildProcess& child) : child_(child) {}
  bool exited() override { return child_.exit_code().has_value(); }

 private:
  platform::ChildProcess& child_;
};

struct Block {
  std::vector<double> us;
  int failures = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

Block measure(out::KeyMouseReportWriter& writer, std::chrono::seconds length) {
  Block block;
  auto timer = platform::create_high_resolution_timer();
  auto deadline = std::chrono::steady_clock::now();
  const auto end = deadline + length;
  out::KeyboardReport keys{};
  for (std::uint64_t n = 0; deadline < end; ++n) {
    deadline += 1ms;
    timer->sleep_until(deadline);
    const std::lock_guard lock(writer.mutex());
    const auto report = out::make_mouse_report(0, static_cast<std::int16_t>(n % 7) - 3, 1);
    auto t0 = std::chrono::steady_clock::now();
    auto written = writer.write(out::KeyMouseDevice::mouse, report, out::WaitMode::acknowledged);
    auto t1 = std::chrono::steady_clock::now();
    block.us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (!written) ++block.failures;
    if (n % 25 == 0) {
      keys[2] = keys[2] == 0 ? 0x04 : 0;  // A, pressed and let go in turn
      t0 = std::chrono::steady_clock::now();
      written = writer.write(out::KeyMouseDevice::keyboard, keys, out::WaitMode::ordered);
      t1 = std::chrono::steady_clock::now();
      block.us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      if (!written) ++block.failures;
    }
  }
  return block;
}

void print(const char* name, const Block& b) {
  const double max = b.us.empty() ? 0.0 : *std::max_element(b.us.begin(), b.us.end());
  const auto over = [&](double us) {
    return std::count_if(b.us.begin(), b.us.end(), [&](double v) { return v > us; });
  };
  std::printf(
      "%-28s %8zu writes  p50 %8.1f us  p99 %8.1f us  max %9.1f us  >5 ms %4ld  "
      ">50 ms %4ld  unacknowledged %d\n",
      name, b.us.size(), percentile(b.us, 0.5), percentile(b.us, 0.99), max, over(5000.0),
      over(kLimitUs), b.failures);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--helper") {
    return run_helper(std::filesystem::path(args[1]), std::stoul(std::string(args[2])));
  }
  if (args.size() == 1 && args[0] == "--spin") return spin();
  const auto seconds = std::chrono::seconds(args.empty() ? 10 : std::stoi(std::string(args[0])));

  const auto self = platform::current_executable();
  if (!self) return 1;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("pivora_keymouse_ack_bench_" + std::to_string(platform::current_process_id()));
  std::filesystem::create_directories(dir / "platform-sim");
  int rc = 0;
  {
    platform::SpawnOptions elevated;
    elevated.environment = {{"PIVORA_SIM_ELEVATED", "1"}};
    elevated.inherit_errors = true;
    auto helper = platform::spawn_piped(
        *self, {"--helper", dir.string(), std::to_string(platform::current_process_id())},
        elevated);
    if (!helper ||
        (*helper)->read_line(platform::ChildProcess::Stream::output, 30s).text != "ready") {
      std::fprintf(stderr, "the helper did not start\n");
      return 1;
    }
    const platform::Context context(dir);
    auto objects = platform::open_shared_objects(context);
    auto keyboard_in = hm::open_input_channel(*objects, kKeyboard);
    auto keyboard_ack = hm::open_input_ack_channel(*objects, kKeyboard);
    auto mouse_in = hm::open_input_channel(*objects, kMouse);
    auto mouse_ack = hm::open_input_ack_channel(*objects, kMouse);
    if (!keyboard_in || !keyboard_ack || !mouse_in || !mouse_ack) return 1;
    out::KeyMouseReportWriter writer(
        std::make_unique<out::ChannelReportPort>(std::move(*keyboard_in), std::move(*keyboard_ack)),
        std::make_unique<out::ChannelReportPort>(std::move(*mouse_in), std::move(*mouse_ack)),
        std::make_unique<ChildWatch>(**helper));
    // The engine's keyboard and mouse worker runs at this priority.
    platform::boost_thread_priority();
    // Until the driver serves both devices.
    while (!writer.write(out::KeyMouseDevice::mouse, out::make_mouse_report(0, 0, 0),
                         out::WaitMode::acknowledged)) {
    }

    std::printf("keyboard and mouse acknowledgements, %lld s per block, %u cores\n",
                static_cast<long long>(seconds.count()), std::thread::hardware_concurrency());
    const Block rest = measure(writer, seconds);
    print("at rest", rest);
    std::vector<std::unique_ptr<platform::ChildProcess>> loops;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      if (auto loop = platform::spawn_piped(*self, {"--spin"})) loops.push_back(std::move(*loop));
    }
    std::this_thread::sleep_for(1s);
    const Block loaded = measure(writer, seconds);
    loops.clear();
    print(("beside " + std::to_string(std::thread::hardware_concurrency()) + " busy loops").c_str(),
          loaded);
    const double max =
        loaded.us.empty() ? 0.0 : *std::max_element(loaded.us.begin(), loaded.us.end());
    if (loaded.failures != 0 || rest.failures != 0 || max > kLimitUs) rc = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
