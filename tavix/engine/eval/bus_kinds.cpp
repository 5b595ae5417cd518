#include "tavix/engine/eval/bus_kinds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tavix/core/midi_pin.h"
#include "tavix/core/touchzones.h"
#include "tavix/engine/eval/compute/compute_node.h"

namespace tavix::engine::eval {
namespace {

using core::BusMap;
using core::Signal;
using SignalList = std::vector<Signal>;

constexpr float kEpsilon = 1.0f / 8388608.0f;  // 2^-23

std::string_view output_name(const Node& node, std::size_t i) {
  return i < node.outputs.size() ? std::string_view(node.outputs[i]) : std::string_view();
}

Signal read(const BusMap& bus, std::string_view key, std::string_view pin) {
  const Signal* s = bus.get(key, pin);
  return s != nullptr ? *s : Signal::empty();
}

std::string_view str_param(const Node& node, std::string_view name) {
  return core::param_str(node.params, name, "");
}

bool is_stick_name(std::string_view n) {
  return n == "left_stick" || n == "right_stick" || n == "left_stick_x" || n == "left_stick_y" ||
         n == "right_stick_x" || n == "right_stick_y";
}

void device_source(const Node& node, std::span<const Signal>, NodeState&, const BusMap& working,
                   const BusMap&, float, SignalList& out) {
  const std::string_view key = node.key ? std::string_view(*node.key) : std::string_view();
  const bool midi = key.starts_with("midi_in:");
  out.assign(node.output_count, Signal::empty());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view name = output_name(node, i);
    if (name.empty()) continue;
    Signal v = read(working, key, name);
    if (v.is_empty() && midi) v = core::midi_pin_zero(name).value_or(Signal::empty());
    out[i] = v;
  }
}

void device_sink(const Node& node, std::span<const Signal>, NodeState&, const BusMap& working,
                 const BusMap&, float, SignalList& out) {
  out.assign(node.output_count, Signal::empty());
  const std::string_view key = node.key ? std::string_view(*node.key) : std::string_view();
  const float dz = core::param_f32(node.params, "deadzone", 0.0f);
  const float s = std::max(1.0f - dz, kEpsilon);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view name = output_name(node, i);
    if (name.empty()) continue;
    Signal v = read(working, key, name);
    if (!v.is_empty() && dz > 0.0f && is_stick_name(name)) {
      if (v.is_float()) {
        const float x = v.float_value();
        if (!std::isnan(x)) {
          v = Signal::make_float(dz > std::fabs(x) ? 0.0f
                                                   : std::copysign((std::fabs(x) - dz) / s, x));
        }
      } else if (v.is_vec2()) {
        const core::Vec2 p = v.vec2_value();
        const float m = std::sqrt(p.x * p.x + p.y * p.y);
        v = dz > m ? Signal::make_vec2(0.0f, 0.0f)
                   : Signal::make_vec2(p.x / m * (m - dz) / s, p.y / m * (m - dz) / s);
      }
    }
    out[i] = v;
  }
}

void macro(const Node& node, std::span<const Signal>, NodeState&, const BusMap&,
           const BusMap& node_bus, float, SignalList& out) {
  const std::vector<core::MacroPort> ports = core::macro_ports_from_params(node.params);
  out.assign(node.output_count, Signal::empty());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view name = output_name(node, i);
    core::SignalKind kind = core::SignalKind::Bool;
    for (const core::MacroPort& p : ports) {
      if (name.size() == 6 + p.id.size() && name.starts_with("macro:") && name.substr(6) == p.id) {
        kind = static_cast<core::SignalKind>(p.kind);  // a later port of the same id wins
      }
    }
    out[i] = compute::coerce_signal(kind, read(node_bus, "macro", name),
                                    read(node_bus, "macro#v2", name));
  }
}

void automap_split(const Node& node, std::span<const Signal>, NodeState&, const BusMap& working,
                   const BusMap& node_bus, float, SignalList& out) {
  const std::string_view dev = str_param(node, "_automap_device_id");
  const std::string_view col = str_param(node, "_automap_collector_id");
  out.assign(node.output_count, Signal::empty());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view name = output_name(node, i);
    if (name == "automap_pass") continue;
    Signal v;
    if (!col.empty()) v = read(node_bus, col, name);
    if (v.is_empty()) v = read(working, dev, name);
    if (v.is_empty()) v = core::midi_pin_zero(name).value_or(Signal::empty());
    out[i] = v;
  }
}

void menu_outputs(const Node& node, std::span<const Signal>, NodeState&, const BusMap&,
                  const BusMap&, float, SignalList& out) {
  out.assign(node.output_count, Signal::empty());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view name = output_name(node, i);
    if (name == "menu_open") {
      out[i] = Signal::make_bool(false);
    } else if (name == "menu_hover") {
      out[i] = Signal::make_float(-1.0f);
    } else if (auto f = core::parse_field_pin(name)) {
      const bool flag = f->kind == core::FieldPin::Kind::Contact ||
                        (f->kind == core::FieldPin::Kind::Zone && f->part == core::ZonePart::Act);
      out[i] = flag ? Signal::make_bool(false) : Signal::make_float(0.0f);
    }
  }
}

struct TouchRead {
  const BusMap& working;
  const BusMap& node_bus;
  std::string_view dev;
  std::string_view col;

  Signal operator()(std::string_view pin) const {
    Signal v;
    if (!col.empty()) v = read(node_bus, col, pin);
    if (v.is_empty()) v = read(working, dev, pin);
    return v;
  }
};

struct RecordedHit {
  std::uint64_t field;
  core::ZoneHit hit;
};

core::ZoneTree field_tree(const Node& node, std::size_t field) {
  std::string suffix = field == 0 ? std::string() : std::to_string(field);
  if (const core::Json* t = core::find_param(node.params, "zone_tree" + suffix)) {
    if (auto tree = core::ZoneTree::from_params(*t)) return std::move(*tree);
  }
  auto numbers = [&](const std::string& name) {
    auto items = core::param_array(node.params, name);
    return items ? core::json_f32_list(*items) : std::vector<float>{};
  };
  return core::ZoneTree::grid(numbers("col_edges" + suffix), numbers("row_edges" + suffix));
}

void touch_zones(const Node& node, std::span<const Signal>, NodeState&, const BusMap& working,
                 const BusMap& node_bus, float, SignalList& out) {
  const TouchRead rd{working, node_bus, str_param(node, "_automap_device_id"),
                     str_param(node, "_automap_collector_id")};
  const bool split = core::param_str(node.params, "field_mode", "") == "split";
  const std::size_t fields = split ? 2 : 1;
  std::vector<RecordedHit> hits;
  static constexpr std::string_view kPoint[3][3] = {
      {}, {"touch1_active", "touch1_x", "touch1_y"}, {"touch2_active", "touch2_x", "touch2_y"}};
  for (std::size_t f = 0; f < fields; ++f) {
    const core::ZoneTree tree = field_tree(node, f);
    std::array<int, 2> points{2, 1};
    std::size_t n = 2;
    if (split) {
      points = {f == 0 ? 1 : 2, 0};
      n = 1;
    }
    for (std::size_t k = 0; k < n; ++k) {
      const auto& names = kPoint[points[k]];
      if (!rd(names[0]).as_bool()) continue;
      const Signal x = rd(names[1]);
      const Signal y = rd(names[2]);
      const auto [u, v] = core::touch_to_unit(x.as_f32(), y.as_f32());
      const core::ZoneHit h = tree.hit(u, v);
      auto same = std::find_if(hits.begin(), hits.end(), [&](const RecordedHit& r) {
        return r.field == f && r.hit.id == h.id;
      });
      if (same != hits.end()) {
        same->hit = h;
      } else {
        hits.push_back({f, h});
      }
    }
  }
  out.assign(node.output_count, Signal::empty());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto pin = core::parse_field_pin(output_name(node, i));
    if (!pin) continue;
    switch (pin->kind) {
      case core::FieldPin::Kind::Zone: {
        const auto it = std::find_if(hits.begin(), hits.end(), [&](const RecordedHit& r) {
          return r.field == pin->field && r.hit.id == pin->zone;
        });
        const bool found = it != hits.end();
        if (pin->part == core::ZonePart::Act) {
          out[i] = Signal::make_bool(found);
        } else {
          const float value =
              !found ? 0.0f : (pin->part == core::ZonePart::X ? it->hit.u : it->hit.v);
          out[i] = Signal::make_float(value);
        }
        break;
      }
      case core::FieldPin::Kind::Contact: {
        const bool on = pin->field == 0
                            ? rd("btn_touchpad").as_bool()
                            : (rd("btn_touchpad2").as_bool() || rd("btn_misc2").as_bool());
        out[i] = Signal::make_bool(on);
        break;
      }
      case core::FieldPin::Kind::Pressure: {
        float best = 0.0f;
        auto take = [&](std::string_view p) {
          const Signal s = rd(p);
          if (s.is_empty()) return;
          const float v = s.as_f32();
          if (std::isnan(best) || v > best) best = v;
        };
        if (!split) {
          take("touch1_pressure");
          take("touch2_pressure");
        } else {
          take(pin->field == 0 ? "touch1_pressure" : "touch2_pressure");
        }
        out[i] = Signal::make_float(std::isnan(best) ? best : std::clamp(best, 0.0f, 1.0f));
        break;
      }
    }
  }
}

}  // namespace

void ensure_bus_kinds_installed() {
  static std::once_flag once;
  std::call_once(once, [] {
    using compute::ComputeHook;
    compute::install_compute_hook(ComputeHook::DeviceSource, device_source);
    compute::install_compute_hook(ComputeHook::DeviceSink, device_sink);
    compute::install_compute_hook(ComputeHook::Macro, macro);
    compute::install_compute_hook(ComputeHook::AutomapSplit, automap_split);
    compute::install_compute_hook(ComputeHook::Menu, menu_outputs);
    compute::install_compute_hook(ComputeHook::TouchZones, touch_zones);
  });
}

std::optional<std::string_view> touch_pressure_pin(std::string_view name) {
  if (name == "btn_touchpad" || name == "touchpad_any" || name == "touchpad_left" ||
      name == "touchpad_right" || name == "touchpad_center") {
    return "touch1_pressure";
  }
  if (name == "btn_touchpad2" || name == "btn_misc2") return "touch2_pressure";
  return std::nullopt;
}

}  // namespace tavix::engine::eval
