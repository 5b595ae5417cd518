#include "platform/sim/vigem_sim.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "pivora/platform/device_nodes.h"
#include "pivora/platform/vigem.h"
#include "platform/sim/sim_state.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"
#include "platform/testing/windows_error.h"

namespace pivora::platform {
namespace {

using testing::error_of;

std::array<std::uint8_t, 16> plug_request(std::uint32_t serial) {
  return {16,   0,    0,    0,   static_cast<std::uint8_t>(serial), 0, 0, 0, 0, 0, 0, 0,
          0x5E, 0x04, 0x8E, 0x02};
}
std::array<std::uint8_t, 8> serial_request(std::uint32_t serial) {
  return {8, 0, 0, 0, static_cast<std::uint8_t>(serial), 0, 0, 0};
}

TEST(SimVigem, PlugReportAndUnplugKeepTheBusAndTheDeviceTreeInStep) {
  testing::ScratchDir dir("vigem_sim");
  sim::install_vigem_bus(dir.path());
  auto driver = open_vigem_driver(dir.context());
  auto interfaces = driver->interfaces();
  ASSERT_TRUE(interfaces && interfaces->size() == 1 && interfaces->front());
  auto bus = driver->open(*interfaces->front());
  ASSERT_TRUE(bus);
  ASSERT_TRUE((*bus)->request(kVigemPlugIn, plug_request(1), {}));
  EXPECT_EQ(error_of((*bus)->request(kVigemPlugIn, plug_request(1), {})), 183u)
      << "a serial in use is refused";

  std::array<std::uint8_t, 20> report{20, 0, 0, 0, 1, 0, 0, 0, 0x01, 0x10};
  ASSERT_TRUE((*bus)->request(kVigemXusbReport, report, {}));
  EXPECT_EQ(sim::vigem_target(dir.path(), 1)->value("last_report", ""), "011000000000000000000000");
  std::array<std::uint8_t, 12> index{12, 0, 0, 0, 1};
  ASSERT_EQ((*bus)->request(kVigemXusbUserIndex, index, index).value_or(0), 12u);
  EXPECT_EQ(index[8], 0);

  auto nodes = open_device_nodes(dir.context());
  const std::string hid = sim::vigem_hid_instance_id(0x045E, 0x028E, 1);
  EXPECT_TRUE(nodes->locate(hid));
  ASSERT_TRUE((*bus)->request(kVigemUnplug, serial_request(1), {}));
  EXPECT_FALSE(nodes->locate(hid));
  EXPECT_FALSE(sim::vigem_target(dir.path(), 1));
  EXPECT_EQ(error_of((*bus)->request(kVigemXusbReport, report, {})), kErrorDevNotExist);
}

TEST(SimVigem, NotificationsWaitForTheHostAndEndWithTheTarget) {
  testing::ScratchDir dir("vigem_sim");
  sim::install_vigem_bus(dir.path());
  auto driver = open_vigem_driver(dir.context());
  auto bus = std::move(*driver->open(*driver->interfaces()->front()));
  ASSERT_TRUE(bus->request(kVigemPlugIn, plug_request(2), {}));
  auto listener = std::move(*bus->duplicate());

  std::array<std::uint8_t, 16> buffer{16, 0, 0, 0, 2};
  std::thread host([&] {
    sim::post_vigem_notification(dir.path(), 2, {.large = 9, .small = 7, .red = 1, .blue = 3});
  });
  ASSERT_EQ(listener->request(kVigemDs4Notification, buffer, buffer).value_or(0), 16u);
  host.join();
  EXPECT_EQ(buffer[8], 7);
  EXPECT_EQ(buffer[9], 9);
  EXPECT_EQ(buffer[10], 1);
  EXPECT_EQ(buffer[12], 3);

  listener->cancel();
  EXPECT_EQ(error_of(listener->request(kVigemDs4Notification, buffer, buffer)),
            kErrorOperationAborted);
  std::thread unplug([&] { (void)bus->request(kVigemUnplug, serial_request(2), {}); });
  EXPECT_EQ(error_of(listener->request(kVigemDs4Notification, buffer, buffer)),
            kErrorOperationAborted);
  unplug.join();
}

TEST(SimVigem, DelayedEnumerationAddsTheInterfaceLater) {
  testing::ScratchDir dir("vigem_sim");
  sim::install_vigem_bus(dir.path());
  sim::with_state(sim::vigem_state_path(dir.path()), [](nlohmann::json& doc) {
    doc["enumeration_delay_ms"] = 30;
    return true;
  });
  auto driver = open_vigem_driver(dir.context());
  auto bus = std::move(*driver->open(*driver->interfaces()->front()));
  ASSERT_TRUE(bus->request(kVigemPlugIn, plug_request(3), {}));
  auto nodes = open_device_nodes(dir.context());
  const std::string hid = sim::vigem_hid_instance_id(0x045E, 0x028E, 3);
  EXPECT_FALSE(nodes->locate(hid));
  EXPECT_TRUE(testing::eventually([&] { return nodes->locate(hid).has_value(); }));
}

}  // namespace
}  // namespace pivora::platform
