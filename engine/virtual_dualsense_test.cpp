#include "engine/virtual_dualsense.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "platform/testing/eventually.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/usbip/server.h"
#include "tavix/usbip/vhci.h"

namespace pivora::engine {
namespace {

namespace tv = tavix::virtual_devices;
using namespace std::chrono_literals;

// The stand-in host controller, a fake clock moved by the pauses, and an environment of its own.
struct Rig {
  Rig() {
    std::filesystem::create_directories(dir.path() / "platform-sim");
    nodes = platform::open_device_nodes(dir.context());
    io = platform::open_device_io(dir.context());
    services.host = {nodes, io};
    services.clock = &clock;
    services.sleep = [this](std::chrono::nanoseconds d) { clock.t += d; };
    services.environment = [this](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    services.game_interfaces = [this] { return entries; };
  }
  // The process's USB/IP server outlives the devices a test made (they are dropped before the
  // rig): wait until the host controller's connections are gone, so no serving thread still
  // reads while the test program exits.
  ~Rig() {
    auto server = tavix::usbip::UsbIpServer::start();
    if (!server) return;
    (void)platform::testing::eventually([&] { return (*server)->connection_count() == 0; });
    EXPECT_EQ((*server)->connection_count(), 0u);
  }
  void install() {
    std::ofstream(dir.path() / "platform-sim" / "device-nodes.json")
        << R"({"interfaces": [{"path": "\\\\?\\ROOT#USB#0000#{b4030c06-dc5f-4fcc-87eb-e5515a0935c0}", )"
        << R"("class": "{B4030C06-DC5F-4FCC-87EB-E5515A0935C0}", "present": true}]})";
  }

  platform::testing::ScratchDir dir{"virtual_dualsense"};
  std::shared_ptr<platform::DeviceNodes> nodes;
  std::shared_ptr<platform::DeviceIo> io;
  platform::testing::FakeClock clock;
  std::map<std::string, std::string> env;
  std::vector<GameInterfaceEntry> entries;
  VirtualDualSenseServices services;
};

TEST(VirtualDualSense, Availability) {
  Rig rig;
  rig.install();
  struct Case {
    std::map<std::string, std::string> env;
    bool available;
  };
  const Case cases[] = {
      {{}, true},
      {{{"PIVORA_DISABLE_PHYSICAL", ""}}, false},
      {{{"PIVORA_DISABLE_PHYSICAL", "0"}}, false},
      {{{"SDL_JOYSTICK_HIDAPI", "0"}}, false},
      {{{"SDL_JOYSTICK_HIDAPI", "00"}}, true},
      {{{"SDL_JOYSTICK_HIDAPI", "1"}}, true},
      {{{"SDL_JOYSTICK_HIDAPI", ""}}, true},
  };
  for (const Case& c : cases) {
    rig.env = c.env;
    const auto r = check_virtual_dualsense_available(rig.services);
    EXPECT_EQ(r.has_value(), c.available) << (c.env.empty() ? "" : c.env.begin()->first);
    if (!r) {
      EXPECT_EQ(r.error(), kNativeOutputDisabled);
    }
  }
  Rig bare;
  EXPECT_EQ(check_virtual_dualsense_available(bare.services).error(), tv::kVhciMissing);
}

TEST(VirtualDualSense, WaitsForItsInterfaces) {
  Rig rig;
  rig.install();
  const std::string serial = tv::composite_serial(kVirtualDualSenseId);
  // Another device's interface and one whose parent ends in the serial (other letter case).
  rig.entries = {{"HID\\VID_1234&PID_0001\\7&1&0000", {"USB\\VID_1234&PID_0001\\SOMETHING"}}};
  int looks = 0;
  rig.services.game_interfaces = [&] {
    ++looks;
    auto out = rig.entries;
    if (looks >= 3) {
      std::string lower = serial;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.push_back(
          {"HID\\VID_054C&PID_0CE6&MI_03\\8&2&0000", {"USB\\VID_054C&PID_0CE6\\" + lower}});
    }
    return out;
  };
  const platform::MonoInstant start = rig.clock.t;
  auto made = create_virtual_dualsense({}, rig.services);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(rig.clock.t - start, 40ms);
  EXPECT_EQ(made->interfaces, std::vector<std::string>{"HID\\VID_054C&PID_0CE6&MI_03\\8&2&0000"});
  EXPECT_TRUE(made->device->is_usb_connected());
}

TEST(VirtualDualSense, TimesOutAfterEightSecondsAndDetaches) {
  Rig rig;
  rig.install();
  const platform::MonoInstant start = rig.clock.t;
  auto made = create_virtual_dualsense({}, rig.services);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kVirtualDualSenseTimeout);
  EXPECT_GE(rig.clock.t - start, 8s);
  EXPECT_LE(rig.clock.t - start, 8s + 20ms);
  EXPECT_EQ(tavix::usbip::vhci_detach(*rig.nodes, *rig.io, 1).error().render(),
            "usbip-win2 detach failed: 0x00000490")
      << "the composite was detached";
}

TEST(VirtualDualSense, ALostConnectionIsRefused) {
  Rig rig;
  rig.install();
  rig.services.sleep = {};  // the server must see the connection end
  const std::string serial = tv::composite_serial(kVirtualDualSenseId);
  int looks = 0;
  rig.services.game_interfaces = [&]() -> std::vector<GameInterfaceEntry> {
    if (++looks == 1) (void)tavix::usbip::vhci_detach(*rig.nodes, *rig.io, 1);
    if (looks < 10) return {};
    return {{"USB\\VID_054C&PID_0CE6\\" + serial, {}}};
  };
  auto made = create_virtual_dualsense({}, rig.services);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kVirtualDualSenseConnectionLost);
}

std::vector<std::uint8_t> loud_frames(std::size_t frames) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::int16_t v = (i % 2 == 0) ? 30000 : -30000;
    for (int ch = 0; ch < 4; ++ch) {
      out.push_back(static_cast<std::uint8_t>(v & 0xFF));
      out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
  }
  return out;
}

TEST(DualSenseAudioRelay, FreshAudioOnlyWhileWanted) {
  platform::testing::FakeClock clock;
  auto relay = std::make_shared<DualSenseAudioRelay>(&clock);
  std::size_t inner_packets = 0;
  auto sink =
      make_dualsense_audio_sink(relay, [&](std::span<const std::uint8_t>) { ++inner_packets; });
  const auto loud = loud_frames(48);

  sink(loud);  // not wanted yet: not fed
  EXPECT_EQ(inner_packets, 1u) << "the inner consumer gets every packet";
  EXPECT_EQ(take_fresh_dualsense_feedback(*relay, true), std::make_pair(0.0f, 0.0f));

  sink(std::vector<std::uint8_t>(12, 0x7F));  // not whole frames: ignored
  EXPECT_EQ(take_fresh_dualsense_feedback(*relay, true), std::make_pair(0.0f, 0.0f));
  sink(loud_frames(2));  // 16 bytes: fed
  auto levels = take_fresh_dualsense_feedback(*relay, true);
  EXPECT_GT(levels.first, 0.0f);
  EXPECT_GT(levels.second, 0.0f);

  // Fresh up to 49,999,999 ns after the last packet; a read after that clears the state.
  sink(loud);
  clock.t += 49'999'999ns;
  EXPECT_GT(take_fresh_dualsense_feedback(*relay, true).first, 0.0f);
  clock.t += 1ns;
  EXPECT_EQ(take_fresh_dualsense_feedback(*relay, true), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(take_fresh_dualsense_feedback(*relay, true), std::make_pair(0.0f, 0.0f));

  // A packet 60 ms after the previous one starts from a fresh state; an empty packet resets.
  sink(loud);
  clock.t += 60ms;
  sink(loud_frames(1));
  const float after_gap = take_fresh_dualsense_feedback(*relay, true).first;
  sink(loud);
  const float continued = take_fresh_dualsense_feedback(*relay, true).first;
  EXPECT_LT(after_gap, continued);
  sink({});
  EXPECT_EQ(take_fresh_dualsense_feedback(*relay, true), std::make_pair(0.0f, 0.0f));

  // Not wanted: reads give nothing and packets are dropped.
  sink(loud);
  EXPECT_EQ(take_fresh_dualsense_feedback(*relay, false), std::make_pair(0.0f, 0.0f));
  sink(loud);
  EXPECT_EQ(take_fresh_dualsense_feedback(*relay, true), std::make_pair(0.0f, 0.0f));
}

}  // namespace
}  // namespace pivora::engine
