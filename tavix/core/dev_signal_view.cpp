#include "tavix/core/dev_signal_view.h"

namespace tavix::core {

const Signal* DevSignalView::resolve(std::string_view name) const {
  if (!use_primary) return fallback.get(device, name);
  if (const Signal* s = primary.get(device, name)) return s;
  if (fallback_key) return fallback.get(*fallback_key, name);
  return nullptr;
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
