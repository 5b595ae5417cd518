/*
 * Finds the signal that one device holds under a pin name, on the primary bus or on the fallback
 * bus. Names split into catalogue pins, read straight from the banks, and other names, whose id is
 * first searched for on the bus. What was found stays in the record that found() picks, each id
 * marked with the bus generation it was found at. The const methods write to that record, so two
 * threads must not read through the same one at once.
 */
#include "tavix/core/dev_signal_view.h"

namespace tavix::core {

const Signal* DevSignalView::resolve(std::string_view name) const {
  Banks& state = found();
  // Catalogue pins are read by id from the device banks found once; other names by the ids found
  // for the last such name (the device key and the fallback key never change for a view).
  // The last such name is known to be none, and is not looked up in the catalogue again.
  const bool known_dynamic = !state.name.empty() && same_text(state.name, name);
  // An empty kept name means that none is kept. A catalogue pin returns before the record's name
  // is touched, so reading one between two reads of the same dynamic name costs that name nothing.
  if (!known_dynamic) {
    if (const std::optional<PinId> id = pin_catalog().index_of(name))
      return catalog_banks().read(*id);
    forget_dynamic_pin(name);
  }
  const auto read = [&](BusView bus, const std::optional<BankId>& bank, bool on_fallback) {
    if (!bank) return static_cast<const Signal*>(nullptr);
    const std::optional<PinId>& id = dynamic_pin_of_name(on_fallback);
    return id ? bus.bank_at(*bank).get(*id) : nullptr;
  };
  if (!use_primary) return read(fallback, fallback_device(), true);
  // A missing bank, a missing id and a pin without a value all come back as null here and go on to
  // the fallback key.
  if (const Signal* s = read(primary, primary_device(), false)) return s;
  if (fallback_key) return read(fallback, fallback_key_bank(), true);
  return nullptr;
}

const std::optional<PinId>& DevSignalView::dynamic_pin(std::string_view name,
                                                       bool on_fallback) const {
  if (!same_text(found().name, name)) forget_dynamic_pin(name);
  return dynamic_pin_of_name(on_fallback);
}

void DevSignalView::forget_dynamic_pin(std::string_view name) const {
  Banks& state = found();
  state.name.assign(name);
  // 0 marks an id as not searched for yet; the old ids stay in place until dynamic_pin_of_name
  // overwrites them.
  state.primary_pin_generation = 0;
  state.fallback_pin_generation = 0;
}

const std::optional<PinId>& DevSignalView::dynamic_pin_of_name(bool on_fallback) const {
  Banks& state = found();
  const std::string_view name = state.name;
  const BusView bus = on_fallback ? fallback : primary;
  std::uint64_t& generation =
      on_fallback ? state.fallback_pin_generation : state.primary_pin_generation;
  std::optional<PinId>& id = on_fallback ? state.fallback_pin : state.primary_pin;
  // A bus still at generation 0 would match that mark and hand out the former name's id, so 0
  // searches every time. A failed search is kept as well, until the generation moves.
  if (generation != bus.generation() || bus.generation() == 0) {
    id = BusNameResolver::find_pin(bus, name);
    generation = bus.generation();
  }
  return id;
}

DevSignalView::CatalogBanks DevSignalView::catalog_banks() const {
  const auto bank_of = [](BusView bus, const std::optional<BankId>& id) {
    return id ? &bus.bank_at(*id) : nullptr;
  };
  if (!use_primary) return {bank_of(fallback, fallback_device()), nullptr};
  CatalogBanks out{bank_of(primary, primary_device()), nullptr};
  // fallback_key_bank dereferences the key, so it may be called only when there is one.
  if (fallback_key) out.second = bank_of(fallback, fallback_key_bank());
  return out;
}

const std::optional<BankId>& DevSignalView::fallback_key_bank() const {
  Banks& state = found();
  // The key is read at every call: another key is looked up anew.
  if (state.fallback_key_generation != fallback.generation() || fallback.generation() == 0 ||
      !same_text(state.fallback_key_text, *fallback_key)) {
    state.fallback_key_bank = BusNameResolver::find_bank(fallback, *fallback_key);
    state.fallback_key_generation = fallback.generation();
    state.fallback_key_text.assign(*fallback_key);
  }
  return state.fallback_key_bank;
}

const std::optional<BankId>& DevSignalView::device_bank(BusView bus, std::uint64_t& generation,
                                                        std::optional<BankId>& id) const {
  // The generation alone is compared, not the device or the bus: a record carried between views
  // must stay with the same ones.
  if (generation != bus.generation() || bus.generation() == 0) {
    id = BusNameResolver::find_bank(bus, device);
    generation = bus.generation();
  }
  return id;
}

const std::optional<BankId>& DevSignalView::primary_device() const {
  Banks& state = found();
  return device_bank(primary, state.primary_generation, state.primary_device);
}

const std::optional<BankId>& DevSignalView::fallback_device() const {
  Banks& state = found();
  return device_bank(fallback, state.fallback_generation, state.fallback_device);
}

bool DevSignalView::read_bool(std::string_view name) const {
  const Signal* s = resolve(name);
  return s != nullptr && s->as_bool();
}

float DevSignalView::read_f32(std::string_view name) const {
  const Signal* s = resolve(name);
  return s != nullptr ? s->as_f32() : 0.0f;
}

std::optional<Vec2> DevSignalView::read_touch(std::string_view active, std::string_view x,
                                              std::string_view y) const {
  const Signal* a = resolve(active);
  // An inactive touch point ends here, before its coordinates are looked up.
  if (a == nullptr || !a->as_bool()) return std::nullopt;
  const Signal* sx = resolve(x);
  const Signal* sy = resolve(y);
  if (sx == nullptr || sy == nullptr) return std::nullopt;
  return Vec2{sx->as_f32(), sy->as_f32()};
}

}  // namespace tavix::core
