// What the per-tick steps of the graph see of a bus: its banks and pins by id, never by name.
//
// A name lookup hashes and compares text, so a step that runs every tick finds its names when it
// is prepared, or once per generation of the bus's tables, and reads and writes by id otherwise.
// The views below let the compiler hold every such step to that: they have no member that takes
// a bank key or a pin name. The caches that find ids again when a bus's tables change (and the
// few steps whose names vary from tick to tick) go through BusNameResolver, the one named way
// from a view back to the names.
//
// Both views are one pointer, built implicitly from a bus, and every member is inline: passing
// one costs what passing the bus's reference did.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"

namespace tavix::core {

class BusNameResolver;

// Reads a bus by ids.
class BusView {
 public:
  // Implicit: a step is handed a bus wherever it takes a view.
  BusView(const BusMap& bus) noexcept : bus_(&bus) {}  // NOLINT(google-explicit-constructor)

  // Ids found under one generation hold while it does.
  std::uint64_t generation() const { return bus_->generation(); }
  std::size_t bank_count() const { return bus_->bank_count(); }
  // id must be below bank_count().
  const SignalBank& bank_at(BankId id) const { return bus_->bank_at(id); }
  // The signal, or nothing when the bank, the pin or the value is missing.
  const Signal* get(BankId bank, PinId pin) const {
    return bank < bus_->bank_count() ? bus_->bank_at(bank).get(pin) : nullptr;
  }
  // The texts of ids handed out by this bus (for display and for names passed on as they are).
  std::string_view bank_name(BankId id) const { return bus_->bank_name(id); }
  std::string_view pin_name(PinId id) const { return bus_->pin_name(id); }

  BusBankRange iter_banks() const { return bus_->iter_banks(); }
  BusPinRange iter_all_pins() const { return bus_->iter_all_pins(); }

 protected:
  friend class BusNameResolver;
  const BusMap* bus_;
};

// Reads and writes a bus by ids. A view is a handle: a const view still writes, as a const
// pointer does.
class MutableBusView : public BusView {
 public:
  MutableBusView(BusMap& bus) noexcept : BusView(bus) {}  // NOLINT(google-explicit-constructor)

  // id must be below bank_count().
  SignalBank& bank_at(BankId id) const { return bus().bank_at(id); }
  // bank must be below bank_count(); the pin's slot grows as needed.
  void set(BankId bank, PinId pin, Signal signal) const { bus().bank_at(bank).set(pin, signal); }
  void accumulate(BankId bank, PinId pin, Signal signal) const {
    bus().accumulate(bank, pin, signal);
  }
  // As accumulate, with a Float result held to 0..1 where a value was stored before (a Float
  // written into an empty slot is stored as given), as BusMap::accumulate_unit.
  void accumulate_unit(BankId bank, PinId pin, Signal signal) const {
    SignalBank& b = bus().bank_at(bank);
    const Signal* stored = b.get(pin);
    const bool had = stored != nullptr && !stored->is_empty();
    bus().accumulate(bank, pin, signal);
    if (!had) return;
    if (const Signal* now = b.get(pin); now != nullptr && now->is_float()) {
      b.set(pin, Signal::make_float(std::clamp(now->float_value(), 0.0f, 1.0f)));
    }
  }
  // The bank copies of BusMap by ids.
  void fill_static_pins(BankId target, const SignalBank* from) const {
    bus().fill_static_pins(target, from);
  }
  void merge_bank(BankId target, std::optional<BankId> source, const SignalBank* fallback) const {
    bus().merge_bank(target, source, fallback);
  }
  void copy_dynamic_pins(BankId source, BankId target) const {
    bus().copy_dynamic_pins(source, target);
  }
  void copy_written(BankId source, BankId target) const { bus().copy_written(source, target); }

 private:
  friend class BusNameResolver;
  // Made from a bus it may write.
  BusMap& bus() const { return const_cast<BusMap&>(*bus_); }
};

// The way from a view back to names. Taken by the caches that find ids again when a bus's tables
// change, and by the steps whose names vary from tick to tick (each says why where it calls it);
// a step calling it anywhere else looks a name up on every tick.
class BusNameResolver {
 public:
  static std::optional<BankId> find_bank(BusView bus, std::string_view key) {
    return bus.bus_->find_bank(key);
  }
  static std::optional<PinId> find_pin(BusView bus, std::string_view name) {
    return bus.bus_->find_pin(name);
  }
  // The ids, made first when the bus has none (which renews its generation).
  static BankId bank_index(MutableBusView bus, std::string_view key) {
    return bus.bus().bank_index(key);
  }
  static PinId pin_index(MutableBusView bus, std::string_view name) {
    return bus.bus().pin_index(name);
  }
  // The whole bus, for code written against it that the step hands the bus on to.
  static const BusMap& whole(BusView bus) { return *bus.bus_; }
  static BusMap& whole(MutableBusView bus) { return bus.bus(); }
};

}  // namespace tavix::core
