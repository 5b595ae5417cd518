#include "tavix/graph/modules/menus/menu.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "tavix/core/menu.h"
#include "tavix/core/midi_pin.h"
#include "tavix/core/node_params.h"
#include "tavix/core/param_table.h"
#include "tavix/core/pin_frame.h"
#include "tavix/core/touchzones.h"
#include "tavix/graph/modules/shared/bus_ids.h"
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

float length(Vec2 v) {
  return std::sqrt(v.x * v.x + v.y * v.y);
}

// The fixed pin names the tick reads and writes, with their catalogue ids resolved once.
constexpr std::string_view kTouchpadPin = "btn_touchpad";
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
        out.stick[s][i] = *c.index_of(kStickVectorAndAxes[s][i]);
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

namespace {

// The settings read as they stand; the pointer sources' flags take defaults from the pointer
// source, so they are read after it.
struct MenuSettings {
  std::string menu_id;
  std::string pointer_source;
  float gyro_sens = 4.0f;
};

constexpr auto kMenuSettings =
    core::param_table(core::text("menu_id", &MenuSettings::menu_id, ""),
                      core::text("pointer_source", &MenuSettings::pointer_source, "left_stick"),
                      // a NaN gain would reach the pointer: it reads as the default
                      core::number("ptr_gyro_sens", &MenuSettings::gyro_sens, 4.0f));

// A zone entry's zone (a non-negative integer) and its outputs, in order.
constexpr auto kMenuZoneEntryParams =
    core::param_table(core::number("z", &MenuZoneEntry::zone, std::uint64_t{0}),
                      core::list("out", &MenuZoneEntry::outs, core::text_item));

// The entry at position index of "zone_maps", read on its own; an element that is no object is
// an entry without settings (it keeps its place: the position is its press slot).
std::optional<MenuZoneEntry> read_menu_entry(const Json& element, std::size_t index) {
  const Json& entry = core::object_or_empty(element);
  MenuZoneEntry e;
  e.json = &entry;
  e.index = index;
  if (const auto in = core::param_array(entry, "in")) {
    e.hover = !in->empty() && (*in)[0].is_string() &&
              (*in)[0].get_ref<const std::string&>() == "menu_hover";
  }
  e.config = ActivationConfig::from_params(entry);
  e.kind = PressKind::parse(e.config.mode);
  e.sequenced = OutputSequence::scheduled(entry);
  core::read_params(entry, kMenuZoneEntryParams, e);
  if (e.sequenced) e.plan = OutputPlan::from_params(entry, e.outs);
  return e;
}

// The entries' outputs, classified once every entry is read: the macro and the named outputs get
// one slot per name across the entries (a named output keeps the velocity of its first entry).
void link_menu_entries(MenuParams& p) {
  for (MenuZoneEntry& e : p.entries) {
    const MidiVelocity velocity = MidiVelocity::from_params(*e.json);
    for (std::string_view name : e.outs) {
      MenuZoneOutput o;
      o.name = name;
      if (core::macro_pin_id(name) || core::MenuPin::parse(name) || core::is_flick_pin(name)) {
        o.kind = MenuZoneOutput::Kind::Macro;
        o.slot = name_slot(p.macro_names, name);
      } else if (const auto d = stick_direction_axis(name)) {
        o.kind = MenuZoneOutput::Kind::Direction;
        o.stick = d->axis.starts_with("left_stick") ? 0 : 1;
        o.axis = d->axis.ends_with("_x") ? 0 : 1;
        o.sign = d->sign;
      } else {
        o.slot = named_output_slot(p.named, name, velocity);
      }
      e.outputs.push_back(o);
    }
  }
}

constexpr auto kMenuParams =
    core::param_table(
        core::choice("activation_mode", &MenuParams::activation, MenuActivation::Hold,
                     {{"toggle", MenuActivation::Toggle},
                      {"touch", MenuActivation::Touch},
                      {"never", MenuActivation::Never}}),
        core::choice("select_on", &MenuParams::select_on, MenuSelectOn::Release,
                     {{"press", MenuSelectOn::Press}, {"click", MenuSelectOn::Click}}),
        // Every comparison with the deadzone is strict, so a NaN one makes no stick, gyro or
        // radial distance count as out of it.
        core::number("pointer_deadzone", &MenuParams::deadzone, 0.25f, core::keeps_nan),
        // A flag given as anything but true or false reads as its default, true.
        core::flag("suppress_while_open", &MenuParams::suppress_while_open, true),
        core::choice("suppress_mode", &MenuParams::suppress, MenuSuppress::Partial,
                     {{"full", MenuSuppress::Full}, {"latch", MenuSuppress::Latch}}),
        core::flag("hover_sticky", &MenuParams::hover_sticky, true),
        core::flag("ptr_gyro", &MenuParams::ptr_gyro, false),
        core::choice("ptr_gyro_axes", &MenuParams::pitch_roll, false, {{"pitch_roll", true}}),
        core::flag("menu_radial", &MenuParams::radial, false),
        // A NaN origin would reach the hovered position: it reads as the default.
        core::number("menu_radial_origin", &MenuParams::radial_origin, 0.0f),
        core::choice("zone_mode", &MenuParams::zone_mapping, true, {{"mapping", true}}, false),
        core::list("zone_maps", &MenuParams::entries, read_menu_entry))
        .then(link_menu_entries);

}  // namespace

void prepare_menu(const Node& node, PreparedParams& out) {
  MenuParams& p = out.emplace<MenuParams>();
  p.serial = next_preparation_serial();
  const core::NodeParams& np = node.params;
  read_automap_sources(np, p);
  core::read_params(np, kMenuParams, p);
  MenuSettings settings;
  core::read_params(np, kMenuSettings, settings);
  if (!p.device.empty()) p.block_bank = "__src_block__:" + p.device;
  p.has_menu_id = !settings.menu_id.empty();
  if (p.has_menu_id) {
    for (std::size_t a = 0; a < 4; ++a) {
      p.menu_pins[a] = core::MenuPin::name(settings.menu_id, static_cast<core::MenuAction>(a));
    }
  }
  const std::string_view source = settings.pointer_source;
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
  p.gyro_gain = settings.gyro_sens * 10.0f / 0.35f;
  p.layout = zone_tree_for_field(np, 0);
  p.reading_order = core::menu_item_order(p.layout.tree);
  p.requests = DeviceRequests::from_node(node);
  p.slots.resize(node.output_count);
  for (std::size_t i = 0; i < p.slots.size(); ++i) {
    if (i < node.outputs.size()) p.slots[i] = classify_menu_output(node.outputs[i]);
  }
}

namespace {

// The positions of the node's texts in its BusIds. Node bus banks: the node bank, "macro", the
// block bank, the collector; working bus banks: the device. Pins of the node bus: the three
// suppressed touch pins, the four menu pins, the named outputs, then the macro outputs.
enum MenuNodeBank : std::size_t { kMenuOwnBank, kMenuMacroBank, kMenuBlockBank, kMenuCollector };
enum MenuWorkingBank : std::size_t { kMenuDevice };
enum MenuPinSlot : std::size_t { kMenuTouchPins = 0, kMenuMenuPins = 3, kMenuNamedPins = 7 };

std::size_t macro_pin_slot(const MenuParams& p, std::size_t macro) {
  return kMenuNamedPins + p.named.size() + macro;
}

// What every phase of one tick works on.
struct MenuTick {
  const MenuParams& p;
  ModuleCall& call;
  std::string_view bank;  // "menumap:<node key>"
  BusIds& ids;            // on the node bus
  const PinFrame& frame;
  const DeviceReader& rd;
  float* ms;  // the node's numbers
  float dt;
  NodeState& state;
  // The node bank is made at its first write; every pin of it is written through its id.
  std::optional<core::BankId> bank_id;

  core::MutableBusView bus() { return call.node_bus; }
  // Called for every pin of the node bank: its id is at hand after the first write.
  [[gnu::always_inline]] void put_id(core::PinId id, Signal signal) {
    const core::BankId own = bank_id ? *bank_id : make_bank();
    bus().bank_at(own).set(id, signal);
  }
  [[gnu::noinline]] core::BankId make_bank() {
    bank_id = ids.bank(bus(), kMenuOwnBank, bank);
    return *bank_id;
  }
  void put(std::string_view name, std::optional<core::PinId> id, std::size_t slot, Signal signal) {
    put_id(id ? *id : ids.pin(bus(), slot, name), signal);
  }
  // A catalogue pin of the node bank as it stands now.
  const Signal* bank_pin(core::PinId id) {
    if (!bank_id) {
      const auto found = ids.find_bank(bus(), kMenuOwnBank, bank);
      return found ? bus().bank_at(*found).get(id) : nullptr;
    }
    return bus().bank_at(*bank_id).get(id);
  }
  bool rising(bool now, MenuIndex copy) const { return now && !(ms[copy] > 0.5f); }
};

// The show, select, next and previous controls: the wired inputs or the node's menu pins.
struct MenuControls {
  bool show = false;
  bool select = false;
  bool next = false;
  bool prev = false;
  bool external = false;  // a wired pointer vector
  bool touchpad = false;
};

MenuControls read_menu_controls(MenuTick& t, const NodeState* graph) {
  const MenuParams& p = t.p;
  // Menu pins: this tick's "macro" bank, else what the previous tick published there.
  const std::optional<core::BankId> macro =
      p.has_menu_id ? t.ids.find_bank(t.bus(), kMenuMacroBank, "macro") : std::nullopt;
  const auto menu_pin = [&](std::size_t action) {
    if (!p.has_menu_id) return false;
    const std::string& name = p.menu_pins[action];
    if (macro) {
      if (const auto pin = t.ids.find_pin(t.bus(), kMenuMenuPins + action, name)) {
        const Signal* s = t.bus().bank_at(*macro).get(*pin);
        if (s != nullptr && s->as_bool()) return true;
      }
    }
    if (graph == nullptr || graph->macro_values.empty()) return false;
    const auto it = graph->macro_values.find(core::PinKeyView{"macro", name});
    return it != graph->macro_values.end() && it->second.as_bool();
  };
  const std::span<const Signal> inputs = t.call.inputs;
  const auto input_true = [&](std::size_t i) {
    return i < inputs.size() && !inputs[i].is_empty() && inputs[i].as_bool();
  };
  MenuControls c;
  c.show = input_true(1) || menu_pin(0);
  c.select = input_true(2) || menu_pin(1);
  c.next = menu_pin(2);
  c.prev = menu_pin(3);
  c.external = inputs.size() > 3 && inputs[3].is_vec2();
  c.touchpad = t.rd.pin(kTouchpadPin, fixed_pins().touchpad).as_bool();
  return c;
}

// The pointer in the menu's unit square, and which of its sources are active.
struct MenuPointer {
  Vec2 pos{};
  bool valid = false;
  bool ls_active = false;
  bool rs_active = false;
  bool touch_active = false;
  bool gyro_moving_or_out = false;  // the suppression variant of gyro activity
  std::int64_t latched = 0;
};

void place_pointer(MenuPointer& ptr, Vec2 v) {
  ptr.pos = {std::clamp(0.5f + 0.5f * v.x, 0.0f, 1.0f), std::clamp(0.5f - 0.5f * v.y, 0.0f, 1.0f)};
}

// The sources latch: the one that is active keeps the pointer until it rests.
std::int64_t latch_source(MenuTick& t, const std::array<bool, 5>& active) {
  const std::int64_t c = std::clamp<std::int64_t>(stored_int(t.ms[kLatched]), 0, 255);
  if (c >= 1 && c <= 4 && active[static_cast<std::size_t>(c)]) return c;
  for (std::size_t i = 1; i <= 4; ++i) {
    if (active[i]) return static_cast<std::int64_t>(i);
  }
  return 0;
}

MenuPointer read_pointer(MenuTick& t, const MenuControls& controls, bool was_open) {
  const MenuParams& p = t.p;
  const DeviceReader& rd = t.rd;
  const FixedPins& ids = fixed_pins();
  float* ms = t.ms;
  const float dz = p.deadzone;
  MenuPointer ptr;
  if (controls.external) {
    ms[kLatched] = 0.0f;
    const Vec2 e = t.call.inputs[3].vec2_value();
    ptr.valid = length(e) > dz;
    if (ptr.valid) place_pointer(ptr, e);
    return ptr;
  }
  Vec2 l{};
  Vec2 r{};
  Vec2 touch{};
  if (p.ptr_ls) {
    l = rd.vector(kStickVectorAndAxes[0], ids.stick[0]);
    ptr.ls_active = length(l) > dz;
  }
  if (p.ptr_rs) {
    r = rd.vector(kStickVectorAndAxes[1], ids.stick[1]);
    ptr.rs_active = length(r) > dz;
  }
  if (p.ptr_touch) {
    const std::size_t f = p.touch2 ? 1 : 0;
    ptr.touch_active = rd.pin(kTouch[f][0], ids.touch[f][0]).as_bool();
    if (ptr.touch_active) {
      touch = {std::clamp(rd.pin(kTouch[f][1], ids.touch[f][1]).as_f32(), -1.0f, 1.0f),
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
    ptr.latched =
        latch_source(t, {false, ptr.ls_active, ptr.rs_active, ptr.touch_active, gyro_active});
  }
  ms[kLatched] = static_cast<float>(ptr.latched);
  Vec2 gyro{};
  if (!gyro_in_use || (latch && ptr.latched != 4)) {
    ms[kGyroX] = 0.0f;
    ms[kGyroY] = 0.0f;
  } else {
    const float gh = p.pitch_roll ? gx : gz;
    ms[kGyroX] = std::clamp(ms[kGyroX] + p.gyro_gain * t.dt * gh, -1.5f, 1.5f);
    ms[kGyroY] = std::clamp(ms[kGyroY] + p.gyro_gain * t.dt * gy, -1.5f, 1.5f);
    gyro = {ms[kGyroX], ms[kGyroY]};
    ptr.gyro_moving_or_out = moving || length(gyro) > dz;
  }
  Vec2 v{};
  if (latch) {
    const std::array<Vec2, 5> by_source = {Vec2{}, l, r, touch, gyro};
    v = by_source[static_cast<std::size_t>(ptr.latched)];
  } else {
    v = {gyro.x + l.x + r.x + touch.x, gyro.y + l.y + r.y + touch.y};
  }
  const float n = length(v);
  if (n > 1.0f) v = {v.x / n, v.y / n};
  ptr.valid = ptr.touch_active || length(v) > dz;
  if (ptr.valid) place_pointer(ptr, v);
  return ptr;
}

bool decide_open(const MenuParams& p, bool was_open, bool show_rising, const MenuControls& c,
                 const MenuPointer& ptr) {
  switch (p.activation) {
    case MenuActivation::Toggle:
      return was_open != show_rising;
    case MenuActivation::Touch:
      return ptr.valid;
    case MenuActivation::Never:
      return false;
    case MenuActivation::Hold:
      return c.show;
  }
  return false;
}

std::optional<std::uint32_t> as_menu_item(std::int64_t id) {
  if (id < 0 || id > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(id);
}

// The hovered zone and the in-zone position: h is -1 for none.
struct MenuHover {
  std::int64_t h = -1;
  float u = 0.0f;
  float v = 0.0f;
  bool nav = false;        // the hover came from a next or previous step
  std::int64_t last = -1;  // the zone selected last
};

// The pointer hovers a zone while the menu is open; a next or previous step walks the zones in
// reading order. A closing tick keeps the stored hover, so that a release selects it.
MenuHover update_hover(MenuTick& t, bool was_open, bool open, int step, const MenuPointer& ptr) {
  const MenuParams& p = t.p;
  const float dz = p.deadzone;
  MenuHover hv;
  hv.h = was_open ? stored_int(t.ms[kHover]) - 1 : -1;
  hv.u = t.ms[kU];
  hv.v = t.ms[kV];
  hv.nav = t.ms[kNavigated] > 0.5f;
  hv.last = stored_int(t.ms[kLastSelected]) - 1;
  if (!open) return hv;
  const auto hit = [&](float x, float y) {
    const core::ZoneHit z = p.layout.tree.hit(x, y);
    hv.h = z.id;
    hv.u = z.u;
    hv.v = z.v;
    hv.nav = false;
  };
  const auto rest = [&] {
    if (!(p.hover_sticky || hv.nav)) {
      hv.h = -1;
      hv.nav = false;
    }
  };
  if (ptr.valid && p.radial) {
    const auto [f, r] =
        core::menu_pointer_polar((ptr.pos.x - 0.5f) * 2.0f, (ptr.pos.y - 0.5f) * 2.0f);
    if (!(r > dz)) {
      rest();
    } else {
      const float y = std::clamp((r - dz) / std::max(1.0f - dz, 0.001f), 0.0f, 0.999f);
      float x = std::fmod(f - p.radial_origin, 1.0f);
      if (x < 0.0f) x += 1.0f;
      hit(std::min(x, 0.9999f), y);
    }
  } else if (ptr.valid) {
    hit(ptr.pos.x, ptr.pos.y);
  } else {
    rest();
  }
  if (step != 0) {
    const auto current = as_menu_item(hv.h >= 0 ? hv.h : hv.last);
    if (const auto n = core::menu_step(p.reading_order, current, step)) {
      hv.h = *n;
      hv.u = 0.5f;
      hv.v = 0.5f;
      hv.nav = true;
    }
  }
  return hv;
}

// At most one selection per tick; a selection starts the pulse. Returns whether the pulse is on.
bool choose_selection(MenuTick& t, bool was_open, bool open, int step, const MenuControls& c,
                      MenuHover& hv) {
  const MenuParams& p = t.p;
  float* ms = t.ms;
  std::optional<std::int64_t> chosen;
  if (hv.h >= 0) {
    switch (p.select_on) {
      case MenuSelectOn::Press:
        if (open && t.rising(c.select, kSelect)) chosen = hv.h;
        break;
      case MenuSelectOn::Click:
        if (open && t.rising(c.touchpad, kTouchpad)) chosen = hv.h;
        break;
      case MenuSelectOn::Release:
        if (was_open && !open) chosen = hv.h;
        break;
    }
  }
  if (!chosen && !was_open && !open && step != 0) {
    if (const auto n = core::menu_step(p.reading_order, as_menu_item(hv.last), step)) chosen = *n;
  }
  if (chosen) {
    ms[kPulse] = kPulseMs;
    ms[kLastSelected] = static_cast<float>(*chosen + 1);
    ms[kCount] += 1.0f;
    hv.last = *chosen;
  }
  const bool pulse = ms[kPulse] > 0.0f;
  ms[kPulse] = std::max(0.0f, ms[kPulse] - 1000.0f * t.dt);
  return pulse;
}

void store_menu_state(MenuTick& t, bool open, const MenuControls& c, const MenuHover& hv) {
  float* ms = t.ms;
  ms[kOpen] = open ? 1.0f : 0.0f;
  ms[kShow] = c.show ? 1.0f : 0.0f;
  ms[kSelect] = c.select ? 1.0f : 0.0f;
  ms[kHover] = static_cast<float>(hv.h + 1);
  ms[kTouchpad] = c.touchpad ? 1.0f : 0.0f;
  ms[kU] = hv.u;
  ms[kV] = hv.v;
  ms[kNext] = c.next ? 1.0f : 0.0f;
  ms[kPrev] = c.prev ? 1.0f : 0.0f;
  ms[kNavigated] = hv.nav ? 1.0f : 0.0f;
}

// The zone mappings: hover entries follow the hovered zone, the others the selection pulse.
// Macro outputs go into "macro" at once; the stick directions and the named outputs are summed.
void eval_zone_outputs(MenuTick& t, NodeState& state, bool open, bool pulse, const MenuHover& hv,
                       std::array<std::optional<Vec2>, 2>& stick_sums, Scratch& sc) {
  const MenuParams& p = t.p;
  for (const MenuZoneEntry& e : p.entries) {
    const bool pressed =
        e.hover ? open && hv.h >= 0 && static_cast<std::uint64_t>(hv.h) == e.zone
                : pulse && hv.last >= 0 && static_cast<std::uint64_t>(hv.last) == e.zone;
    const std::span<float> slot = press_slot(state.press_slots, e.index);
    bool on = press_kind_step(pressed, e.kind, e.config.window_ms, e.config.sustain, slot, t.dt);
    if (e.config.turbo) on = turbo_gate(on, e.config.window_ms, slot, t.dt);
    sc.on.clear();
    if (e.sequenced) {
      OutputSequence::prepare(e.plan, e.outs, on, state, {0, e.index}, t.dt, sc.on);
    } else {
      OutputSequence::follow(state, {0, e.index});
    }
    for (const MenuZoneOutput& o : e.outputs) {
      const bool out_on =
          e.sequenced ? std::find(sc.on.begin(), sc.on.end(), o.name) != sc.on.end() : on;
      if (!out_on) continue;
      switch (o.kind) {
        case MenuZoneOutput::Kind::Macro: {
          const core::PinId pin = t.ids.pin(t.bus(), macro_pin_slot(p, o.slot), o.name);
          const core::BankId macro = t.ids.bank(t.bus(), kMenuMacroBank, "macro");
          write_if_stronger(t.bus().bank_at(macro), pin, Signal::make_bool(true));
          break;
        }
        case MenuZoneOutput::Kind::Direction: {
          Vec2& s = stick_sums[o.stick].emplace(stick_sums[o.stick].value_or(Vec2{}));
          (o.axis == 0 ? s.x : s.y) += o.sign;
          break;
        }
        case MenuZoneOutput::Kind::Named:
          sc.named[o.slot] = 1;
          break;
      }
    }
  }
}

// The node bank: the input pins, then the zone outputs on top (a named output that is off
// leaves an input that holds the pin), then the sticks the directions drove.
void publish_menu_bank(MenuTick& t, const std::array<std::optional<Vec2>, 2>& stick_sums,
                       const Scratch& sc) {
  const MenuParams& p = t.p;
  const FixedPins& ids = fixed_pins();
  // The frame from the banks holds catalogue slots only, which are its pin ids.
  const std::span<const Signal> frame_slots = t.frame.slots();
  for (std::size_t i = 0; i < frame_slots.size(); ++i) {
    if (!frame_slots[i].is_empty()) t.put_id(static_cast<core::PinId>(i), frame_slots[i]);
  }
  if (p.zone_mapping) {
    for (std::size_t i = 0; i < p.named.size(); ++i) {
      const NamedOutput& n = p.named[i];
      const bool on = sc.named[i] != 0;
      if (!on) {
        const Signal* held = n.id ? frame_slot(t.frame, *n.id) : t.frame.get(n.name);
        if (held != nullptr && !held->is_empty()) continue;
      }
      if (n.midi) {
        if (n.midi_output.valid) {
          const core::BankId own = t.bank_id ? *t.bank_id : t.make_bank();
          midi_output_ids(t.state).write(i, n.midi_output, own,
                                         on ? OutputState::On : OutputState::Off, 0.0f, n.velocity,
                                         t.bus());
        }
        continue;
      }
      const std::size_t slot = kMenuNamedPins + i;
      switch (n.kind) {
        case core::PinKind::Number:
          t.put(n.name, n.id, slot, Signal::make_float(on ? 1.0f : 0.0f));
          break;
        case core::PinKind::Int:
          t.put(n.name, n.id, slot, Signal::make_int(on ? 1 : 0));
          break;
        case core::PinKind::Vec2:
          break;
        default:
          t.put(n.name, n.id, slot, Signal::make_bool(on));
          break;
      }
    }
  }
  const auto bank_f32 = [&](core::PinId id) {
    const Signal* s = t.bank_pin(id);
    return s != nullptr ? s->as_f32() : 0.0f;
  };
  for (std::size_t s = 0; s < 2; ++s) {
    if (!stick_sums[s]) continue;
    const Vec2 sum = *stick_sums[s];
    const float x = sum.x != 0.0f ? std::clamp(sum.x, -1.0f, 1.0f) : bank_f32(ids.stick[s][1]);
    const float y = sum.y != 0.0f ? std::clamp(sum.y, -1.0f, 1.0f) : bank_f32(ids.stick[s][2]);
    t.put_id(ids.stick[s][1], Signal::make_float(x));
    t.put_id(ids.stick[s][2], Signal::make_float(y));
    t.put_id(ids.stick[s][0], Signal::make_vec2(x, y));
  }
}

// While the menu is open its pointer's sources read neutral in the node bank and are blocked
// at the device; the direction pins follow the axes the bank then holds.
void suppress_pointer_sources(MenuTick& t, const MenuPointer& ptr) {
  const MenuParams& p = t.p;
  const FixedPins& ids = fixed_pins();
  std::array<bool, 4> off{};  // left stick, right stick, touch, gyro
  switch (p.suppress) {
    case MenuSuppress::Latch:
      for (std::size_t i = 0; i < 4; ++i) off[i] = ptr.latched == static_cast<std::int64_t>(i + 1);
      break;
    case MenuSuppress::Full:
      off = {p.ptr_ls, p.ptr_rs, p.ptr_touch, p.ptr_gyro};
      break;
    case MenuSuppress::Partial:
      off = {p.ptr_ls && ptr.ls_active, p.ptr_rs && ptr.rs_active, p.ptr_touch && ptr.touch_active,
             p.ptr_gyro && ptr.gyro_moving_or_out};
      break;
  }
  // The block bank is made at its first write.
  std::optional<core::BankId> block_bank;
  const auto block = [&](core::PinId pin) {
    if (p.block_bank.empty()) return;
    if (!block_bank) block_bank = t.ids.bank(t.bus(), kMenuBlockBank, p.block_bank);
    t.bus().bank_at(*block_bank).set(pin, Signal::make_bool(true));
  };
  const auto touch_pin = [&](std::size_t i) {
    const std::optional<core::PinId> id = p.touch_suppressed_ids[i];
    return id ? *id : t.ids.pin(t.bus(), kMenuTouchPins + i, p.touch_suppressed[i]);
  };
  for (std::size_t s = 0; s < 2; ++s) {
    if (!off[s]) continue;
    t.put_id(ids.stick[s][0], Signal::make_vec2(0.0f, 0.0f));
    t.put_id(ids.stick[s][1], Signal::make_float(0.0f));
    t.put_id(ids.stick[s][2], Signal::make_float(0.0f));
  }
  if (off[2]) {
    t.put_id(touch_pin(0), Signal::make_bool(false));
    t.put_id(touch_pin(1), Signal::make_float(0.0f));
    t.put_id(touch_pin(2), Signal::make_float(0.0f));
    t.put_id(ids.touchpad, Signal::make_bool(false));
  }
  if (off[3]) {
    for (const core::PinId id : ids.gyro) t.put_id(id, Signal::make_float(0.0f));
  }
  for (std::size_t s = 0; s < 2; ++s) {
    if (!off[s]) continue;
    for (const core::PinId id : ids.stick[s]) block(id);
  }
  if (off[2]) {
    for (std::size_t i = 0; i < 3; ++i) block(touch_pin(i));
    block(ids.touchpad);
  }
  if (off[3]) {
    for (const core::PinId id : ids.gyro) block(id);
  }
  PinFrame axes;
  axes.ensure_slots();
  for (std::size_t st = 0; st < 2; ++st) {
    for (std::size_t i = 1; i < 3; ++i) {
      const Signal* s = t.bank_pin(ids.stick[st][i]);
      if (s != nullptr && !s->is_empty()) axes.set_str(kStickVectorAndAxes[st][i], *s);
    }
  }
  write_stick_direction_pins(axes);
  for (const core::PinId id : ids.directions) {
    if (const Signal* s = frame_slot(axes, id)) t.put_id(id, *s);
  }
}

// The output list: the declared outputs, the selection signal and the pointer signal.
void write_menu_outputs(MenuTick& t, bool open, const MenuHover& hv, bool pulse,
                        const MenuPointer& ptr) {
  std::vector<Signal>& result = t.call.result;
  for (const MenuOutputSlot& slot : t.p.slots) {
    result.push_back(menu_slot_value(slot, open, hv.h, hv.u, hv.v, pulse));
  }
  const float* ms = t.ms;
  const bool selected = ms[kCount] > 0.0f && ms[kLastSelected] >= 1.0f;
  result.push_back(selected ? Signal::make_vec2(ms[kLastSelected] - 1.0f, ms[kCount])
                            : Signal::empty());
  result.push_back(open && ptr.valid ? Signal::make_vec2(ptr.pos.x, ptr.pos.y) : Signal::empty());
}

}  // namespace

void eval_menu(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  const MenuParams& p = params.get_or_default<MenuParams>();
  const BankKey bank_key("menumap:", key);
  NodeState& state = call.state(key);
  ModuleBusIds& bus_ids = module_bus_ids(state, p.serial);

  const core::SignalBank* collector =
      p.collector.empty() ? nullptr
                          : bus_ids.node.bank_if_any(call.node_bus, kMenuCollector, p.collector);
  const core::SignalBank* device =
      p.device.empty() ? nullptr
                       : bus_ids.working.bank_if_any(call.working_bus, kMenuDevice, p.device);
  const PinFrame frame =
      PinFrame::from_banks(collector != nullptr ? collector->slots() : std::span<const Signal>(),
                           device != nullptr ? device->slots() : std::span<const Signal>());
  const auto graph = call.table.find(kGraphStateKey);
  const NodeState* g = graph != call.table.end() ? &graph->second : nullptr;
  const DeviceReader rd{g != nullptr ? &g->held_values : nullptr, p.device, frame};

  if (state.numbers.size() < kStateSize) state.numbers.resize(kStateSize, 0.0f);
  MenuTick t{p,     call, bank_key.view(), bus_ids.node, frame, rd, state.numbers.data(), call.dt,
             state, {}};
  const MenuControls controls = read_menu_controls(t, g);
  const bool was_open = t.ms[kOpen] > 0.5f;
  const MenuPointer ptr = read_pointer(t, controls, was_open);
  const bool open = decide_open(p, was_open, t.rising(controls.show, kShow), controls, ptr);
  const int step =
      (t.rising(controls.next, kNext) ? 1 : 0) - (t.rising(controls.prev, kPrev) ? 1 : 0);
  MenuHover hover = update_hover(t, was_open, open, step, ptr);
  const bool pulse = choose_selection(t, was_open, open, step, controls, hover);
  if (!open) {
    hover.h = -1;
    hover.nav = false;
  }
  store_menu_state(t, open, controls, hover);

  Scratch& sc = scratch();
  sc.named.assign(p.named.size(), 0);
  std::array<std::optional<Vec2>, 2> stick_sums;
  if (p.zone_mapping) eval_zone_outputs(t, state, open, pulse, hover, stick_sums, sc);
  publish_menu_bank(t, stick_sums, sc);
  if (!controls.external && p.suppress_while_open && open) suppress_pointer_sources(t, ptr);
  // Only a bank the node wrote can hold a request.
  if (const std::optional<core::BankId> own =
          t.bank_id ? t.bank_id : t.ids.find_bank(t.bus(), kMenuOwnBank, t.bank)) {
    device_request_ids(state).forward(p.requests, *own, t.bus());
  }
  write_menu_outputs(t, open, hover, pulse, ptr);
}

namespace {
constexpr ModuleEntry kMenuModule{"module.menu", prepare_menu, eval_menu, OutputShape::Result,
                                  true};
}  // namespace

void install_menu_evaluator() {
  install_module(kMenuModule);
}

}  // namespace tavix::graph
