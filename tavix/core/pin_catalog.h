// The catalogue of well-known pin names: every bus and frame indexes these by a fixed id, so
// the controller's own values never need per-bus bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/signal.h"
#include "tavix/core/string_hash.h"

namespace tavix::core {

using PinId = std::uint32_t;

// Value kind of a device pin. The module catalogue continues this numbering with Any (5) and
// Bank (6) for its ports.
enum class PinKind : std::uint8_t {
  Number = 0,
  Bool = 1,
  Vec2 = 2,
  Int = 3,
  Orientation = 4,
};

struct DevicePin {
  std::string_view name;
  std::string_view display_name;
  PinKind kind;
};

// Device pins are ids 0..87; the whole catalogue is 215 ids; dynamic pin ids of every bus
// start at the catalogue size.
inline constexpr std::size_t kDevicePinCount = 88;
inline constexpr std::size_t kCatalogSize = 215;
inline constexpr PinId kConsumedBase = 127;

// The device pin table, row index = pin id.
std::span<const DevicePin, kDevicePinCount> device_pins();

// The row of a device pin, or nothing for any other name.
const DevicePin* find_device_pin(std::string_view name);

struct PinCatalog {
  std::vector<std::string> names;  // index = catalogue pin id
  StringMap<PinId> ids;
  PinId consumed_base = kConsumedBase;

  // Exact, case-sensitive lookup.
  std::optional<PinId> index_of(std::string_view name) const {
    auto it = ids.find(name);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  }
  std::string_view name(PinId id) const { return names[id]; }
  std::size_t size() const { return names.size(); }
};

// The process-wide catalogue, built on first use (thread-safe) and read-only afterwards.
const PinCatalog& pin_catalog();

// The value a device pin takes when nothing drives it; Float 0 for names outside the table.
Signal pin_neutral_value(std::string_view name);

// Which offered pin serves each requested pin: direct matches first, then the alias partners
// (capture/mute, digital/analog triggers), then digital triggers served by analog ones.
std::vector<std::pair<std::string, std::string>> pair_offered_pins(
    std::span<const std::string_view> requested, std::span<const std::string_view> offered);
std::vector<std::pair<std::string, std::string>> pair_offered_pins(
    std::span<const std::string> requested, std::span<const std::string> offered);

}  // namespace tavix::core
