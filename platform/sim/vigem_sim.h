// The stand-in for ViGEmBus: the bus's interfaces, its plugged targets, the feedback the host
// sends and the faults tests inject, all in platform-sim/vigem.json (format in README.md beside
// this file). Requests complete at once, except the notification requests, which wait for a
// notification that a test queues, for the target's unplugging or for a cancel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace pivora::platform::sim {

std::filesystem::path vigem_state_path(const std::filesystem::path& data_dir);

// Writes a state with one working bus interface (other keys of an existing state are kept).
void install_vigem_bus(const std::filesystem::path& data_dir);

// Queues feedback from the host to the target with `serial`: the motor values, the Xbox 360 LED
// number and the DualShock 4 light bar colour.
struct VigemNotification {
  std::uint8_t large = 0, small = 0, led = 0;
  std::uint8_t red = 0, green = 0, blue = 0;
};
void post_vigem_notification(const std::filesystem::path& data_dir, std::uint32_t serial,
                             const VigemNotification& notification);

// The plugged target with `serial` as the state keeps it ("serial", "type", "vendor_id",
// "product_id", "user_index", "last_report" in hexadecimal), if any.
std::optional<nlohmann::json> vigem_target(const std::filesystem::path& data_dir,
                                           std::uint32_t serial);

// The device instance id of the HID game interface the stand-in adds for a plugged target.
std::string vigem_hid_instance_id(std::uint16_t vendor_id, std::uint16_t product_id,
                                  std::uint32_t serial);

}  // namespace pivora::platform::sim
