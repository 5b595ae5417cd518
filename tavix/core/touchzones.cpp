#include "tavix/core/touchzones.h"

#include <algorithm>
#include <limits>

#include "tavix/core/midi_pin.h"

namespace tavix::core {

std::pair<float, float> touch_to_unit(float x, float y) {
  return {std::clamp((x + 1.0f) / 2.0f, 0.0f, 1.0f),
          1.0f - std::clamp((y + 1.0f) / 2.0f, 0.0f, 1.0f)};
}

ZoneTree ZoneTree::leaf(std::uint32_t id) {
  ZoneTree t;
  t.id_ = id;
  return t;
}

ZoneTree ZoneTree::split(char axis, float t, ZoneTree a, ZoneTree b) {
  ZoneTree s;
  s.axis_ = axis;
  s.t_ = t;
  s.a_ = std::make_shared<const ZoneTree>(std::move(a));
  s.b_ = std::make_shared<const ZoneTree>(std::move(b));
  return s;
}

std::optional<std::uint64_t> zone_leaf_id(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* id = find_param(value, "id");
  if (id == nullptr) return std::nullopt;
  if (id->is_number_unsigned()) return id->get<std::uint64_t>();
  if (id->is_number_integer() && id->get<std::int64_t>() >= 0) return id->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<ZoneTree> ZoneTree::from_params(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  if (const auto id = zone_leaf_id(value)) {
    if (*id > kMaxZoneId) return std::nullopt;
    return leaf(static_cast<std::uint32_t>(*id));
  }
  const Json* axis = find_param(value, "axis");
  const Json* t = find_param(value, "t");
  const Json* a = find_param(value, "a");
  const Json* b = find_param(value, "b");
  if (axis == nullptr || !axis->is_string() || t == nullptr || !t->is_number() || a == nullptr ||
      b == nullptr) {
    return std::nullopt;
  }
  const std::string& ax = axis->get_ref<const std::string&>();
  if (ax != "h" && ax != "v") return std::nullopt;
  auto ta = from_params(*a);
  if (!ta) return std::nullopt;
  auto tb = from_params(*b);
  if (!tb) return std::nullopt;
  return split(ax[0], param_f32(t, 0.0f), std::move(*ta), std::move(*tb));
}

ZoneTree ZoneTree::grid(std::span<const float> col_edges, std::span<const float> row_edges) {
  const std::size_t cols = col_edges.size() + 1;
  auto row_tree = [&](std::size_t r) {
    ZoneTree tail = leaf(static_cast<std::uint32_t>(r * cols + col_edges.size()));
    for (std::size_t c = col_edges.size(); c-- > 0;) {
      tail =
          split('v', col_edges[c], leaf(static_cast<std::uint32_t>(r * cols + c)), std::move(tail));
    }
    return tail;
  };
  ZoneTree tail = row_tree(row_edges.size());
  for (std::size_t r = row_edges.size(); r-- > 0;) {
    tail = split('h', row_edges[r], row_tree(r), std::move(tail));
  }
  return tail;
}

ZoneHit ZoneTree::hit(float u, float v) const {
  float left = 0.0f;
  float top = 0.0f;
  float right = 1.0f;
  float bottom = 1.0f;
  const ZoneTree* n = this;
  while (!n->is_leaf()) {
    if (n->axis_ == 'h') {
      const float cut = std::clamp(n->t_, top, bottom);
      if (v < cut) {
        bottom = cut;
        n = n->a_.get();
      } else {
        top = cut;
        n = n->b_.get();
      }
    } else {
      const float cut = std::clamp(n->t_, left, right);
      if (u < cut) {
        right = cut;
        n = n->a_.get();
      } else {
        left = cut;
        n = n->b_.get();
      }
    }
  }
  ZoneHit h;
  h.id = n->id_;
  h.u = right <= left ? 0.0f : std::clamp((u - left) / (right - left), 0.0f, 1.0f);
  h.v = bottom <= top ? 0.0f : std::clamp((v - top) / (bottom - top), 0.0f, 1.0f);
  return h;
}

std::vector<ZoneRect> ZoneTree::leaf_rects() const {
  std::vector<ZoneRect> out;
  struct Walker {
    static void walk(const ZoneTree& n, ZoneRect box, std::vector<ZoneRect>& out) {
      if (n.is_leaf()) {
        box.id = n.id_;
        out.push_back(box);
        return;
      }
      ZoneRect a = box;
      ZoneRect b = box;
      if (n.axis_ == 'h') {
        const float cut = std::clamp(n.t_, box.top, box.bottom);
        a.bottom = cut;
        b.top = cut;
      } else {
        const float cut = std::clamp(n.t_, box.left, box.right);
        a.right = cut;
        b.left = cut;
      }
      walk(*n.a_, a, out);
      walk(*n.b_, b, out);
    }
  };
  Walker::walk(*this, ZoneRect{}, out);
  return out;
}

std::optional<ZoneRect> ZoneTree::rect_of(std::uint32_t id) const {
  for (const ZoneRect& r : leaf_rects()) {
    if (r.id == id) return r;
  }
  return std::nullopt;
}

std::optional<FieldPin> parse_field_pin(std::string_view name) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (!name.starts_with('f')) return std::nullopt;
  FieldPin pin;
  if (name.size() >= 3 && (name.back() == 'c' || name.back() == 'p')) {
    auto n = parse_plus_decimal(name.substr(1, name.size() - 2), kMax);
    if (!n) return std::nullopt;
    pin.kind = name.back() == 'c' ? FieldPin::Kind::Contact : FieldPin::Kind::Pressure;
    pin.field = *n;
    return pin;
  }
  const std::size_t z = name.find('z', 1);
  if (z == std::string_view::npos) return std::nullopt;
  const std::size_t us = name.find('_', z + 1);
  if (us == std::string_view::npos) return std::nullopt;
  auto n = parse_plus_decimal(name.substr(1, z - 1), kMax);
  auto m = parse_plus_decimal(name.substr(z + 1, us - z - 1), kMax);
  if (!n || !m) return std::nullopt;
  const std::string_view part = name.substr(us + 1);
  if (part == "x") {
    pin.part = ZonePart::X;
  } else if (part == "y") {
    pin.part = ZonePart::Y;
  } else if (part == "act") {
    pin.part = ZonePart::Act;
  } else {
    return std::nullopt;
  }
  pin.kind = FieldPin::Kind::Zone;
  pin.field = *n;
  pin.zone = *m;
  return pin;
}

}  // namespace tavix::core
