// The catalogue of well-known pin names: every bus and frame indexes these by a fixed id, so
// the controller's own values never need per-bus bookkeeping.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Equality of two texts, inlined for the short names of buses and frames: texts of up to sixteen
// bytes compare as two overlapping words (no library call), longer ones through memcmp.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  if (n >= 8) {
    std::uint64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&b0, b.data(), 8);
    std::memcpy(&a1, a.data() + n - 8, 8);
    std::memcpy(&b1, b.data() + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
    std::memcpy(&a0, a.data(), 4);
    std::memcpy(&b0, b.data(), 4);
    std::memcpy(&a1, a.data() + n - 4, 4);
    std::memcpy(&b1, b.data() + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

struct PinCatalog {
  std::vector<std::string> names;  // index = catalogue pin id
  StringMap<PinId> ids;
  PinId consumed_base = kConsumedBase;

  // Exact, case-sensitive lookup. Every pin access of the bus and of frames starts here, so it
  // goes through a small open-addressed table (built with the catalogue) instead of `ids`.
  std::optional<PinId> index_of(std::string_view name) const {
    const std::uint64_t h = quick_hash(name);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & (kLookupSize - 1);; i = (i + 1) & (kLookupSize - 1)) {
      const LookupEntry& e = lookup_[i];
      if (e.id_plus_one == 0) return std::nullopt;
      if (e.tag == tag && same_text(names[e.id_plus_one - 1], name)) return e.id_plus_one - 1;
    }
  }
  std::string_view name(PinId id) const { return names[id]; }
  std::size_t size() const { return names.size(); }

  // A constant-time hash of the length and the first and last eight bytes: catalogue names are
  // short and differ there, and a collision only costs a compare.
  static std::uint64_t quick_hash(std::string_view s) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    const std::size_t n = s.size();
    if (n >= 8) {
      std::memcpy(&head, s.data(), 8);
      std::memcpy(&tail, s.data() + n - 8, 8);
    } else if (n > 0) {
      std::memcpy(&head, s.data(), n);
    }
    std::uint64_t h = (head ^ (n * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    h ^= (tail + (h >> 31)) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
  }

  // Filled by the catalogue's builder once every name has its id.
  void build_lookup();

 private:
  static constexpr std::size_t kLookupSize = 512;  // a power of two, under half full
  struct LookupEntry {
    std::uint32_t id_plus_one = 0;  // 0 marks a free entry
    std::uint32_t tag = 0;
  };
  std::array<LookupEntry, kLookupSize> lookup_{};
};

// Builds the catalogue; pin_catalog() calls it once.
PinCatalog build_pin_catalog();

// The process-wide catalogue, built on first use (thread-safe) and read-only afterwards. Inline:
// every pin lookup of a tick starts here, and after the first call it costs one flag test.
inline const PinCatalog& pin_catalog() {
  static const PinCatalog catalog = build_pin_catalog();
  return catalog;
}

// The value a device pin takes when nothing drives it; Float 0 for names outside the table.
Signal pin_neutral_value(std::string_view name);
// The same by pin id: Float 0 for ids past the device pins.
Signal pin_neutral_value(PinId id);

// Which offered pin serves each requested pin: direct matches first, then the alias partners
// (capture/mute, digital/analog triggers), then digital triggers served by analog ones.
std::vector<std::pair<std::string, std::string>> pair_offered_pins(
    std::span<const std::string_view> requested, std::span<const std::string_view> offered);
std::vector<std::pair<std::string, std::string>> pair_offered_pins(
    std::span<const std::string> requested, std::span<const std::string> offered);

}  // namespace tavix::core
