// The pin ids of a fixed list of names (and the bank ids of keys) on one bus, kept from tick to
// tick. Evaluate steps pass their views of the bus; the caches reach its names through
// BusNameResolver.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"

namespace tavix::core {

// The pin ids of a fixed list of names on one bus, found again only when the bus's tables
// changed (a new generation): names that are not catalogue pins (dynamic pins) have ids of the
// bus's own, which a caller keeps here instead of looking them up by text on every tick.
class PinIdCache {
 public:
  // The ids of names on bus, in order (nothing for a name the bus does not know). names must be
  // the same list on every call with this cache.
  std::span<const std::optional<PinId>> resolve(const BusMap& bus,
                                                std::span<const std::string_view> names) {
    if (generation_ != bus.generation() || ids_.size() != names.size() || generation_ == 0)
        [[unlikely]] {
      ids_.clear();
      for (const std::string_view name : names) ids_.push_back(bus.find_pin(name));
      generation_ = bus.generation();
    }
    return ids_;
  }
  // The same for an evaluate step, which sees the bus through a view.
  std::span<const std::optional<PinId>> resolve(BusView bus,
                                                std::span<const std::string_view> names) {
    return resolve(BusNameResolver::whole(bus), names);
  }

 private:
  std::uint64_t generation_ = 0;
  std::vector<std::optional<PinId>> ids_;
};

// The bank id of a key on a bus, kept from tick to tick in the same way: found again only when
// the bus's tables or the key changed. Nothing while the bus has no bank of that key.
class BankIdCache {
 public:
  std::optional<BankId> find(const BusMap& bus, std::string_view key) {
    if (generation_ != bus.generation() || generation_ == 0 || !same_text(key_, key)) {
      id_ = bus.find_bank(key);
      generation_ = bus.generation();
      key_.assign(key);
    }
    return id_;
  }
  std::optional<BankId> find(BusView bus, std::string_view key) {
    return find(BusNameResolver::whole(bus), key);
  }
  // The id, the bank made first when the bus has none (which renews the bus's generation, so
  // the next call finds it again).
  BankId find_or_make(BusMap& bus, std::string_view key) {
    if (const std::optional<BankId> id = find(bus, key)) return *id;
    return bus.bank_index(key);
  }
  BankId find_or_make(MutableBusView bus, std::string_view key) {
    return find_or_make(BusNameResolver::whole(bus), key);
  }
  // The bank itself, or nullptr.
  const SignalBank* bank(const BusMap& bus, std::string_view key) {
    const std::optional<BankId> id = find(bus, key);
    return id ? &bus.bank_at(*id) : nullptr;
  }
  const SignalBank* bank(BusView bus, std::string_view key) {
    return bank(BusNameResolver::whole(bus), key);
  }

 private:
  std::uint64_t generation_ = 0;
  std::string key_;
  std::optional<BankId> id_;
};

}  // namespace tavix::core
