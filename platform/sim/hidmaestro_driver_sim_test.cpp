// The stand-in HIDMaestro driver over channels a test makes as the output helper does: it serves
// them once the driver is installed, takes each report, and a keyboard's and a mouse's reports
// reach the stand-in desktop.
#include "platform/sim/hidmaestro_driver_sim.h"

#include <atomic>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/shared_objects.h"
#include "platform/sim/keyboard_mouse_sim.h"
#include "platform/sim/registry_sim.h"
#include "platform/sim/sim_state.h"
#include "platform/testing/elevated.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform::sim {
namespace {

// One device's channels, made as the helper makes them: the version block with the device's
// identity before the input event, which comes last.
struct Channels {
  std::unique_ptr<SharedMapping> input, ack, version;
  std::unique_ptr<SharedEvent> ack_event, input_event;
  std::uint32_t sequence = 0;

  std::uint32_t word(SharedMapping& m, std::size_t at) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m.bytes().data() + at))
        .load();
  }
  // Publishes a report and wakes the driver.
  void post(const std::vector<std::uint8_t>& report) {
    auto bytes = input->bytes();
    std::atomic_ref<std::uint32_t> seq(*reinterpret_cast<std::uint32_t*>(bytes.data()));
    seq.store(++sequence);
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(bytes.data() + 4))
        .store(static_cast<std::uint32_t>(report.size()));
    std::copy(report.begin(), report.end(), bytes.begin() + 8);
    seq.store(++sequence);
    input_event->set();
  }
  bool acknowledged() { return word(*ack, 0) == sequence; }
  // Publishes a report and waits until the driver has taken it.
  bool publish(const std::vector<std::uint8_t>& report) {
    post(report);
    return testing::eventually([&] { return acknowledged(); });
  }
};

Channels make_channels(SharedObjects& objects, std::uint32_t index, std::uint64_t identity) {
  const std::string n = std::to_string(index);
  Channels c;
  c.input = *objects.create_mapping("Global\\HIDMaestroInput" + n, 362);
  c.ack = *objects.create_mapping("Global\\HIDMaestroInputAck" + n, 688);
  c.ack_event = *objects.create_event("Global\\HIDMaestroInputAckEvent" + n);
  c.version = *objects.create_mapping("Global\\HIDMaestroVersion" + n, 64);
  std::memcpy(c.version->bytes().data() + 48, &identity, sizeof identity);
  c.input_event = *objects.create_event("Global\\HIDMaestroInputEvent" + n);
  return c;
}

// A data directory with HIDMaestro's driver installed and the report descriptors of a keyboard
// at index 0 and a mouse at index 1.
class DriverMachine {
 public:
  DriverMachine()
      : dir_("hidmaestro_driver_sim"),
        objects_(open_shared_objects(dir_.context())),
        registry_(make_registry(dir_.path())) {
    const std::pair<std::uint32_t, std::uint8_t> kinds[] = {{0, 0x06}, {1, 0x02}};
    for (const auto& [index, usage] : kinds) {
      EXPECT_EQ(registry_->set_value("SOFTWARE\\HIDMaestro\\Controller" + std::to_string(index),
                                     "ReportDescriptor",
                                     {RegType::Binary, {0x05, 0x01, 0x09, usage, 0xA1, 0x01}}),
                0u);
    }
    std::ofstream(dir_.path() / "platform-sim" / "driver-store.json")
        << nlohmann::json{{"oem0.inf", "hidmaestro.inf_amd64_0123"}}.dump();
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  SharedObjects& objects() { return *objects_; }
  std::vector<SimHeldKey> held_keys() { return sim_held_input(path()).keys; }

 private:
  testing::ScratchDir dir_;
  testing::Elevated elevated_;
  std::unique_ptr<SharedObjects> objects_;
  std::unique_ptr<Registry> registry_;
};

std::vector<std::uint8_t> keys_report(std::uint8_t modifiers, std::uint8_t usage) {
  std::vector<std::uint8_t> report(18, 0);
  report[0] = modifiers;
  report[2] = usage;
  return report;
}

const SimHeldKey kShift{0xA0, 0x2A, false};
const SimHeldKey kA{0x41, 0x1E, false};

TEST(HidMaestroDriverSim, ServesAnInstalledDriversDevicesAndDeliversKeysAndMouse) {
  DriverMachine machine;
  auto keyboard = make_channels(machine.objects(), 0, 1);
  auto mouse = make_channels(machine.objects(), 1, 2);
  start_hidmaestro_driver_sim(machine.path());

  // Served with the version handshake and the release protection.
  EXPECT_TRUE(testing::eventually([&] { return keyboard.word(*keyboard.ack, 4) == 0x344u; }));
  // Left shift and A, then A alone, then nothing: the desktop gets them after the
  // acknowledgement, in order.
  ASSERT_TRUE(keyboard.publish(keys_report(0x02, 0x04)));
  EXPECT_TRUE(testing::eventually([&] { return machine.held_keys().size() == 2; }));
  EXPECT_EQ(machine.held_keys(), (std::vector<SimHeldKey>{kShift, kA}));
  ASSERT_TRUE(keyboard.publish(keys_report(0, 0x04)));
  EXPECT_TRUE(testing::eventually([&] { return machine.held_keys().size() == 1; }));
  EXPECT_EQ(machine.held_keys(), (std::vector<SimHeldKey>{kA}));
  ASSERT_TRUE(keyboard.publish(std::vector<std::uint8_t>(18, 0)));
  EXPECT_TRUE(testing::eventually([&] { return machine.held_keys().empty(); }));

  // A move with the left button down, then the button up.
  ASSERT_TRUE(mouse.publish({0x01, 0x05, 0x00, 0xFD, 0xFF, 0, 0}));
  EXPECT_TRUE(testing::eventually(
      [&] { return sim_held_input(machine.path()).buttons == std::vector<std::string>{"left"}; }));
  ASSERT_TRUE(mouse.publish({0x00, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(testing::eventually([&] { return sim_held_input(machine.path()).buttons.empty(); }));
  const auto log = sim_input_log(machine.path());
  ASSERT_FALSE(log.empty());
  bool moved = false;
  for (const auto& line : log) {
    const auto record = nlohmann::json::parse(line);
    moved = moved || (record["type"] == "mouse" && record["dx"] == 5 && record["dy"] == -3);
  }
  EXPECT_TRUE(moved);
}

// A mouse button held while the mouse moves is one press and one release on the desktop, as a
// real mouse's is: the reports that move it (and those that only repeat it) press nothing anew.
TEST(HidMaestroDriverSim, AButtonHeldWhileTheMouseMovesIsOnePressAndOneRelease) {
  DriverMachine machine;
  auto mouse = make_channels(machine.objects(), 1, 2);
  start_hidmaestro_driver_sim(machine.path());
  for (const std::uint8_t buttons : {0x02, 0x03}) {
    ASSERT_TRUE(mouse.publish({0x00, 0, 0, 0, 0, 0, 0}));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(mouse.publish({buttons, 0, 0, 0xF9, 0xFF, 0, 0}));  // a move of -7
      ASSERT_TRUE(mouse.publish({buttons, 0, 0, 0, 0, 0, 0}));        // and a report at rest
    }
    ASSERT_TRUE(mouse.publish({0x00, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(mouse.publish({0x00, 0x01, 0, 0, 0, 0, 0}));  // a closing move, after the release
  }
  // Every report is delivered in order: once the second closing move is there, so is the rest.
  std::vector<nlohmann::json> buttons;
  ASSERT_TRUE(testing::eventually([&] {
    buttons.clear();
    int closing = 0;
    for (const auto& line : sim_input_log(machine.path())) {
      auto record = nlohmann::json::parse(line);
      closing += record["dx"] == 1;
      if (record["flags"].get<std::uint32_t>() & ~(kMouseEventMove | kMouseEventMoveNoCoalesce)) {
        buttons.push_back(record["flags"]);
      }
    }
    return closing == 2;
  }));
  const std::vector<nlohmann::json> expected = {kMouseEventRightDown, kMouseEventRightUp,
                                                kMouseEventLeftDown,  kMouseEventRightDown,
                                                kMouseEventLeftUp,    kMouseEventRightUp};
  EXPECT_EQ(nlohmann::json(buttons), nlohmann::json(expected));
}

// The acknowledgement tells that the driver took the report, as the driver's does: it never waits
// for the desktop's state files, which another process may hold locked for a while.
TEST(HidMaestroDriverSim, AcknowledgesAReportWhileTheDesktopsStateIsLocked) {
  DriverMachine machine;
  auto keyboard = make_channels(machine.objects(), 0, 1);
  start_hidmaestro_driver_sim(machine.path());
  ASSERT_TRUE(testing::eventually([&] { return keyboard.word(*keyboard.ack, 4) == 0x344u; }));
  bool taken = false;
  with_state(sim_dir(machine.path()) / "input-held.json", [&](nlohmann::json&) {
    keyboard.post(keys_report(0, 0x04));
    taken = testing::eventually([&] { return keyboard.acknowledged(); });
    return false;
  });
  EXPECT_TRUE(taken);
  // Once the lock is let go the key reaches the desktop.
  EXPECT_TRUE(testing::eventually([&] { return machine.held_keys() == std::vector{kA}; }));
}

// A key stays down on the desktop for as long as the keyboard's last report holds it, however
// many reports of other devices come and go meanwhile, and a device replaced at the same index
// (another identity in its version block) is served as the new device, the old one's keys let go.
TEST(HidMaestroDriverSim, AHeldKeyStaysDownUntilItsDeviceLetsGoOrGoesAway) {
  DriverMachine machine;
  auto keyboard = std::make_unique<Channels>(make_channels(machine.objects(), 0, 1));
  auto mouse = make_channels(machine.objects(), 1, 2);
  start_hidmaestro_driver_sim(machine.path());
  ASSERT_TRUE(keyboard->publish(keys_report(0, 0x04)));
  ASSERT_TRUE(testing::eventually([&] { return machine.held_keys() == std::vector{kA}; }));
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(mouse.publish({0x00, static_cast<std::uint8_t>(i % 2), 0, 0, 0, 0, 0}));
  }
  // Every report is delivered in order: once the last move is there, so is what came before. The
  // key went down once and was never let go meanwhile.
  std::vector<std::string> log;
  ASSERT_TRUE(testing::eventually([&] {
    log = sim_input_log(machine.path());
    return !log.empty() && nlohmann::json::parse(log.back())["dx"] == 1;
  }));
  std::vector<nlohmann::json> keys;
  for (const auto& line : log) {
    if (auto record = nlohmann::json::parse(line); record["type"] == "keyboard") {
      keys.push_back(record);
    }
  }
  ASSERT_EQ(keys.size(), 1u) << nlohmann::json(keys).dump();
  EXPECT_EQ(keys[0]["scan"], 0x1E);
  EXPECT_EQ(machine.held_keys(), std::vector{kA});

  keyboard.reset();
  auto replaced = make_channels(machine.objects(), 0, 3);
  start_hidmaestro_driver_sim(machine.path());  // bound: the driver looks again
  ASSERT_TRUE(replaced.publish(keys_report(0x02, 0)));
  EXPECT_TRUE(testing::eventually([&] { return machine.held_keys() == std::vector{kShift}; }));
  ASSERT_TRUE(replaced.publish(keys_report(0, 0)));
  EXPECT_TRUE(testing::eventually([&] { return machine.held_keys().empty(); }));
}

}  // namespace
}  // namespace pivora::platform::sim
