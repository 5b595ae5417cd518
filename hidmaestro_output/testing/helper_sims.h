// The Windows stand-ins a test of the output helper's devices runs on, in a scratch data
// directory: registry, device tree, pipes, named objects, the owner record of this process, the
// driver store with both packages published, and the driver played by a thread. The clock moves
// when slept through; each sleep also lets a little real time pass, so the driver's thread runs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "hidmaestro_output/helper_devices.h"
#include "hidmaestro_output/testing/sim_driver.h"
#include "platform/testing/elevated.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/hidmaestro/registry.h"

namespace pivora::hidmaestro_output::testing {

namespace hm = tavix::hidmaestro;
using namespace std::chrono_literals;

class SleepClock final : public platform::MonotonicClock {
 public:
  platform::MonoInstant now() override { return t_.load(); }
  void sleep(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(real_step);
    t_.store(t_.load() + d);
  }
  // The real time each sleep takes.
  std::chrono::microseconds real_step{1000};

 private:
  std::atomic<platform::MonoInstant> t_{platform::MonoInstant{}};
};

class HelperSims : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto inf = dir_.path() / "platform-sim" / "windows" / "INF";
    std::filesystem::create_directories(inf);
    std::ofstream(inf / "oem3.inf") << "[Version]\nDriverVer=01/01/2025,1.0\n"
                                       "[Devices]\nroot\\HIDMaestro\n";
    std::ofstream(inf / "oem4.inf") << "HIDMaestro XUSB companion: HMXInput.dll\n"
                                       "root\\HIDMaestroXUSB\n";
    ASSERT_TRUE(owners_.register_owner());
  }

  std::vector<std::string> identity_keys() {
    return hm::list_subkeys(*registry_, hm::kIdentityKey).value_or(std::vector<std::string>{});
  }
  bool node_present(std::string_view id) {
    return devices_->locate(id, platform::LocateMode::Normal).has_value();
  }
  void faults(const std::string& json) {
    std::ofstream(dir_.path() / "platform-sim" / "faults.json") << json;
  }

  platform::testing::ScratchDir dir_{"helper_sims"};
  platform::testing::Elevated elevated_;
  std::unique_ptr<platform::Registry> registry_ = platform::open_registry(dir_.context());
  std::unique_ptr<platform::DeviceSetup> devices_ = platform::open_device_setup(dir_.context());
  std::unique_ptr<platform::Processes> processes_ = platform::open_processes(dir_.context());
  std::unique_ptr<platform::NamedPipes> pipes_ = platform::open_named_pipes(dir_.context());
  std::unique_ptr<platform::SharedObjects> objects_ = platform::open_shared_objects(dir_.context());
  SleepClock clock_;
  hm::Machine machine_{*registry_, *devices_, *processes_, clock_,
                       [this](std::chrono::milliseconds d) { clock_.sleep(d); }};
  hm::Owners owners_{*registry_, *pipes_, {4242, 0x01DA000000000000ull, "tessel"}, [] {
                       return std::int64_t{1700000000};
                     }};
  hm::DriverStore store_{dir_.path() / "platform-sim" / "windows"};
  std::vector<std::string> xinput_checks_;
  DeviceServices services_{machine_,
                           *pipes_,
                           *objects_,
                           owners_,
                           store_,
                           [this](std::string_view id) -> std::expected<void, codec::Error> {
                             xinput_checks_.emplace_back(id);
                             return {};
                           }};
  SimDriver driver_{*objects_};
};

}  // namespace pivora::hidmaestro_output::testing
