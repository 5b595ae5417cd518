#include "tavix/core/dev_signal_view.h"

namespace tavix::core {

namespace {

const Signal* read_id(const BusMap& bus, const std::optional<BankId>& bank, PinId id) {
  return bank ? bus.bank_at(*bank).get(id) : nullptr;
}

}  // namespace

const Signal* DevSignalView::resolve(std::string_view name) const {
  // Catalogue pins are read by id from the device banks found once; other names by their text.
  const std::optional<PinId> id = pin_catalog().index_of(name);
  if (!id) {
    if (!use_primary) return fallback.get(device, name);
    if (const Signal* s = primary.get(device, name)) return s;
    if (fallback_key) return fallback.get(*fallback_key, name);
    return nullptr;
  }
  if (!use_primary) {
    if (banks.fallback_generation != fallback.generation() || fallback.generation() == 0) {
      banks.fallback_device = fallback.find_bank(device);
      banks.fallback_generation = fallback.generation();
    }
    return read_id(fallback, banks.fallback_device, *id);
  }
  if (banks.primary_generation != primary.generation() || primary.generation() == 0) {
    banks.primary_device = primary.find_bank(device);
    banks.primary_generation = primary.generation();
  }
  if (const Signal* s = read_id(primary, banks.primary_device, *id)) return s;
  if (!fallback_key) return nullptr;
  if (banks.fallback_key_generation != fallback.generation() || fallback.generation() == 0) {
    banks.fallback_key_bank = fallback.find_bank(*fallback_key);
    banks.fallback_key_generation = fallback.generation();
  }
  return read_id(fallback, banks.fallback_key_bank, *id);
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
  if (a == nullptr || !a->as_bool()) return std::nullopt;
  const Signal* sx = resolve(x);
  const Signal* sy = resolve(y);
  if (sx == nullptr || sy == nullptr) return std::nullopt;
  return Vec2{sx->as_f32(), sy->as_f32()};
}

}  // namespace tavix::core
