// The ViGEmBus client, spoken directly over the bus's device I/O requests: opening the bus with
// its version check, and one target's plug-in, readiness, unplugging, Xbox 360 reports and
// XInput player slot. Requests wait for completion without a time limit.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "codec/error_chain.h"
#include "pivora/platform/vigem.h"

namespace tavix::virtual_devices {

struct VigemError {
  enum class Kind : std::uint8_t {
    WinError,
    BusNotFound,
    BusAccessFailed,
    BusVersionMismatch,
    NoFreeSlot,
    AlreadyConnected,
    NotPluggedIn,
    TargetNotReady,
    UserIndexOutOfRange,
    OperationAborted,
  };
  Kind kind = Kind::WinError;
  std::uint32_t code = 0;  // WinError and BusAccessFailed

  // "win error: 5", "bus not found", ...
  std::string display() const;
  // The variant's name, with the code in parentheses for the two that carry one.
  std::string debug() const;
  friend bool operator==(const VigemError&, const VigemError&) = default;
};

// The first present bus interface that opens and passes the version check; otherwise the error
// of the last interface tried (BusNotFound when there is none). Leaves no handle open on failure.
std::expected<std::unique_ptr<pivora::platform::VigemBus>, VigemError> open_vigem_bus(
    pivora::platform::VigemDriver& driver);

// "ViGEmBus unavailable", caused by the client's error.
pivora::codec::Error vigem_unavailable_error(const VigemError& error);

inline constexpr std::uint16_t kXbox360VendorId = 0x045E;
inline constexpr std::uint16_t kXbox360ProductId = 0x028E;
inline constexpr std::uint16_t kDs4VendorId = 0x054C;
inline constexpr std::uint16_t kDs4ProductId = 0x05C4;

// One target on an opened bus; serial 0 means not plugged in.
class VigemTarget {
 public:
  explicit VigemTarget(std::unique_ptr<pivora::platform::VigemBus> bus) : bus_(std::move(bus)) {}

  // Tries serials 1 to `last_serial` until the bus accepts one.
  std::expected<void, VigemError> plug_in(std::uint32_t type, std::uint16_t vendor_id,
                                          std::uint16_t product_id, std::uint32_t last_serial);
  // Success also when the bus answers ERROR_INVALID_PARAMETER.
  std::expected<void, VigemError> wait_until_ready();
  // The serial becomes 0 once the bus confirms; a failure keeps it.
  std::expected<void, VigemError> unplug();
  std::expected<void, VigemError> submit_xbox360_report(std::span<const std::uint8_t, 12> report);
  std::expected<std::uint32_t, VigemError> user_index();

  std::uint32_t serial() const { return serial_; }
  std::uint32_t ids() const { return ids_; }
  pivora::platform::VigemBus& bus() { return *bus_; }

 private:
  std::unique_ptr<pivora::platform::VigemBus> bus_;
  std::uint32_t serial_ = 0;
  std::uint32_t ids_ = 0;
};

// Little-endian request building shared by the targets.
inline void put_le16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A request of `N` bytes: its size and the serial, the rest zero.
template <std::size_t N>
std::array<std::uint8_t, N> serial_request(std::uint32_t serial) {
  std::array<std::uint8_t, N> r{};
  put_le32(r, 0, static_cast<std::uint32_t>(N));
  put_le32(r, 4, serial);
  return r;
}

}  // namespace tavix::virtual_devices
