#include "tavix/virtual/vigem_client.h"

#include <fmt/format.h>

namespace tavix::virtual_devices {

namespace pp = pivora::platform;

std::string VigemError::display() const {
  switch (kind) {
    case Kind::WinError: return fmt::format("win error: {}", code);
    case Kind::BusNotFound: return "bus not found";
    case Kind::BusAccessFailed: return fmt::format("bus access failed: {}", code);
    case Kind::BusVersionMismatch: return "bus version mismatch";
    case Kind::NoFreeSlot: return "no free slot";
    case Kind::AlreadyConnected: return "already connected";
    case Kind::NotPluggedIn: return "not plugged in";
    case Kind::TargetNotReady: return "target not ready";
    case Kind::UserIndexOutOfRange: return "user index out of range";
    case Kind::OperationAborted: return "operation aborted";
  }
  return {};
}

std::string VigemError::debug() const {
  static constexpr const char* kNames[] = {
      "WinError",         "BusNotFound",  "BusAccessFailed", "BusVersionMismatch",
      "NoFreeSlot",       "AlreadyConnected", "NotPluggedIn", "TargetNotReady",
      "UserIndexOutOfRange", "OperationAborted"};
  const char* name = kNames[static_cast<std::size_t>(kind)];
  if (kind == Kind::WinError || kind == Kind::BusAccessFailed) {
    return fmt::format("{}({})", name, code);
  }
  return name;
}

std::expected<std::unique_ptr<pp::VigemBus>, VigemError> open_vigem_bus(pp::VigemDriver& driver) {
  auto interfaces = driver.interfaces();
  if (!interfaces) return std::unexpected(VigemError{VigemError::Kind::WinError, interfaces.error()});
  if (interfaces->empty()) return std::unexpected(VigemError{VigemError::Kind::BusNotFound});
  VigemError last{VigemError::Kind::BusNotFound};
  for (const auto& entry : *interfaces) {
    if (!entry) {
      last = {VigemError::Kind::WinError, entry.error()};
      continue;
    }
    auto bus = driver.open(*entry);
    if (!bus) {
      last = {VigemError::Kind::BusAccessFailed, bus.error()};
      continue;
    }
    std::array<std::uint8_t, 8> check{};
    put_le32(check, 0, 8);
    put_le32(check, 4, 1);
    if (!(*bus)->request(pp::kVigemCheckVersion, check, {})) {
      last = {VigemError::Kind::BusVersionMismatch};
      continue;  // the handle closes with `bus`
    }
    return std::move(*bus);
  }
  return std::unexpected(last);
}

pivora::codec::Error vigem_unavailable_error(const VigemError& error) {
  return pivora::codec::Error("ViGEmBus unavailable", {error.display()});
}

std::expected<void, VigemError> VigemTarget::plug_in(std::uint32_t type, std::uint16_t vendor_id,
                                                     std::uint16_t product_id,
                                                     std::uint32_t last_serial) {
  if (serial_ != 0) return std::unexpected(VigemError{VigemError::Kind::AlreadyConnected});
  std::array<std::uint8_t, 16> request{};
  put_le32(request, 0, 16);
  put_le32(request, 8, type);
  put_le16(request, 12, vendor_id);
  put_le16(request, 14, product_id);
  for (std::uint32_t serial = 1; serial <= last_serial; ++serial) {
    put_le32(request, 4, serial);
    if (bus_->request(pp::kVigemPlugIn, request, {})) {
      serial_ = serial;
      ids_ = std::uint32_t{vendor_id} | (std::uint32_t{product_id} << 16);
      return {};
    }
  }
  return std::unexpected(VigemError{VigemError::Kind::NoFreeSlot});
}

std::expected<void, VigemError> VigemTarget::wait_until_ready() {
  if (serial_ == 0) return std::unexpected(VigemError{VigemError::Kind::NotPluggedIn});
  const auto request = serial_request<8>(serial_);
  auto r = bus_->request(pp::kVigemWaitReady, request, {});
  if (r || r.error() == pp::kErrorInvalidParameter) return {};
  return std::unexpected(VigemError{VigemError::Kind::WinError, r.error()});
}

std::expected<void, VigemError> VigemTarget::unplug() {
  if (serial_ == 0) return std::unexpected(VigemError{VigemError::Kind::NotPluggedIn});
  const auto request = serial_request<8>(serial_);
  auto r = bus_->request(pp::kVigemUnplug, request, {});
  if (!r) return std::unexpected(VigemError{VigemError::Kind::WinError, r.error()});
  serial_ = 0;
  return {};
}

std::expected<void, VigemError> VigemTarget::submit_xbox360_report(
    std::span<const std::uint8_t, 12> report) {
  if (serial_ == 0) return std::unexpected(VigemError{VigemError::Kind::NotPluggedIn});
  auto request = serial_request<20>(serial_);
  std::copy(report.begin(), report.end(), request.begin() + 8);
  auto r = bus_->request(pp::kVigemXusbReport, request, {});
  if (r) return {};
  if (r.error() == pp::kErrorDevNotExist) {
    return std::unexpected(VigemError{VigemError::Kind::TargetNotReady});
  }
  return std::unexpected(VigemError{VigemError::Kind::WinError, r.error()});
}

std::expected<std::uint32_t, VigemError> VigemTarget::user_index() {
  if (serial_ == 0) return std::unexpected(VigemError{VigemError::Kind::NotPluggedIn});
  auto buffer = serial_request<12>(serial_);
  const auto input = buffer;
  auto r = bus_->request(pp::kVigemXusbUserIndex, input, buffer);
  if (!r) {
    if (r.error() == pp::kErrorInvalidDeviceObjectParameter) {
      return std::unexpected(VigemError{VigemError::Kind::UserIndexOutOfRange});
    }
    return std::unexpected(VigemError{VigemError::Kind::WinError, r.error()});
  }
  return std::uint32_t{buffer[8]} | (std::uint32_t{buffer[9]} << 8) |
         (std::uint32_t{buffer[10]} << 16) | (std::uint32_t{buffer[11]} << 24);
}

}  // namespace tavix::virtual_devices
