#include "tavix/graph/bus_kinds.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavix/core/midi_pin.h"
#include "tavix/core/touchzones.h"
#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/menus/menu.h"

namespace tavix::graph {
namespace {

using core::BusView;
using core::Signal;
using SignalList = std::vector<Signal>;

constexpr float kEpsilon = 1.0f / 8388608.0f;  // 2^-23

std::string_view output_name(const Node& node, std::size_t i) {
  return i < node.outputs.size() ? std::string_view(node.outputs[i]) : std::string_view();
}

std::string_view str_param(const Node& node, std::string_view name) {
  return core::param_str(node.params, name, "");
}

bool is_stick_name(std::string_view n) {
  return n == "left_stick" || n == "right_stick" || n == "left_stick_x" || n == "left_stick_y" ||
         n == "right_stick_x" || n == "right_stick_y";
}

// One field of a touch-zones node: a valid tree in the node's parameters, or the grid of its
// two edge lists.
struct FieldTree {
  const core::Json* tree = nullptr;  // a valid tree, or nothing for the grid
  std::span<const core::Json> cols;
  std::span<const core::Json> rows;

  core::ZoneHit hit(float u, float v) const;
};

// The pins a touch-zones node reads, by their position in the node's read list.
enum TouchPin : std::uint8_t {
  kTouch1Active,
  kTouch1X,
  kTouch1Y,
  kTouch2Active,
  kTouch2X,
  kTouch2Y,
  kBtnTouchpad,
  kBtnTouchpad2,
  kBtnMisc2,
  kTouch1Pressure,
  kTouch2Pressure,
  kTouchPinCount,
};
constexpr std::string_view kTouchPinNames[kTouchPinCount] = {
    "touch1_active", "touch1_x",      "touch1_y",  "touch2_active",   "touch2_x",       "touch2_y",
    "btn_touchpad",  "btn_touchpad2", "btn_misc2", "touch1_pressure", "touch2_pressure"};

// What the bus kinds read, resolved when the node is prepared: the bank texts, the names they
// read from their banks and what each output needs besides its value.
struct BusKindParams {
  std::uint64_t serial = 0;  // of this preparation: no two preparations share one
  std::string key;           // the node key (sources and sinks)
  std::string dev;           // "_automap_device_id"
  std::string col;           // "_automap_collector_id"
  // The pin names read: one per output (empty where the node names none), or for touch zones
  // the touch pins in TouchPin order.
  std::vector<std::string> names;
  std::vector<std::optional<core::PinId>> ids;  // per name: its catalogue id
  std::vector<Signal> fallback;                 // per output: the value when the bus has none
  std::vector<core::SignalKind> kinds;          // macros: the declared port kind per output
  std::vector<std::uint8_t> flags;              // sinks: a stick pin; splits: skipped
  float deadzone = 0.0f;
  // Touch zones: the pin each output names, the fields and whether there are two.
  std::vector<std::optional<core::FieldPin>> field_pins;
  std::array<FieldTree, 2> fields{};
  bool split = false;
};

const BusKindParams& bus_params(const PreparedParams& params) {
  static const BusKindParams kNone;
  const BusKindParams* p = params.get<BusKindParams>();
  return p != nullptr ? *p : kNone;
}

std::uint64_t next_params_serial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

BusKindParams& prepare_names(const Node& node, PreparedParams& out) {
  BusKindParams& p = out.emplace<BusKindParams>();
  p.serial = next_params_serial();
  if (node.key) p.key = *node.key;
  p.dev = str_param(node, "_automap_device_id");
  p.col = str_param(node, "_automap_collector_id");
  p.names.resize(node.output_count);
  for (std::size_t i = 0; i < p.names.size(); ++i) p.names[i] = output_name(node, i);
  p.ids.resize(p.names.size());
  for (std::size_t i = 0; i < p.names.size(); ++i)
    p.ids[i] = core::pin_catalog().index_of(p.names[i]);
  p.fallback.assign(node.output_count, Signal::empty());
  p.kinds.assign(node.output_count, core::SignalKind::Bool);
  p.flags.assign(node.output_count, 0);
  return p;
}

Signal midi_zero(std::string_view name) {
  return core::midi_pin_zero(name).value_or(Signal::empty());
}

void prepare_device_source(const Node& node, PreparedParams& out) {
  BusKindParams& p = prepare_names(node, out);
  if (!p.key.starts_with("midi_in:")) return;
  for (std::size_t i = 0; i < p.names.size(); ++i) {
    if (!p.names[i].empty()) p.fallback[i] = midi_zero(p.names[i]);
  }
}

}  // namespace

// The ids a bus kind reads on one bus: the bank of one key and, per name the node reads that is
// no catalogue pin, that name's id. Kept in the node's state from tick to tick, and found again
// whenever the bus's tables or the node's preparation changed, so they are always what a lookup
// by text would find.
struct BankReadIds {
  std::uint64_t generation = 0;  // of the bus they were found on; 0: none found yet
  std::uint64_t serial = 0;      // of the preparation they were found for
  std::optional<core::BankId> bank;
  std::vector<std::optional<core::PinId>> pins;  // per name (catalogue names: unused)

  // The bank of key on bus, or nullptr; refreshes the ids first when they may differ. key is
  // the same text for one preparation.
  const core::SignalBank* bank_on(BusView bus, std::string_view key, const BusKindParams& p) {
    if (generation == 0 || generation != bus.generation() || serial != p.serial) {
      find_again(bus, key, p);
    }
    return bank ? &bus.bank_at(*bank) : nullptr;
  }
  [[gnu::noinline]] void find_again(BusView bus, std::string_view key, const BusKindParams& p) {
    bank = core::BusNameResolver::find_bank(bus, key);
    pins.assign(p.names.size(), std::nullopt);
    for (std::size_t i = 0; i < p.names.size(); ++i) {
      if (!p.ids[i]) pins[i] = core::BusNameResolver::find_pin(bus, p.names[i]);
    }
    generation = bus.generation();
    serial = p.serial;
  }
  // Name i of p from bank (the one bank_on gave): catalogue names by their id, the others by
  // the id found for them.
  Signal read(const core::SignalBank* b, const BusKindParams& p, std::size_t i) const {
    const std::optional<core::PinId>& id = p.ids[i] ? p.ids[i] : pins[i];
    const Signal* s = b != nullptr && id ? b->get(*id) : nullptr;
    return s != nullptr ? *s : Signal::empty();
  }
};

// A node reads at most two banks: its own (sources, sinks), the macro bank and its vector
// twin, or the collector's bank on the node bus and the device's on the working bus.
struct BusReadIds {
  BankReadIds first;
  BankReadIds second;
};

namespace {

// The node's own ids, made on first use.
BusReadIds& read_ids(NodeState& state) {
  if (!state.bus_read_ids) state.bus_read_ids = make_box<BusReadIds>();
  return *state.bus_read_ids;
}

void device_source(const PreparedParams& params, std::span<const Signal>, NodeState& state,
                   BusView working, BusView, float, SignalList& out) {
  const BusKindParams& p = bus_params(params);
  out.assign(p.names.size(), Signal::empty());
  BankReadIds& ids = read_ids(state).first;
  const core::SignalBank* bank = ids.bank_on(working, p.key, p);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (p.names[i].empty()) continue;
    const Signal v = ids.read(bank, p, i);
    out[i] = v.is_empty() ? p.fallback[i] : v;
  }
}

void prepare_device_sink(const Node& node, PreparedParams& out) {
  BusKindParams& p = prepare_names(node, out);
  p.deadzone = core::param_f32(node.params, "deadzone", 0.0f);
  for (std::size_t i = 0; i < p.names.size(); ++i) p.flags[i] = is_stick_name(p.names[i]) ? 1 : 0;
}

void device_sink(const PreparedParams& params, std::span<const Signal>, NodeState& state,
                 BusView working, BusView, float, SignalList& out) {
  const BusKindParams& p = bus_params(params);
  out.assign(p.names.size(), Signal::empty());
  const float dz = p.deadzone;
  const float s = std::max(1.0f - dz, kEpsilon);
  BankReadIds& ids = read_ids(state).first;
  const core::SignalBank* bank = ids.bank_on(working, p.key, p);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (p.names[i].empty()) continue;
    Signal v = ids.read(bank, p, i);
    if (!v.is_empty() && dz > 0.0f && p.flags[i] != 0) {
      if (v.is_float()) {
        const float x = v.float_value();
        if (!std::isnan(x)) {
          v = Signal::make_float(dz > std::fabs(x) ? 0.0f
                                                   : std::copysign((std::fabs(x) - dz) / s, x));
        }
      } else if (v.is_vec2()) {
        const core::Vec2 q = v.vec2_value();
        const float m = std::sqrt(q.x * q.x + q.y * q.y);
        v = dz > m ? Signal::make_vec2(0.0f, 0.0f)
                   : Signal::make_vec2(q.x / m * (m - dz) / s, q.y / m * (m - dz) / s);
      }
    }
    out[i] = v;
  }
}

// The declared kind of the macro port whose pin name is name (a later port of the same id
// wins); Bool when none is declared.
core::SignalKind macro_port_kind(const Node& node, std::string_view name) {
  core::SignalKind kind = core::SignalKind::Bool;
  const auto id = core::macro_pin_id(name);
  auto ports = core::param_array(node.params, "macro_ports");
  if (!id || !ports) return kind;
  for (const core::Json& port : *ports) {
    const core::Json* pid = core::find_param(port, "id");
    const core::Json* pname = core::find_param(port, "name");
    if (pid == nullptr || pname == nullptr || !pid->is_string() || !pname->is_string()) continue;
    const std::string& text = pid->get_ref<const std::string&>();
    if (text.empty() || text != *id) continue;
    const std::string_view type = core::param_str(port, "type", "");
    kind = type == "float"  ? core::SignalKind::Float
           : type == "vec2" ? core::SignalKind::Vec2
           : type == "any"  ? core::SignalKind::Empty
                            : core::SignalKind::Bool;
  }
  return kind;
}

void prepare_macro(const Node& node, PreparedParams& out) {
  BusKindParams& p = prepare_names(node, out);
  for (std::size_t i = 0; i < p.names.size(); ++i) p.kinds[i] = macro_port_kind(node, p.names[i]);
}

void macro(const PreparedParams& params, std::span<const Signal>, NodeState& state, BusView,
           BusView node_bus, float, SignalList& out) {
  const BusKindParams& p = bus_params(params);
  out.assign(p.names.size(), Signal::empty());
  BusReadIds& ids = read_ids(state);
  const core::SignalBank* scalars = ids.first.bank_on(node_bus, "macro", p);
  const core::SignalBank* vectors = ids.second.bank_on(node_bus, "macro#v2", p);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = compute::coerce_signal(p.kinds[i], ids.first.read(scalars, p, i),
                                    ids.second.read(vectors, p, i));
  }
}

void prepare_automap_split(const Node& node, PreparedParams& out) {
  BusKindParams& p = prepare_names(node, out);
  for (std::size_t i = 0; i < p.names.size(); ++i) {
    p.flags[i] = p.names[i] == "automap_pass" ? 1 : 0;
    p.fallback[i] = midi_zero(p.names[i]);
  }
}

// Reads a pin from the collector's bank on the node bus when the node names a collector, else
// (or where the collector has no value) from the device's bank on the working bus.
struct CollectorOrDevice {
  const BusKindParams& p;
  BusReadIds& ids;
  const core::SignalBank* col;
  const core::SignalBank* dev;

  CollectorOrDevice(const BusKindParams& params, BusReadIds& read_ids, BusView working,
                    BusView node_bus)
      : p(params),
        ids(read_ids),
        col(p.col.empty() ? nullptr : ids.first.bank_on(node_bus, p.col, p)),
        dev(ids.second.bank_on(working, p.dev, p)) {}

  Signal operator()(std::size_t i) const {
    Signal v;
    if (!p.col.empty()) v = ids.first.read(col, p, i);
    if (v.is_empty()) v = ids.second.read(dev, p, i);
    return v;
  }
};

void automap_split(const PreparedParams& params, std::span<const Signal>, NodeState& state,
                   BusView working, BusView node_bus, float, SignalList& out) {
  const BusKindParams& p = bus_params(params);
  out.assign(p.names.size(), Signal::empty());
  const CollectorOrDevice rd(p, read_ids(state), working, node_bus);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (p.flags[i] != 0) continue;
    const Signal v = rd(i);
    out[i] = v.is_empty() ? p.fallback[i] : v;
  }
}

// The menu node met on the compute path yields its idle values, decided by the output names.
void prepare_menu_outputs(const Node& node, PreparedParams& out) {
  BusKindParams& p = prepare_names(node, out);
  for (std::size_t i = 0; i < p.names.size(); ++i) {
    p.fallback[i] = menu_slot_value(classify_menu_output(p.names[i]), false, -1, 0.0f, 0.0f, false);
  }
}

void menu_outputs(const PreparedParams& params, std::span<const Signal>, NodeState&, BusView,
                  BusView, float, SignalList& out) {
  const BusKindParams& p = bus_params(params);
  out.assign(p.fallback.begin(), p.fallback.end());
}

struct RecordedHit {
  std::uint64_t field = 0;
  core::ZoneHit hit;
};

// The zone trees are found in the parameters when the node is prepared and walked in place on
// every evaluation, which keeps the tick free of allocation.

// Whether value reads as a zone tree (same rules as ZoneTree::from_params).
bool json_is_leaf(const core::Json& value) {
  return core::zone_leaf_id(value).has_value();
}

bool json_tree_valid(const core::Json& value) {
  if (!value.is_object()) return false;
  if (const auto id = core::zone_leaf_id(value)) return *id <= core::kMaxZoneId;
  const core::Json* axis = core::find_param(value, "axis");
  const core::Json* t = core::find_param(value, "t");
  const core::Json* a = core::find_param(value, "a");
  const core::Json* b = core::find_param(value, "b");
  if (axis == nullptr || !axis->is_string() || t == nullptr || !t->is_number() || a == nullptr ||
      b == nullptr) {
    return false;
  }
  const std::string& ax = axis->get_ref<const std::string&>();
  return (ax == "h" || ax == "v") && json_tree_valid(*a) && json_tree_valid(*b);
}

struct ZoneBox {
  float left = 0.0f;
  float top = 0.0f;
  float right = 1.0f;
  float bottom = 1.0f;

  core::ZoneHit leaf(std::uint32_t id, float u, float v) const {
    core::ZoneHit h;
    h.id = id;
    h.u = right <= left ? 0.0f : std::clamp((u - left) / (right - left), 0.0f, 1.0f);
    h.v = bottom <= top ? 0.0f : std::clamp((v - top) / (bottom - top), 0.0f, 1.0f);
    return h;
  }
};

// Hit test of a valid tree.
core::ZoneHit json_tree_hit(const core::Json* node, float u, float v) {
  ZoneBox box;
  while (!json_is_leaf(*node)) {
    const bool horizontal = core::param_str(*node, "axis", "") == "h";
    const float t = core::param_f32(*node, "t", 0.0f);
    if (horizontal) {
      const float cut = core::zone_cut_within(t, box.top, box.bottom);
      if (v < cut) {
        box.bottom = cut;
        node = core::find_param(*node, "a");
      } else {
        box.top = cut;
        node = core::find_param(*node, "b");
      }
    } else {
      const float cut = core::zone_cut_within(t, box.left, box.right);
      if (u < cut) {
        box.right = cut;
        node = core::find_param(*node, "a");
      } else {
        box.left = cut;
        node = core::find_param(*node, "b");
      }
    }
  }
  return box.leaf(static_cast<std::uint32_t>(core::find_param(*node, "id")->get<std::uint64_t>()),
                  u, v);
}

// Hit test of the grid that ZoneTree::grid builds from the number elements of the two lists.
core::ZoneHit grid_hit(std::span<const core::Json> cols, std::span<const core::Json> rows, float u,
                       float v) {
  ZoneBox box;
  std::size_t row = 0;
  for (const core::Json& e : rows) {
    if (!e.is_number()) continue;
    const float cut = core::zone_cut_within(core::param_f32(&e, 0.0f), box.top, box.bottom);
    if (v < cut) {
      box.bottom = cut;
      break;
    }
    box.top = cut;
    ++row;
  }
  std::size_t col = 0;
  std::size_t col_count = 0;
  bool col_found = false;
  for (const core::Json& e : cols) {
    if (!e.is_number()) continue;
    ++col_count;
    if (col_found) continue;
    const float cut = core::zone_cut_within(core::param_f32(&e, 0.0f), box.left, box.right);
    if (u < cut) {
      box.right = cut;
      col_found = true;
      continue;
    }
    box.left = cut;
    ++col;
  }
  return box.leaf(static_cast<std::uint32_t>(row * (col_count + 1) + col), u, v);
}

core::ZoneHit FieldTree::hit(float u, float v) const {
  return tree != nullptr ? json_tree_hit(tree, u, v) : grid_hit(cols, rows, u, v);
}

FieldTree field_tree(const Node& node, std::size_t field) {
  FieldTree f;
  const core::Json* t = core::find_param(node.params, field == 0 ? "zone_tree" : "zone_tree1");
  if (t != nullptr && json_tree_valid(*t)) {
    f.tree = t;
    return f;
  }
  if (auto c = core::param_array(node.params, field == 0 ? "col_edges" : "col_edges1")) f.cols = *c;
  if (auto r = core::param_array(node.params, field == 0 ? "row_edges" : "row_edges1")) f.rows = *r;
  return f;
}

// The trees and the output pins are parsed here; the tick reads them from the prepared record
// (the trees stay in the node's parameters, which outlive the preparation).
void prepare_touch_zones(const Node& node, PreparedParams& out) {
  BusKindParams& p = prepare_names(node, out);
  p.names.assign(std::begin(kTouchPinNames), std::end(kTouchPinNames));
  p.ids.resize(p.names.size());
  for (std::size_t i = 0; i < p.names.size(); ++i)
    p.ids[i] = core::pin_catalog().index_of(p.names[i]);
  p.field_pins.resize(node.output_count);
  for (std::size_t i = 0; i < p.field_pins.size(); ++i)
    p.field_pins[i] = core::parse_field_pin(output_name(node, i));
  p.split = core::param_str(node.params, "field_mode", "") == "split";
  p.fields[0] = field_tree(node, 0);
  if (p.split) p.fields[1] = field_tree(node, 1);
}

void touch_zones(const PreparedParams& params, std::span<const Signal>, NodeState& state,
                 BusView working, BusView node_bus, float, SignalList& out) {
  const BusKindParams* prepared = params.get<BusKindParams>();
  if (prepared == nullptr) {
    out.clear();
    return;
  }
  const BusKindParams& p = *prepared;
  const CollectorOrDevice rd(p, read_ids(state), working, node_bus);
  const bool split = p.split;
  const std::size_t fields = split ? 2 : 1;
  // At most one hit per touch point: two points in all.
  std::array<RecordedHit, 2> hits{};
  std::size_t hit_count = 0;
  static constexpr TouchPin kPoint[3][3] = {
      {}, {kTouch1Active, kTouch1X, kTouch1Y}, {kTouch2Active, kTouch2X, kTouch2Y}};
  for (std::size_t f = 0; f < fields; ++f) {
    const FieldTree& tree = p.fields[f];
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
      auto same = std::find_if(hits.begin(), hits.begin() + hit_count, [&](const RecordedHit& r) {
        return r.field == f && r.hit.id == h.id;
      });
      if (same != hits.begin() + hit_count) {
        same->hit = h;
      } else {
        hits[hit_count++] = {f, h};
      }
    }
  }
  out.assign(p.field_pins.size(), Signal::empty());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::optional<core::FieldPin>& pin = p.field_pins[i];
    if (!pin) continue;
    switch (pin->kind) {
      case core::FieldPin::Kind::Zone: {
        const auto end = hits.begin() + hit_count;
        const auto it = std::find_if(hits.begin(), end, [&](const RecordedHit& r) {
          return r.field == pin->field && r.hit.id == pin->zone;
        });
        const bool found = it != end;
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
        const bool on = pin->field == 0 ? rd(kBtnTouchpad).as_bool()
                                        : (rd(kBtnTouchpad2).as_bool() || rd(kBtnMisc2).as_bool());
        out[i] = Signal::make_bool(on);
        break;
      }
      case core::FieldPin::Kind::Pressure: {
        float best = 0.0f;
        auto take = [&](TouchPin pressure) {
          const Signal s = rd(pressure);
          if (s.is_empty()) return;
          const float v = s.as_f32();
          if (std::isnan(best) || v > best) best = v;
        };
        if (!split) {
          take(kTouch1Pressure);
          take(kTouch2Pressure);
        } else {
          take(pin->field == 0 ? kTouch1Pressure : kTouch2Pressure);
        }
        out[i] = Signal::make_float(std::isnan(best) ? best : std::clamp(best, 0.0f, 1.0f));
        break;
      }
    }
  }
}

}  // namespace

void ensure_bus_kinds_installed() {
  // Checked several times per tick: after the first call only this load runs, not call_once.
  static std::atomic<bool> installed{false};
  if (installed.load(std::memory_order_acquire)) return;
  static std::once_flag once;
  std::call_once(once, [] {
    static constexpr ComputeEntry kEntries[] = {
        {"device.source", prepare_device_source, device_source, false, nullptr, true},
        {"device.sink", prepare_device_sink, device_sink},
        {"module.macro", prepare_macro, macro},
        {"module.automap_split", prepare_automap_split, automap_split},
        {"module.menu", prepare_menu_outputs, menu_outputs},
        {"module.touch_zones", prepare_touch_zones, touch_zones},
    };
    for (const ComputeEntry& e : kEntries) install_compute(e);
  });
  installed.store(true, std::memory_order_release);
}

std::optional<std::string_view> touch_pressure_pin(std::string_view name) {
  if (name == "btn_touchpad" || name == "touchpad_any" || name == "touchpad_left" ||
      name == "touchpad_right" || name == "touchpad_center") {
    return "touch1_pressure";
  }
  if (name == "btn_touchpad2" || name == "btn_misc2") return "touch2_pressure";
  return std::nullopt;
}

}  // namespace tavix::graph
