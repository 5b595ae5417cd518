#include "tavix/hidhide/client.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "codec/utf16.h"

namespace tavix::hidhide {

using pivora::platform::ControlResult;
using pivora::platform::DeviceHandle;
namespace platform = pivora::platform;

std::expected<std::unique_ptr<DeviceHandle>, std::uint32_t> open_hidhide(
    pivora::platform::DeviceIo& io) {
  constexpr std::string_view kPath = "\\\\.\\HidHide";
  constexpr std::uint32_t kShare = platform::kShareRead | platform::kShareWrite;
  auto device = io.open(kPath, platform::kGenericRead | platform::kGenericWrite, kShare);
  if (!device) device = io.open(kPath, platform::kGenericRead, kShare);
  if (!device) {
    fmt::print(stderr, "[helper:hidhide] open {} failed: GetLastError={}\n", kPath, device.error());
    return std::unexpected(device.error());
  }
  return std::move(*device);
}

std::vector<std::uint8_t> encode_hidhide_list(std::span<const std::string> list) {
  return pivora::codec::encode_multi_string(list);
}

bool hidhide_set_list(DeviceHandle& device, std::uint32_t code, std::span<const std::string> list) {
  const std::vector<std::uint8_t> bytes = encode_hidhide_list(list);
  const auto r = device.control(code, bytes, {});
  if (!r) {
    fmt::print(stderr, "[helper:hidhide] ioctl_set(code=0x{:X}) failed: GetLastError={}\n", code,
               r.error());
    return false;
  }
  return true;
}

bool set_hidhide_active(DeviceHandle& device, bool active) {
  const std::uint8_t byte = active ? 1 : 0;
  const auto r = device.control(kHidHideSetActive, std::span(&byte, 1), {});
  if (!r) {
    fmt::print(stderr, "[helper:hidhide] set_active({}) failed: GetLastError={}\n", active,
               r.error());
    return false;
  }
  return true;
}

bool set_hidhide_blacklist(DeviceHandle& device, std::span<const std::string> devices) {
  return hidhide_set_list(device, kHidHideSetBlacklist, devices);
}

bool set_hidhide_whitelist(DeviceHandle& device, std::span<const std::string> applications) {
  return hidhide_set_list(device, kHidHideSetWhitelist, applications);
}

namespace {

std::unexpected<ReadError> bad_answer(std::string text) {
  return std::unexpected(ReadError{std::move(text), std::nullopt});
}

}  // namespace

std::expected<bool, ReadError> read_hidhide_flag(DeviceHandle& device, std::uint32_t code) {
  std::uint8_t byte = 0;
  const auto r = device.control(code, {}, std::span(&byte, 1));
  if (!r) {
    return std::unexpected(
        ReadError{fmt::format("HidHide flag read failed ({})", r.error()), r.error()});
  }
  if (*r != 1 || byte > 1) return bad_answer("Invalid HidHide policy flag");
  return byte == 1;
}

std::expected<std::vector<std::string>, ReadError> read_hidhide_list(DeviceHandle& device,
                                                                     std::uint32_t code) {
  const ControlResult query = device.control_sized(code, {}, {});
  const std::uint32_t n = query.bytes;
  const bool answered = query.error == 0 || query.error == platform::kErrorMoreData ||
                        query.error == platform::kErrorInsufficientBuffer;
  if (!answered || n < 2 || n % 2 != 0 || n > kHidHideMaxListBytes) {
    return std::unexpected(
        ReadError{fmt::format("HidHide list size query failed ({}, {} bytes)", query.error, n),
                  answered ? std::nullopt : std::optional(query.error)});
  }
  std::vector<std::uint8_t> buffer(n, 0);
  const auto read = device.control(code, {}, buffer);
  if (!read) {
    return std::unexpected(
        ReadError{fmt::format("HidHide list read failed ({})", read.error()), read.error()});
  }
  if (*read < 2 || *read % 2 != 0 || *read > n) return bad_answer("Invalid HidHide policy length");
  const std::size_t m = std::min(n, *read) / 2;
  std::vector<char16_t> units(m);
  for (std::size_t i = 0; i < m; ++i) {
    units[i] = static_cast<char16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
  }
  if (units[m - 1] != 0 || (m > 1 && units[m - 2] != 0)) {
    return bad_answer("Unterminated HidHide policy list");
  }
  std::vector<std::string> list;
  std::size_t start = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (units[i] != 0) continue;
    if (i == start) break;  // the closing double NUL (or a leading NUL) ends the list
    auto text = pivora::codec::utf8_from_utf16(std::span(units).subspan(start, i - start));
    if (!text) return bad_answer("Invalid UTF-16 HidHide policy");
    list.push_back(std::move(*text));
    start = i + 1;
  }
  return list;
}

std::expected<HidHideState, ReadError> read_hidhide_state(DeviceHandle& device) {
  HidHideState state;
  auto active = read_hidhide_flag(device, kHidHideGetActive);
  if (!active) return std::unexpected(std::move(active.error()));
  auto inverse = read_hidhide_flag(device, kHidHideGetInverse);
  if (!inverse) return std::unexpected(std::move(inverse.error()));
  auto hidden = read_hidhide_list(device, kHidHideGetBlacklist);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  auto allowed = read_hidhide_list(device, kHidHideGetWhitelist);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  state.active = *active;
  state.inverse = *inverse;
  state.hidden_devices = std::move(*hidden);
  state.allowed_applications = std::move(*allowed);
  return state;
}

}  // namespace tavix::hidhide
