// The ids of the banks and pins a binding module names on the buses of its tick. A bus hands out
// bank ids, and the ids of pins outside the catalogue, on first use and keeps them until its
// tables change (a new generation, shared by every bus with the same tables), so a node finds
// each of its texts once per generation and reads and writes by id on every other tick.
// Catalogue pins need none of this: their ids are fixed and found when the node is prepared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/signal.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// The ids on one bus of a node's texts, each under the position the node gave it when it was
// prepared: the caller passes the same text for a position on every call. Positions of banks and
// pins are counted apart.
class BusIds {
 public:
  // All in line, like the lookup behind them: an id handed back through memory as an optional
  // would stall the caller's read of it on every hit.

  // The bank's id, or nothing while the bus has no bank of that key.
  [[gnu::always_inline]] std::optional<core::BankId> find_bank(core::BusView bus, std::size_t slot,
                                                               std::string_view key) {
    const std::uint32_t id = bank_or_absent(bus, slot, key);
    if (id == kAbsent) return std::nullopt;
    return id;
  }
  // The bank's id, the bank made first when the bus has none.
  [[gnu::always_inline]] core::BankId bank(core::MutableBusView bus, std::size_t slot,
                                           std::string_view key) {
    const std::uint32_t id = bank_or_absent(bus, slot, key);
    if (id != kAbsent) [[likely]]
      return id;
    return make_bank(bus, slot, key);
  }
  // The bank itself, or nullptr.
  [[gnu::always_inline]] const core::SignalBank* bank_if_any(core::BusView bus, std::size_t slot,
                                                             std::string_view key) {
    const std::uint32_t id = bank_or_absent(bus, slot, key);
    return id != kAbsent ? &bus.bank_at(id) : nullptr;
  }
  // The pin's id (a catalogue id as it is), or nothing while the bus has no such pin.
  [[gnu::always_inline]] std::optional<core::PinId> find_pin(core::BusView bus, std::size_t slot,
                                                             std::string_view name) {
    const std::uint32_t id = pin_or_absent(bus, slot, name);
    if (id == kAbsent) return std::nullopt;
    return id;
  }
  // The pin's id, made first when the bus has none.
  [[gnu::always_inline]] core::PinId pin(core::MutableBusView bus, std::size_t slot,
                                         std::string_view name) {
    const std::uint32_t id = pin_or_absent(bus, slot, name);
    if (id != kAbsent) [[likely]]
      return id;
    return make_pin(bus, slot, name);
  }

 private:
  // Not looked up since the generation changed; the bus has no such text.
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFEu;

  [[gnu::always_inline]] std::uint32_t bank_or_absent(core::BusView bus, std::size_t slot,
                                                      std::string_view key) {
    return found(bus, banks_, slot, [&] { return core::BusNameResolver::find_bank(bus, key); });
  }
  [[gnu::always_inline]] std::uint32_t pin_or_absent(core::BusView bus, std::size_t slot,
                                                     std::string_view name) {
    return found(bus, pins_, slot, [&] { return core::BusNameResolver::find_pin(bus, name); });
  }
  [[gnu::noinline]] core::BankId make_bank(core::MutableBusView bus, std::size_t slot,
                                           std::string_view key) {
    const std::uint64_t before = bus.generation();
    return made(bus, before, banks_[slot], core::BusNameResolver::bank_index(bus, key));
  }
  [[gnu::noinline]] core::PinId make_pin(core::MutableBusView bus, std::size_t slot,
                                         std::string_view name) {
    const std::uint64_t before = bus.generation();
    return made(bus, before, pins_[slot], core::BusNameResolver::pin_index(bus, name));
  }

  // The id, or kAbsent. A plain number rather than an optional: an optional made in memory
  // and read back whole stalls the load on the two stores that made it, on every hit.
  template <class Find>
  [[gnu::always_inline]] std::uint32_t found(core::BusView bus, std::vector<std::uint32_t>& ids,
                                             std::size_t slot, Find find) {
    follow(bus);
    if (slot >= ids.size()) [[unlikely]]
      ids.resize(slot + 1, kUnknown);
    std::uint32_t& id = ids[slot];
    if (id == kUnknown) [[unlikely]]
      id = find_now(find);
    return id;
  }
  template <class Find>
  [[gnu::noinline]] static std::uint32_t find_now(Find find) {
    const auto now = find();
    return now ? *now : kAbsent;
  }
  // Forgets every id when the bus's tables are not the ones they were found in. A bus of
  // generation 0 has empty tables, like every other bus of that generation, so its ids (each
  // text missing, a catalogue pin its own id) are kept too: a node reading a bus that never
  // gets a bank finds nothing once, not on every tick.
  [[gnu::always_inline]] void follow(core::BusView bus) {
    if (generation_ != bus.generation()) [[unlikely]]
      forget(bus.generation());
  }
  [[gnu::noinline]] void forget(std::uint64_t generation) {
    generation_ = generation;
    banks_.assign(banks_.size(), kUnknown);
    pins_.assign(pins_.size(), kUnknown);
  }
  // Making a text changes the bus's tables by that text alone, so the other ids found (or found
  // missing) still hold under the new generation, unless the tables had changed before.
  std::uint32_t made(core::BusView bus, std::uint64_t before, std::uint32_t& slot_id,
                     std::uint32_t id) {
    if (before == generation_) generation_ = bus.generation();
    slot_id = id;
    return id;
  }

  std::uint64_t generation_ = 0;
  std::vector<std::uint32_t> banks_;
  std::vector<std::uint32_t> pins_;
};

// The ids on one bus of pins read from another bus by their ids there: a pin passed on from one
// bus to the other keeps its text, found once while neither bus's tables change. Catalogue ids
// are the same on every bus.
class PinIdMap {
 public:
  core::PinId to(core::MutableBusView target, core::BusView source, core::PinId source_pin) {
    if (source_pin < core::kCatalogSize) return source_pin;
    if (target_generation_ != target.generation() || source_generation_ != source.generation()) {
      ids_.clear();
      target_generation_ = target.generation();
      source_generation_ = source.generation();
    }
    for (const auto& [from, to] : ids_) {
      if (from == source_pin) return to;
    }
    const core::PinId id = core::BusNameResolver::pin_index(target, source.pin_name(source_pin));
    // A new name changes the target's tables by that name alone: the ids found before hold.
    target_generation_ = target.generation();
    ids_.emplace_back(source_pin, id);
    return id;
  }

 private:
  std::uint64_t target_generation_ = 0;
  std::uint64_t source_generation_ = 0;
  std::vector<std::pair<core::PinId, core::PinId>> ids_;
};

// What a binding module keeps of the buses of its tick in its node state. A node prepared again
// may name other texts at the same positions: the ids are kept for one preparation (its serial,
// next_preparation_serial) only.
struct ModuleBusIds {
  BusIds node;     // on the node bus
  BusIds working;  // on the working bus
  std::uint64_t serial = 0;

  ModuleBusIds& begin(std::uint64_t preparation) {
    if (serial != preparation) {
      serial = preparation;
      node = {};
      working = {};
    }
    return *this;
  }
};

// The record in box for the node's preparation, made on first use.
inline ModuleBusIds& module_bus_ids(Box<ModuleBusIds>& box, std::uint64_t preparation) {
  if (!box) box = make_box<ModuleBusIds>();
  return box->begin(preparation);
}
inline ModuleBusIds& module_bus_ids(NodeState& state, std::uint64_t preparation) {
  return module_bus_ids(state.module_bus_ids, preparation);
}

// Writes signal unless the stored one is at least as strong (a vector by its length, anything
// else by its magnitude); a NaN on either side fails the comparison and the new signal is
// written. The "macro" bank merges the contributions of every node this way.
void write_if_stronger(core::SignalBank& bank, core::PinId pin, core::Signal signal);

}  // namespace tavix::graph
