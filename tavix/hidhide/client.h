// The client of HidHide's control device: reads the driver's state (active and inverse flags,
// hidden devices, allowed applications) and sets the active flag and both lists.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pivora/platform/device_io.h"

namespace tavix::hidhide {

inline constexpr std::uint32_t kHidHideGetWhitelist = 0x80016000;
inline constexpr std::uint32_t kHidHideSetWhitelist = 0x80016004;
inline constexpr std::uint32_t kHidHideGetBlacklist = 0x80016008;
inline constexpr std::uint32_t kHidHideSetBlacklist = 0x8001600C;
inline constexpr std::uint32_t kHidHideGetActive = 0x80016010;
inline constexpr std::uint32_t kHidHideSetActive = 0x80016014;
inline constexpr std::uint32_t kHidHideGetInverse = 0x80016018;

// A list answer larger than this is refused before any buffer is allocated.
inline constexpr std::uint32_t kHidHideMaxListBytes = 0x100000;

struct HidHideState {
  std::vector<std::string> hidden_devices;
  std::vector<std::string> allowed_applications;
  bool active = false;
  bool inverse = false;
  friend bool operator==(const HidHideState&, const HidHideState&) = default;
};

// Opens "\\.\HidHide" for reading and writing, else for reading only. Error: the Windows error
// code, also written to standard error.
std::expected<std::unique_ptr<pivora::platform::DeviceHandle>, std::uint32_t> open_hidhide(
    pivora::platform::DeviceIo& io);

// Writers: false on failure, with a line on standard error.
bool set_hidhide_active(pivora::platform::DeviceHandle& device, bool active);
bool set_hidhide_blacklist(pivora::platform::DeviceHandle& device,
                           std::span<const std::string> devices);
bool set_hidhide_whitelist(pivora::platform::DeviceHandle& device,
                           std::span<const std::string> applications);

// Readers: the error text on failure, nothing logged.
std::expected<HidHideState, std::string> read_hidhide_state(pivora::platform::DeviceHandle& device);
std::expected<bool, std::string> read_hidhide_flag(pivora::platform::DeviceHandle& device,
                                                   std::uint32_t code);
std::expected<std::vector<std::string>, std::string> read_hidhide_list(
    pivora::platform::DeviceHandle& device, std::uint32_t code);

// A list as HidHide takes it: UTF-16LE strings, each closed by a NUL unit, and one more NUL.
std::vector<std::uint8_t> encode_hidhide_list(std::span<const std::string> list);
bool hidhide_set_list(pivora::platform::DeviceHandle& device, std::uint32_t code,
                      std::span<const std::string> list);

}  // namespace tavix::hidhide
