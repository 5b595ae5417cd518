// The client of HidHide's control device: reads the driver's state (active and inverse flags,
// hidden devices, allowed applications) and sets the active flag and both lists.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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

// A failed read: its text, and the Windows error code when the system refused the call (an
// answer that does not read has none), so that a caller can tell a denied or shared device from
// a damaged answer.
struct ReadError {
  std::string text;
  std::optional<std::uint32_t> code;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Readers: the failure on error, nothing logged.
std::expected<HidHideState, ReadError> read_hidhide_state(pivora::platform::DeviceHandle& device);
std::expected<bool, ReadError> read_hidhide_flag(pivora::platform::DeviceHandle& device,
                                                 std::uint32_t code);
std::expected<std::vector<std::string>, ReadError> read_hidhide_list(
    pivora::platform::DeviceHandle& device, std::uint32_t code);

// A list as HidHide takes it: UTF-16LE strings, each closed by a NUL unit, and one more NUL.
std::vector<std::uint8_t> encode_hidhide_list(std::span<const std::string> list);
bool hidhide_set_list(pivora::platform::DeviceHandle& device, std::uint32_t code,
                      std::span<const std::string> list);

}  // namespace tavix::hidhide
