#include "tavix/core/dev_signal_view.h"

namespace tavix::core {

namespace {

// As BusMap::get with the bank already found.
const Signal* read_name(const BusMap& bus, const std::optional<BankId>& bank,
                        std::string_view name) {
  if (!bank) return nullptr;
  const std::optional<PinId> id = bus.find_pin(name);
  return id ? bus.bank_at(*bank).get(*id) : nullptr;
}

}  // namespace

const Signal* DevSignalView::resolve(std::string_view name) const {
  // Catalogue pins are read by id from the device banks found once; other names by their text,
  // from the device's bank found once (the device key never changes) and the fallback key's bank
  // by its text (the key is read at every call).
  if (const std::optional<PinId> id = pin_catalog().index_of(name))
    return catalog_banks().read(*id);
  if (!use_primary) return read_name(fallback, fallback_device(), name);
  if (const Signal* s = read_name(primary, primary_device(), name)) return s;
  if (fallback_key) return fallback.get(*fallback_key, name);
  return nullptr;
}

DevSignalView::CatalogBanks DevSignalView::catalog_banks() const {
  const auto bank_of = [](const BusMap& bus, const std::optional<BankId>& id) {
    return id ? &bus.bank_at(*id) : nullptr;
  };
  if (!use_primary) return {bank_of(fallback, fallback_device()), nullptr};
  CatalogBanks out{bank_of(primary, primary_device()), nullptr};
  if (fallback_key) {
    if (banks.fallback_key_generation != fallback.generation() || fallback.generation() == 0) {
      banks.fallback_key_bank = fallback.find_bank(*fallback_key);
      banks.fallback_key_generation = fallback.generation();
    }
    out.second = bank_of(fallback, banks.fallback_key_bank);
  }
  return out;
}

const std::optional<BankId>& DevSignalView::primary_device() const {
  if (banks.primary_generation != primary.generation() || primary.generation() == 0) {
    banks.primary_device = primary.find_bank(device);
    banks.primary_generation = primary.generation();
  }
  return banks.primary_device;
}

const std::optional<BankId>& DevSignalView::fallback_device() const {
  if (banks.fallback_generation != fallback.generation() || fallback.generation() == 0) {
    banks.fallback_device = fallback.find_bank(device);
    banks.fallback_generation = fallback.generation();
  }
  return banks.fallback_device;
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
