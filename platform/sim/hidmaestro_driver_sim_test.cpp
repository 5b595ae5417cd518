// The stand-in HIDMaestro driver over channels a test makes as the output helper does: it serves
// them once the driver is installed, takes each report, and a keyboard's and a mouse's reports
// reach the stand-in desktop.
#include "platform/sim/hidmaestro_driver_sim.h"

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pivora/platform/registry.h"
#include "pivora/platform/shared_objects.h"
#include "platform/sim/keyboard_mouse_sim.h"
#include "platform/sim/registry_sim.h"
#include "platform/testing/elevated.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform::sim {
namespace {

// One device's channels, made as the helper makes them.
struct Channels {
  std::unique_ptr<SharedMapping> input, ack;
  std::unique_ptr<SharedEvent> ack_event;
  std::uint32_t sequence = 0;

  std::uint32_t word(SharedMapping& m, std::size_t at) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m.bytes().data() + at))
        .load();
  }
  // Publishes a report and waits until the driver has taken it.
  bool publish(std::vector<std::uint8_t> report) {
    auto bytes = input->bytes();
    std::atomic_ref<std::uint32_t> seq(*reinterpret_cast<std::uint32_t*>(bytes.data()));
    seq.store(++sequence);
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(bytes.data() + 4))
        .store(static_cast<std::uint32_t>(report.size()));
    std::copy(report.begin(), report.end(), bytes.begin() + 8);
    seq.store(++sequence);
    return testing::eventually([&] { return word(*ack, 0) == sequence; });
  }
};

Channels make_channels(SharedObjects& objects, std::uint32_t index) {
  Channels c;
  c.input = *objects.create_mapping("Global\\HIDMaestroInput" + std::to_string(index), 362);
  c.ack = *objects.create_mapping("Global\\HIDMaestroInputAck" + std::to_string(index), 688);
  c.ack_event = *objects.create_event("Global\\HIDMaestroInputAckEvent" + std::to_string(index));
  return c;
}

TEST(HidMaestroDriverSim, ServesAnInstalledDriversDevicesAndDeliversKeysAndMouse) {
  testing::ScratchDir dir("hidmaestro_driver_sim");
  testing::Elevated elevated;
  auto objects = open_shared_objects(dir.context());
  auto registry = make_registry(dir.path());
  // The keyboard at index 0 and the mouse at 1, told by their report descriptors.
  const std::pair<std::uint32_t, std::uint8_t> kinds[] = {{0, 0x06}, {1, 0x02}};
  for (const auto& [index, usage] : kinds) {
    ASSERT_EQ(registry->set_value("SOFTWARE\\HIDMaestro\\Controller" + std::to_string(index),
                                  "ReportDescriptor",
                                  {RegType::Binary, {0x05, 0x01, 0x09, usage, 0xA1, 0x01}}),
              0u);
  }
  auto keyboard = make_channels(*objects, 0);
  auto mouse = make_channels(*objects, 1);
  std::ofstream(dir.path() / "platform-sim" / "driver-store.json")
      << nlohmann::json{{"oem0.inf", "hidmaestro.inf_amd64_0123"}}.dump();
  start_hidmaestro_driver_sim(dir.path());

  // Served with the version handshake and the release protection.
  EXPECT_TRUE(testing::eventually([&] { return keyboard.word(*keyboard.ack, 4) == 0x344u; }));
  // Left shift and A, then A alone, then nothing.
  std::vector<std::uint8_t> report(18, 0);
  report[0] = 0x02;
  report[2] = 0x04;
  ASSERT_TRUE(keyboard.publish(report));
  const SimHeldKey shift{0xA0, 0x2A, false};
  const SimHeldKey a{0x41, 0x1E, false};
  EXPECT_TRUE(testing::eventually([&] { return sim_held_input(dir.path()).keys.size() == 2; }));
  EXPECT_EQ(sim_held_input(dir.path()).keys, (std::vector<SimHeldKey>{shift, a}));
  report[0] = 0;
  ASSERT_TRUE(keyboard.publish(report));
  EXPECT_EQ(sim_held_input(dir.path()).keys, (std::vector<SimHeldKey>{a}));
  ASSERT_TRUE(keyboard.publish(std::vector<std::uint8_t>(18, 0)));
  EXPECT_TRUE(sim_held_input(dir.path()).keys.empty());

  // A move with the left button down, then the button up.
  ASSERT_TRUE(mouse.publish({0x01, 0x05, 0x00, 0xFD, 0xFF, 0, 0}));
  EXPECT_EQ(sim_held_input(dir.path()).buttons, std::vector<std::string>{"left"});
  ASSERT_TRUE(mouse.publish({0x00, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(sim_held_input(dir.path()).buttons.empty());
  const auto log = sim_input_log(dir.path());
  ASSERT_FALSE(log.empty());
  bool moved = false;
  for (const auto& line : log) {
    const auto record = nlohmann::json::parse(line);
    moved = moved || (record["type"] == "mouse" && record["dx"] == 5 && record["dy"] == -3);
  }
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace pivora::platform::sim
