#include "tavix/graph/modules/menus/menu.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "tavix/core/menu.h"
#include "tavix/core/midi_pin.h"
#include "tavix/core/node_params.h"
#include "tavix/core/pin_frame.h"
#include "tavix/core/touchzones.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

using core::BusMap;
using core::Json;
using core::PinFrame;
using core::Signal;
using core::Vec2;

MenuOutputSlot classify_menu_output(std::string_view name) {
  using K = MenuOutputSlot::Kind;
  MenuOutputSlot s;
  if (const auto m = core::menu_slot_kind(name)) {
    if (m->kind == core::MenuSlot::Kind::Open) s.kind = K::Open;
    if (m->kind == core::MenuSlot::Kind::Hover) s.kind = K::Hover;
    return s;
  }
  const auto f = core::parse_field_pin(name);
  if (!f) return s;
  switch (f->kind) {
    case core::FieldPin::Kind::Contact:
      s.kind = K::Pulse;
      break;
    case core::FieldPin::Kind::Pressure:
      s.kind = K::Pressure;
      break;
    case core::FieldPin::Kind::Zone:
      s.zone = f->zone;
      s.kind = f->part == core::ZonePart::X   ? K::ZoneX
               : f->part == core::ZonePart::Y ? K::ZoneY
                                              : K::ZoneAct;
      break;
  }
  return s;
}

Signal menu_slot_value(const MenuOutputSlot& slot, bool open, std::int64_t h, float u, float v,
                       bool pulse) {
  using K = MenuOutputSlot::Kind;
  const bool hovered = h >= 0 && static_cast<std::uint64_t>(h) == slot.zone;
  switch (slot.kind) {
    case K::Open:
      return Signal::make_bool(open);
    case K::Hover:
      return Signal::make_float(static_cast<float>(h));
    case K::ZoneX:
      return Signal::make_float(hovered ? u : 0.0f);
    case K::ZoneY:
      return Signal::make_float(hovered ? v : 0.0f);
    case K::ZoneAct:
      return Signal::make_bool(open && hovered);
    case K::Pulse:
      return Signal::make_bool(pulse);
    case K::Pressure:
      return Signal::make_float(0.0f);
    case K::Empty:
      break;
  }
  return Signal::empty();
}

namespace {

constexpr std::size_t kStateSize = 16;
enum MenuIndex : std::size_t {
  kOpen = 0,
  kShow = 1,
  kSelect = 2,
  kHover = 3,
  kPulse = 4,
  kLastSelected = 5,
  kTouchpad = 6,
  kU = 7,
  kV = 8,
  kCount = 9,
  kGyroX = 10,
  kGyroY = 11,
  kLatched = 12,
  kNext = 13,
  kPrev = 14,
  kNavigated = 15,
};

constexpr float kPulseMs = 120.0f;

// A stored integer read back: saturating, NaN as 0.
std::int64_t stored_int(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

const Json& empty_object() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

std::uint64_t entry_zone(const Json& entry) {
  const Json* z = core::find_param(entry, "z");
  if (z == nullptr) return 0;
  if (z->is_number_unsigned()) return z->get<std::uint64_t>();
  if (z->is_number_integer() && z->get<std::int64_t>() >= 0) return z->get<std::uint64_t>();
  return 0;
}

// A boolean parameter whose present non-boolean value counts as true.
bool flag_default_true(const core::NodeParams& params, std::string_view key) {
  const Json* v = core::find_param(params, key);
  return v == nullptr || !v->is_boolean() || v->get<bool>();
}

float length(Vec2 v) {
  return std::sqrt(v.x * v.x + v.y * v.y);
}

// The fixed pin names the tick reads and writes, with their catalogue ids resolved once.
constexpr std::string_view kTouchpadPin = "btn_touchpad";
constexpr std::array<std::array<std::string_view, 3>, 2> kStick = {{
    {"left_stick", "left_stick_x", "left_stick_y"},
    {"right_stick", "right_stick_x", "right_stick_y"},
}};
constexpr std::array<std::array<std::string_view, 3>, 2> kTouch = {{
    {"touch1_active", "touch1_x", "touch1_y"},
    {"touch2_active", "touch2_x", "touch2_y"},
}};
constexpr std::array<std::string_view, 3> kGyro = {"gyro_x", "gyro_y", "gyro_z"};
constexpr std::array<std::string_view, 8> kDirections = {
    "left_stick_up",  "left_stick_down",  "left_stick_left",  "left_stick_right",
    "right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right"};

struct FixedPins {
  core::PinId touchpad = 0;
  std::array<std::array<core::PinId, 3>, 2> stick{};
  std::array<std::array<core::PinId, 3>, 2> touch{};
  std::array<core::PinId, 3> gyro{};
  std::array<core::PinId, 8> directions{};
};

const FixedPins& fixed_pins() {
  static const FixedPins ids = [] {
    const core::PinCatalog& c = core::pin_catalog();
    FixedPins out;
    out.touchpad = *c.index_of(kTouchpadPin);
    for (std::size_t s = 0; s < 2; ++s) {
      for (std::size_t i = 0; i < 3; ++i) {
        out.stick[s][i] = *c.index_of(kStick[s][i]);
        out.touch[s][i] = *c.index_of(kTouch[s][i]);
      }
    }
    for (std::size_t i = 0; i < kGyro.size(); ++i) out.gyro[i] = *c.index_of(kGyro[i]);
    for (std::size_t i = 0; i < kDirections.size(); ++i) {
      out.directions[i] = *c.index_of(kDirections[i]);
    }
    return out;
  }();
  return ids;
}

// A frame's catalogue slot by id: nothing when empty or when the frame has no slots.
const Signal* frame_slot(const PinFrame& frame, core::PinId id) {
  const std::span<const Signal> slots = frame.slots();
  return id < slots.size() && !slots[id].is_empty() ? &slots[id] : nullptr;
}

struct Scratch {
  std::vector<std::string_view> on;
  std::vector<std::uint8_t> named;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Device pins as the menu sees them: the values from before this tick withheld them, else the
// input frame.
struct DeviceReader {
  const core::PinKeyMap<Signal>* snapshot = nullptr;
  std::string_view device;
  const PinFrame& frame;

  const Signal* snap(std::string_view name) const {
    if (snapshot == nullptr || snapshot->empty()) return nullptr;
    const auto it = snapshot->find(core::PinKeyView{device, name});
    return it != snapshot->end() && !it->second.is_empty() ? &it->second : nullptr;
  }
  Signal pin(std::string_view name, core::PinId id) const {
    if (const Signal* s = snap(name)) return *s;
    const Signal* f = frame_slot(frame, id);
    return f != nullptr ? *f : Signal::empty();
  }
  // names and ids: the vector pin, then its x and y axes.
  Vec2 vector(const std::array<std::string_view, 3>& names,
              const std::array<core::PinId, 3>& ids) const {
    const Signal* s = snap(names[0]);
    if (s != nullptr) {
      if (s->is_vec2()) return s->vec2_value();
    } else if (snap(names[1]) == nullptr && snap(names[2]) == nullptr) {
      // When the axes were withheld, the frame's vector is the neutral value the hold wrote in
      // place of a vector the device never sent: the held axes are the stick.
      if (const Signal* f = frame_slot(frame, ids[0]); f != nullptr && f->is_vec2()) {
        return f->vec2_value();
      }
    }
    return {pin(names[1], ids[1]).as_f32(), pin(names[2], ids[2]).as_f32()};
  }
};

}  // namespace

void prepare_menu(const Node& node, PreparedParams& out) {
  MenuParams& p = out.emplace<MenuParams>();
  const core::NodeParams& np = node.params;
  p.device = core::param_str(np, "_automap_device_id", "");
  p.collector = core::param_str(np, "_automap_collector_id", "");
  if (!p.device.empty()) p.block_bank = "__src_block__:" + std::string(p.device);
  const std::string_view menu_id = core::param_str(np, "menu_id", "");
  p.has_menu_id = !menu_id.empty();
  if (p.has_menu_id) {
    for (std::size_t a = 0; a < 4; ++a) {
      p.menu_pins[a] = core::MenuPin::name(menu_id, static_cast<core::MenuAction>(a));
    }
  }
  const std::string_view activation = core::param_str(np, "activation_mode", "hold");
  p.activation = activation == "toggle"  ? MenuActivation::Toggle
                 : activation == "touch" ? MenuActivation::Touch
                 : activation == "never" ? MenuActivation::Never
                                         : MenuActivation::Hold;
  const std::string_view select_on = core::param_str(np, "select_on", "release");
  p.select_on = select_on == "press"   ? MenuSelectOn::Press
                : select_on == "click" ? MenuSelectOn::Click
                                       : MenuSelectOn::Release;
  p.deadzone = core::param_f32_not_nan(np, "pointer_deadzone", 0.25f);
  p.suppress_while_open = flag_default_true(np, "suppress_while_open");
  const std::string_view suppress = core::param_str(np, "suppress_mode", "partial");
  p.suppress = suppress == "full"    ? MenuSuppress::Full
               : suppress == "latch" ? MenuSuppress::Latch
                                     : MenuSuppress::Partial;
  p.hover_sticky = flag_default_true(np, "hover_sticky");
  const std::string_view source = core::param_str(np, "pointer_source", "left_stick");
  p.ptr_ls = core::param_bool(np, "ptr_ls", source == "left_stick");
  p.ptr_rs = core::param_bool(np, "ptr_rs", source == "right_stick");
  p.ptr_touch = core::param_bool(np, "ptr_touch", source == "touch1" || source == "touch2");
  const std::string_view which =
      core::param_str(np, "ptr_touch_which", source == "touch2" ? "touch2" : "touch1");
  p.touch2 = which == "touch2";
  p.touch_suppressed = {std::string(which) + "_active", std::string(which) + "_x",
                        std::string(which) + "_y"};
  for (std::size_t i = 0; i < 3; ++i) {
    p.touch_suppressed_ids[i] = core::pin_catalog().index_of(p.touch_suppressed[i]);
  }
  fixed_pins();
  p.ptr_gyro = core::param_bool(np, "ptr_gyro", false);
  p.pitch_roll = core::param_str(np, "ptr_gyro_axes", "pitch_yaw") == "pitch_roll";
  p.gyro_gain = core::param_f32_not_nan(np, "ptr_gyro_sens", 4.0f) * 10.0f / 0.35f;
  p.layout = zone_tree_for_field(np, 0);
  p.reading_order = core::menu_item_order(p.layout.tree);
  const Json* radial = core::find_param(np, "menu_radial");
  p.radial = radial != nullptr && radial->is_boolean() && radial->get<bool>();
  p.radial_origin = core::param_f32_not_nan(np, "menu_radial_origin", 0.0f);
  p.zone_mapping = core::param_str(np, "zone_mode", "mapping") == "mapping";
  p.request_devices = request_devices(node);
  p.slots.resize(node.output_count);
  for (std::size_t i = 0; i < p.slots.size(); ++i) {
    if (i < node.outputs.size()) p.slots[i] = classify_menu_output(node.outputs[i]);
  }

  const auto maps = core::param_array(np, "zone_maps");
  if (!maps) return;
  for (std::size_t i = 0; i < maps->size(); ++i) {
    const Json& entry = (*maps)[i].is_object() ? (*maps)[i] : empty_object();
    MenuZoneEntry e;
    e.json = &entry;
    e.index = i;
    e.zone = entry_zone(entry);
    if (const auto in = core::param_array(entry, "in")) {
      e.hover = !in->empty() && (*in)[0].is_string() &&
                (*in)[0].get_ref<const std::string&>() == "menu_hover";
    }
    e.config = ActivationConfig::from_params(entry);
    e.kind = PressKind::parse(e.config.mode);
    e.sequenced = OutputSequence::scheduled(entry);
    if (const auto outs = core::param_array(entry, "out")) {
      for (const Json& o : *outs) {
        if (o.is_string()) e.outs.push_back(o.get_ref<const std::string&>());
      }
    }
    const MidiVelocity velocity = MidiVelocity::from_params(entry);
    for (std::string_view name : e.outs) {
      MenuZoneOutput o;
      o.name = name;
      if (core::macro_pin_id(name) || core::MenuPin::parse(name) || core::is_flick_pin(name)) {
        o.kind = MenuZoneOutput::Kind::Macro;
      } else if (const auto d = stick_direction_axis(name)) {
        o.kind = MenuZoneOutput::Kind::Direction;
        o.stick = d->axis.starts_with("left_stick") ? 0 : 1;
        o.axis = d->axis.ends_with("_x") ? 0 : 1;
        o.sign = d->sign;
      } else {
        auto it = std::find_if(p.named.begin(), p.named.end(),
                               [&](const MenuNamedOutput& n) { return n.name == name; });
        if (it == p.named.end()) {
          MenuNamedOutput n;
          n.name = name;
          n.midi = core::is_midi_pin(name);
          n.id = core::pin_catalog().index_of(name);
          const core::DevicePin* pin = core::find_device_pin(name);
          n.kind = pin != nullptr ? pin->kind : core::PinKind::Bool;
          n.velocity = velocity;
          p.named.push_back(n);
          it = p.named.end() - 1;
        }
        o.slot = static_cast<std::size_t>(it - p.named.begin());
      }
      e.outputs.push_back(o);
    }
    p.entries.push_back(std::move(e));
  }
}

void eval_menu(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  static const MenuParams kDefaults;
  const MenuParams* pp = params.get<MenuParams>();
  const MenuParams& p = pp != nullptr ? *pp : kDefaults;
  const float dt = call.dt;
  const float dz = p.deadzone;
  BusMap& bus = call.node_bus;
  const BankKey bank_key("menumap:", key);
  const std::string_view bank = bank_key.view();
  // The node bank is resolved at its first write; every pin of it is written through its id.
  std::optional<core::BankId> bank_id;
  const FixedPins& ids = fixed_pins();
  const auto put_id = [&](core::PinId id, Signal signal) {
    if (!bank_id) bank_id = bus.bank_index(bank);
    bus.bank_at(*bank_id).set(id, signal);
  };
  const auto put = [&](std::string_view name, std::optional<core::PinId> id, Signal signal) {
    put_id(id ? *id : bus.pin_index(name), signal);
  };
  // A catalogue pin of the node bank as it stands now.
  const auto bank_pin = [&](core::PinId id) -> const Signal* {
    if (!bank_id) {
      const auto found = bus.find_bank(bank);
      return found ? bus.bank_at(*found).get(id) : nullptr;
    }
    return bus.bank_at(*bank_id).get(id);
  };

  const std::span<const Signal> collector =
      p.collector.empty() ? std::span<const Signal>() : call.node_bus.bank_slots(p.collector);
  const std::span<const Signal> device =
      p.device.empty() ? std::span<const Signal>() : call.working_bus.bank_slots(p.device);
  const PinFrame frame = PinFrame::from_banks(collector, device);

  const auto graph = call.table.find(kGraphStateKey);
  const NodeState* g = graph != call.table.end() ? &graph->second : nullptr;
  const DeviceReader rd{g != nullptr ? &g->held_values : nullptr, p.device, frame};

  // Menu pins: this tick's "macro" bank, else what the previous tick published there.
  const auto menu_pin = [&](std::size_t action) {
    if (!p.has_menu_id) return false;
    const std::string& name = p.menu_pins[action];
    if (const Signal* s = bus.get("macro", name); s != nullptr && s->as_bool()) return true;
    if (g == nullptr || g->macro_values.empty()) return false;
    const auto it = g->macro_values.find(core::PinKeyView{"macro", name});
    return it != g->macro_values.end() && it->second.as_bool();
  };
  const std::span<const Signal> inputs = call.inputs;
  const auto input_true = [&](std::size_t i) {
    return i < inputs.size() && !inputs[i].is_empty() && inputs[i].as_bool();
  };
  const bool show = input_true(1) || menu_pin(0);
  const bool select = input_true(2) || menu_pin(1);
  const bool next = menu_pin(2);
  const bool prev = menu_pin(3);
  const bool external = inputs.size() > 3 && inputs[3].is_vec2();

  NodeState& state = call.state(key);
  if (state.numbers.size() < kStateSize) state.numbers.resize(kStateSize, 0.0f);
  float* ms = state.numbers.data();
  const bool was_open = ms[kOpen] > 0.5f;
  const auto rising = [&](bool now, MenuIndex copy) { return now && !(ms[copy] > 0.5f); };
  const bool touchpad = rd.pin(kTouchpadPin, ids.touchpad).as_bool();

  // The pointer.
  Vec2 pos{};
  bool valid = false;
  bool ls_active = false;
  bool rs_active = false;
  bool touch_active = false;
  bool gyro_moving_or_out = false;  // the suppression variant of gyro activity
  std::int64_t latched = 0;
  const auto place = [&](Vec2 v) {
    pos = {std::clamp(0.5f + 0.5f * v.x, 0.0f, 1.0f), std::clamp(0.5f - 0.5f * v.y, 0.0f, 1.0f)};
  };
  if (external) {
    ms[kLatched] = 0.0f;
    const Vec2 e = inputs[3].vec2_value();
    valid = length(e) > dz;
    if (valid) place(e);
  } else {
    Vec2 l{};
    Vec2 r{};
    Vec2 t{};
    if (p.ptr_ls) {
      l = rd.vector(kStick[0], ids.stick[0]);
      ls_active = length(l) > dz;
    }
    if (p.ptr_rs) {
      r = rd.vector(kStick[1], ids.stick[1]);
      rs_active = length(r) > dz;
    }
    if (p.ptr_touch) {
      const std::size_t f = p.touch2 ? 1 : 0;
      touch_active = rd.pin(kTouch[f][0], ids.touch[f][0]).as_bool();
      if (touch_active) {
        t = {std::clamp(rd.pin(kTouch[f][1], ids.touch[f][1]).as_f32(), -1.0f, 1.0f),
             std::clamp(rd.pin(kTouch[f][2], ids.touch[f][2]).as_f32(), -1.0f, 1.0f)};
      }
    }
    const bool gyro_in_use = p.ptr_gyro && was_open;
    float gx = 0.0f;
    float gy = 0.0f;
    float gz = 0.0f;
    bool moving = false;
    bool gyro_active = false;
    if (gyro_in_use) {
      gx = rd.pin(kGyro[0], ids.gyro[0]).as_f32();
      gy = rd.pin(kGyro[1], ids.gyro[1]).as_f32();
      gz = rd.pin(kGyro[2], ids.gyro[2]).as_f32();
      moving = std::sqrt(gx * gx + gy * gy + gz * gz) > 0.05f;
      gyro_active = moving || length({ms[kGyroX], ms[kGyroY]}) > dz;
    }
    const bool latch = p.suppress == MenuSuppress::Latch;
    if (latch && was_open) {
      const std::array<bool, 5> active = {false, ls_active, rs_active, touch_active, gyro_active};
      const std::int64_t c = std::clamp<std::int64_t>(stored_int(ms[kLatched]), 0, 255);
      if (c >= 1 && c <= 4 && active[static_cast<std::size_t>(c)]) {
        latched = c;
      } else {
        for (std::size_t i = 1; i <= 4 && latched == 0; ++i) {
          if (active[i]) latched = static_cast<std::int64_t>(i);
        }
      }
    }
    ms[kLatched] = static_cast<float>(latched);
    Vec2 gyro{};
    if (!gyro_in_use || (latch && latched != 4)) {
      ms[kGyroX] = 0.0f;
      ms[kGyroY] = 0.0f;
    } else {
      const float gh = p.pitch_roll ? gx : gz;
      ms[kGyroX] = std::clamp(ms[kGyroX] + p.gyro_gain * dt * gh, -1.5f, 1.5f);
      ms[kGyroY] = std::clamp(ms[kGyroY] + p.gyro_gain * dt * gy, -1.5f, 1.5f);
      gyro = {ms[kGyroX], ms[kGyroY]};
      gyro_moving_or_out = moving || length(gyro) > dz;
    }
    Vec2 v{};
    if (latch) {
      const std::array<Vec2, 5> by_source = {Vec2{}, l, r, t, gyro};
      v = by_source[static_cast<std::size_t>(latched)];
    } else {
      v = {gyro.x + l.x + r.x + t.x, gyro.y + l.y + r.y + t.y};
    }
    const float n = length(v);
    if (n > 1.0f) v = {v.x / n, v.y / n};
    valid = touch_active || length(v) > dz;
    if (valid) place(v);
  }

  // Open state and steps.
  bool open = false;
  switch (p.activation) {
    case MenuActivation::Toggle:
      open = was_open != rising(show, kShow);
      break;
    case MenuActivation::Touch:
      open = valid;
      break;
    case MenuActivation::Never:
      open = false;
      break;
    case MenuActivation::Hold:
      open = show;
      break;
  }
  const int step = (rising(next, kNext) ? 1 : 0) - (rising(prev, kPrev) ? 1 : 0);
  const auto as_item = [](std::int64_t id) -> std::optional<std::uint32_t> {
    if (id < 0 || id > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(id);
  };

  // Hover. A closing tick keeps the stored hover, so that a release selects it.
  std::int64_t h = was_open ? stored_int(ms[kHover]) - 1 : -1;
  float u = ms[kU];
  float v = ms[kV];
  bool nav = ms[kNavigated] > 0.5f;
  std::int64_t last = stored_int(ms[kLastSelected]) - 1;
  if (open) {
    const auto hit = [&](float x, float y) {
      const core::ZoneHit z = p.layout.tree.hit(x, y);
      h = z.id;
      u = z.u;
      v = z.v;
      nav = false;
    };
    const auto rest = [&] {
      if (!(p.hover_sticky || nav)) {
        h = -1;
        nav = false;
      }
    };
    if (valid && p.radial) {
      const auto [f, r] = core::menu_pointer_polar((pos.x - 0.5f) * 2.0f, (pos.y - 0.5f) * 2.0f);
      if (r <= dz) {
        rest();
      } else {
        const float y = std::clamp((r - dz) / std::max(1.0f - dz, 0.001f), 0.0f, 0.999f);
        float x = std::fmod(f - p.radial_origin, 1.0f);
        if (x < 0.0f) x += 1.0f;
        hit(std::min(x, 0.9999f), y);
      }
    } else if (valid) {
      hit(pos.x, pos.y);
    } else {
      rest();
    }
    if (step != 0) {
      const auto current = as_item(h >= 0 ? h : last);
      if (const auto n = core::menu_step(p.reading_order, current, step)) {
        h = *n;
        u = 0.5f;
        v = 0.5f;
        nav = true;
      }
    }
  }

  // Selection: at most one per tick.
  std::optional<std::int64_t> chosen;
  if (h >= 0) {
    switch (p.select_on) {
      case MenuSelectOn::Press:
        if (open && rising(select, kSelect)) chosen = h;
        break;
      case MenuSelectOn::Click:
        if (open && rising(touchpad, kTouchpad)) chosen = h;
        break;
      case MenuSelectOn::Release:
        if (was_open && !open) chosen = h;
        break;
    }
  }
  if (!chosen && !was_open && !open && step != 0) {
    if (const auto n = core::menu_step(p.reading_order, as_item(last), step)) chosen = *n;
  }
  if (chosen) {
    ms[kPulse] = kPulseMs;
    ms[kLastSelected] = static_cast<float>(*chosen + 1);
    ms[kCount] += 1.0f;
    last = *chosen;
  }
  const bool pulse = ms[kPulse] > 0.0f;
  ms[kPulse] = std::max(0.0f, ms[kPulse] - 1000.0f * dt);
  if (!open) {
    h = -1;
    nav = false;
  }
  ms[kOpen] = open ? 1.0f : 0.0f;
  ms[kShow] = show ? 1.0f : 0.0f;
  ms[kSelect] = select ? 1.0f : 0.0f;
  ms[kHover] = static_cast<float>(h + 1);
  ms[kTouchpad] = touchpad ? 1.0f : 0.0f;
  ms[kU] = u;
  ms[kV] = v;
  ms[kNext] = next ? 1.0f : 0.0f;
  ms[kPrev] = prev ? 1.0f : 0.0f;
  ms[kNavigated] = nav ? 1.0f : 0.0f;

  // Zone outputs.
  Scratch& sc = scratch();
  sc.named.assign(p.named.size(), 0);
  std::array<std::optional<Vec2>, 2> stick_sums;
  if (p.zone_mapping) {
    for (const MenuZoneEntry& e : p.entries) {
      const bool pressed = e.hover
                               ? open && h >= 0 && static_cast<std::uint64_t>(h) == e.zone
                               : pulse && last >= 0 && static_cast<std::uint64_t>(last) == e.zone;
      const std::span<float> slot = press_slot(state.press_slots, e.index);
      bool on = press_kind_step(pressed, e.kind, e.config.window_ms, e.config.sustain, slot, dt);
      if (e.config.turbo) on = turbo_gate(on, e.config.window_ms, slot, dt);
      sc.on.clear();
      if (e.sequenced) {
        OutputSequence::prepare(*e.json, e.outs, on, state, {0, e.index}, dt, sc.on);
      } else {
        OutputSequence::follow(state, {0, e.index});
      }
      for (const MenuZoneOutput& o : e.outputs) {
        const bool out_on =
            e.sequenced ? std::find(sc.on.begin(), sc.on.end(), o.name) != sc.on.end() : on;
        switch (o.kind) {
          case MenuZoneOutput::Kind::Macro:
            if (out_on) bus.write_if_stronger("macro", o.name, Signal::make_bool(true));
            break;
          case MenuZoneOutput::Kind::Direction:
            if (out_on) {
              Vec2& s = stick_sums[o.stick].emplace(stick_sums[o.stick].value_or(Vec2{}));
              (o.axis == 0 ? s.x : s.y) += o.sign;
            }
            break;
          case MenuZoneOutput::Kind::Named:
            if (out_on) sc.named[o.slot] = 1;
            break;
        }
      }
    }
  }

  // Publishing: the input pins, then the zone outputs on top.
  // The frame from the banks holds catalogue slots only, which are its pin ids.
  const std::span<const Signal> frame_slots = frame.slots();
  for (std::size_t i = 0; i < frame_slots.size(); ++i) {
    if (!frame_slots[i].is_empty()) put_id(static_cast<core::PinId>(i), frame_slots[i]);
  }
  if (p.zone_mapping) {
    for (std::size_t i = 0; i < p.named.size(); ++i) {
      const MenuNamedOutput& n = p.named[i];
      const bool on = sc.named[i] != 0;
      if (!on) {
        const Signal* held = n.id ? frame_slot(frame, *n.id) : frame.get(n.name);
        if (held != nullptr && !held->is_empty()) continue;
      }
      if (n.midi) {
        write_midi_output(bank, n.name, on ? OutputState::On : OutputState::Off, 0.0f, n.velocity,
                          bus);
        continue;
      }
      switch (n.kind) {
        case core::PinKind::Number:
          put(n.name, n.id, Signal::make_float(on ? 1.0f : 0.0f));
          break;
        case core::PinKind::Int:
          put(n.name, n.id, Signal::make_int(on ? 1 : 0));
          break;
        case core::PinKind::Vec2:
          break;
        default:
          put(n.name, n.id, Signal::make_bool(on));
          break;
      }
    }
  }
  const auto bank_f32 = [&](core::PinId id) {
    const Signal* s = bank_pin(id);
    return s != nullptr ? s->as_f32() : 0.0f;
  };
  for (std::size_t s = 0; s < 2; ++s) {
    if (!stick_sums[s]) continue;
    const Vec2 sum = *stick_sums[s];
    const float x = sum.x != 0.0f ? std::clamp(sum.x, -1.0f, 1.0f) : bank_f32(ids.stick[s][1]);
    const float y = sum.y != 0.0f ? std::clamp(sum.y, -1.0f, 1.0f) : bank_f32(ids.stick[s][2]);
    put_id(ids.stick[s][1], Signal::make_float(x));
    put_id(ids.stick[s][2], Signal::make_float(y));
    put_id(ids.stick[s][0], Signal::make_vec2(x, y));
  }

  // Suppression of the pointer's sources while the menu is open.
  if (!external && p.suppress_while_open && open) {
    std::array<bool, 4> off{};  // left stick, right stick, touch, gyro
    switch (p.suppress) {
      case MenuSuppress::Latch:
        for (std::size_t i = 0; i < 4; ++i) off[i] = latched == static_cast<std::int64_t>(i + 1);
        break;
      case MenuSuppress::Full:
        off = {p.ptr_ls, p.ptr_rs, p.ptr_touch, p.ptr_gyro};
        break;
      case MenuSuppress::Partial:
        off = {p.ptr_ls && ls_active, p.ptr_rs && rs_active, p.ptr_touch && touch_active,
               p.ptr_gyro && gyro_moving_or_out};
        break;
    }
    const auto block = [&](std::string_view name) {
      if (!p.block_bank.empty()) bus.set(p.block_bank, name, Signal::make_bool(true));
    };
    for (std::size_t s = 0; s < 2; ++s) {
      if (!off[s]) continue;
      put_id(ids.stick[s][0], Signal::make_vec2(0.0f, 0.0f));
      put_id(ids.stick[s][1], Signal::make_float(0.0f));
      put_id(ids.stick[s][2], Signal::make_float(0.0f));
    }
    if (off[2]) {
      put(p.touch_suppressed[0], p.touch_suppressed_ids[0], Signal::make_bool(false));
      put(p.touch_suppressed[1], p.touch_suppressed_ids[1], Signal::make_float(0.0f));
      put(p.touch_suppressed[2], p.touch_suppressed_ids[2], Signal::make_float(0.0f));
      put_id(ids.touchpad, Signal::make_bool(false));
    }
    if (off[3]) {
      for (const core::PinId id : ids.gyro) put_id(id, Signal::make_float(0.0f));
    }
    for (std::size_t s = 0; s < 2; ++s) {
      if (!off[s]) continue;
      for (std::string_view name : kStick[s]) block(name);
    }
    if (off[2]) {
      for (const std::string& name : p.touch_suppressed) block(name);
      block(kTouchpadPin);
    }
    if (off[3]) {
      for (std::string_view name : kGyro) block(name);
    }
    // The direction pins follow the axes the bank now holds.
    PinFrame axes;
    axes.ensure_slots();
    for (std::size_t st = 0; st < 2; ++st) {
      for (std::size_t i = 1; i < 3; ++i) {
        const Signal* s = bank_pin(ids.stick[st][i]);
        if (s != nullptr && !s->is_empty()) axes.set_str(kStick[st][i], *s);
      }
    }
    write_stick_direction_pins(axes);
    for (const core::PinId id : ids.directions) {
      if (const Signal* s = frame_slot(axes, id)) put_id(id, *s);
    }
  }
  forward_device_requests(p.request_devices, bank, bus);

  // The output list.
  for (const MenuOutputSlot& slot : p.slots) {
    call.result.push_back(menu_slot_value(slot, open, h, u, v, pulse));
  }
  const bool selected = ms[kCount] > 0.0f && ms[kLastSelected] >= 1.0f;
  call.result.push_back(selected ? Signal::make_vec2(ms[kLastSelected] - 1.0f, ms[kCount])
                                 : Signal::empty());
  call.result.push_back(open && valid ? Signal::make_vec2(pos.x, pos.y) : Signal::empty());
}

namespace {
constexpr ModuleEntry kMenuModule{"module.menu", prepare_menu, eval_menu, OutputShape::Result,
                                  true};
}  // namespace

void install_menu_evaluator() {
  install_module(kMenuModule);
}

}  // namespace tavix::graph
