#include "tavix/graph/modules/touch/touch_zones.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavix/core/menu.h"
#include "tavix/core/midi_pin.h"
#include "tavix/core/node_params.h"
#include "tavix/core/param_table.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

using core::BusMap;
using core::Json;
using core::Signal;
using core::Vec2;

namespace {

constexpr std::size_t kSlotSize = 13;
constexpr float kSwipeDistance = 0.18f;
constexpr float kSwipeMs = 120.0f;

// Slot fields (float offsets inside one touch slot).
enum SlotField : std::size_t {
  kActive = 0,
  kDownU = 1,
  kDownV = 2,
  kField = 3,
  kZone = 4,
  kSwipeDir = 5,
  kSwipeTimer = 6,
  kAnchorU = 7,
  kAnchorV = 8,
  kLastU = 9,
  kLastV = 10,
  kVelX = 11,
  kVelY = 12,
};

// A stored id read back: negative and NaN give 0, values beyond the range saturate.
std::uint64_t stored_u64(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

using ZoneKey = std::pair<std::uint64_t, std::uint64_t>;

// The per-tick maps keyed by (field, zone): at most one entry per touch slot.
template <class T>
struct ZoneMap {
  std::array<std::pair<ZoneKey, T>, 2> items{};
  std::size_t n = 0;

  T* find(ZoneKey k) {
    for (std::size_t i = 0; i < n; ++i) {
      if (items[i].first == k) return &items[i].second;
    }
    return nullptr;
  }
  const T* find(ZoneKey k) const {
    for (std::size_t i = 0; i < n; ++i) {
      if (items[i].first == k) return &items[i].second;
    }
    return nullptr;
  }
  T& put(ZoneKey k, T value) {
    if (T* t = find(k)) return *t = value;
    items[n] = {k, value};
    return items[n++].second;
  }
};

struct Stroke {
  float down_u, down_v, u, v;
};

struct SwipeEvent {
  std::uint64_t field = 0;
  std::uint64_t zone = 0;
  std::uint8_t dir = 0;
};

struct TouchScratch {
  std::vector<std::string_view> on;
  std::vector<std::uint8_t> digital;
  std::vector<std::uint8_t> held;  // per digital output: the device pin holds a value
  std::vector<float> analog_in;    // per analog output: the device pin's value
  std::vector<float> analog;
  std::vector<std::uint8_t> analog_written;
};

TouchScratch& touch_scratch() {
  thread_local TouchScratch s;
  return s;
}

constexpr std::array<std::array<std::string_view, 4>, 2> kTouchPins = {{
    {"touch1_active", "touch1_x", "touch1_y", "touch1_pressure"},
    {"touch2_active", "touch2_x", "touch2_y", "touch2_pressure"},
}};
constexpr std::array<std::string_view, 3> kMouse = {"mouse", "mouse_x", "mouse_y"};
constexpr std::array<std::string_view, 2> kScroll = {"scroll_x", "scroll_y"};

// The catalogue ids of the fixed pins the node reads and writes.
struct TouchPinIds {
  std::array<std::array<std::optional<core::PinId>, 4>, 2> touch;
  std::optional<core::PinId> click, click2, misc2;
  std::array<std::array<std::optional<core::PinId>, 3>, 2> stick;
  std::array<std::optional<core::PinId>, 3> mouse;
  std::array<std::optional<core::PinId>, 2> scroll;
};

const TouchPinIds& touch_pin_ids() {
  static const TouchPinIds ids = [] {
    const core::PinCatalog& catalog = core::pin_catalog();
    TouchPinIds t;
    for (std::size_t s = 0; s < 2; ++s) {
      for (std::size_t i = 0; i < 4; ++i) t.touch[s][i] = catalog.index_of(kTouchPins[s][i]);
      for (std::size_t i = 0; i < 3; ++i)
        t.stick[s][i] = catalog.index_of(kStickVectorAndAxes[s][i]);
    }
    t.click = catalog.index_of("btn_touchpad");
    t.click2 = catalog.index_of("btn_touchpad2");
    t.misc2 = catalog.index_of("btn_misc2");
    for (std::size_t i = 0; i < 3; ++i) t.mouse[i] = catalog.index_of(kMouse[i]);
    for (std::size_t i = 0; i < 2; ++i) t.scroll[i] = catalog.index_of(kScroll[i]);
    return t;
  }();
  return ids;
}

struct Half {
  float cx, cy, hx, hy;
};

Half half_of(const core::ZoneRect* r) {
  if (r == nullptr) return {0.5f, 0.5f, 0.5f, 0.5f};
  return {(r->left + r->right) / 2.0f, (r->top + r->bottom) / 2.0f, (r->right - r->left) / 2.0f,
          (r->bottom - r->top) / 2.0f};
}

// The anchor of a touch at (u, v): the point itself within the catch of the centre, else the
// centre.
std::pair<float, float> anchor_of(float u, float v, const Half& h, float catch_fraction) {
  if (std::fabs(u - h.cx) <= catch_fraction * h.hx &&
      std::fabs(v - h.cy) <= catch_fraction * h.hy) {
    return {u, v};
  }
  return {h.cx, h.cy};
}

Vec2 stick_from(float u, float v, float au, float av, float hx, float hy) {
  return {std::clamp((u - au) / hx, -1.0f, 1.0f), std::clamp(-(v - av) / hy, -1.0f, 1.0f)};
}

TouchCardOutput classify_output(std::string_view name, bool analog) {
  using K = TouchCardOutput::Kind;
  TouchCardOutput o;
  o.name = name;
  if (name == "mouse")
    o.kind = K::Mouse;
  else if (name == "mouse_x")
    o.kind = K::MouseX;
  else if (name == "mouse_y")
    o.kind = K::MouseY;
  else if (name == "scroll_x")
    o.kind = K::ScrollX;
  else if (name == "scroll_y")
    o.kind = K::ScrollY;
  else if (name == "left_stick" || name == "right_stick") {
    o.kind = K::Stick;
    o.stick = name == "left_stick" ? 0 : 1;
  } else if (analog && (name == "left_trigger" || name == "right_trigger")) {
    o.kind = K::Trigger;
  } else if (const auto d = stick_direction_axis(name)) {
    o.kind = K::Direction;
    o.stick = d->axis.starts_with("left_stick") ? 0 : 1;
    o.axis = d->axis.ends_with("_x") ? 0 : 1;
    o.sign = d->sign;
  } else if (core::macro_pin_id(name) || core::MenuPin::parse(name) || core::is_flick_pin(name)) {
    o.kind = K::Macro;
  }
  return o;
}

TouchInput classify_input(const Json& card, std::uint8_t& swipe_dir) {
  swipe_dir = 0;
  const auto in = core::param_array(card, "in");
  if (!in || in->empty() || !(*in)[0].is_string()) return TouchInput::Touch;
  const std::string_view s = (*in)[0].get_ref<const std::string&>();
  if (s == "tz_click") return TouchInput::Click;
  if (s == "tz_swipe_up")
    swipe_dir = 1;
  else if (s == "tz_swipe_down")
    swipe_dir = 2;
  else if (s == "tz_swipe_left")
    swipe_dir = 3;
  else if (s == "tz_swipe_right")
    swipe_dir = 4;
  return swipe_dir != 0 ? TouchInput::Swipe : TouchInput::Touch;
}

// A grid's column and row edges, numbers in the order given (a NaN edge is kept: its cut takes
// the low side of the box).
struct ZoneEdges {
  std::vector<float> cols;
  std::vector<float> rows;
};

constexpr auto zone_edges_table(std::string_view cols, std::string_view rows) {
  return core::param_table(core::list(cols, &ZoneEdges::cols, core::f32_item),
                           core::list(rows, &ZoneEdges::rows, core::f32_item));
}

// Per field: field 1 reads the keys ending in "1".
constexpr std::array kZoneEdges = {zone_edges_table("col_edges", "row_edges"),
                                   zone_edges_table("col_edges1", "row_edges1")};

}  // namespace

const core::ZoneRect* PreparedZones::rect_of(std::uint64_t id) const {
  for (const core::ZoneRect& r : rects) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

PreparedZones zone_tree_for_field(const core::NodeParams& params, std::size_t field) {
  PreparedZones z;
  const Json* t = core::find_param(params, field == 0 ? "zone_tree" : "zone_tree1");
  std::optional<core::ZoneTree> tree;
  if (t != nullptr) tree = core::ZoneTree::from_params(*t);
  if (tree) {
    z.tree = std::move(*tree);
  } else {
    ZoneEdges edges;
    core::read_params(params, kZoneEdges[field == 0 ? 0 : 1], edges);
    z.tree = core::ZoneTree::grid(edges.cols, edges.rows);
  }
  z.rects = z.tree.leaf_rects();
  return z;
}

namespace {

// One entry of "hold_zones": a field and a zone, non-negative integers, first in a list that may
// hold more; any other entry is left out.
std::optional<std::pair<std::uint64_t, std::uint64_t>> read_hold_zone(const Json& pair) {
  if (!pair.is_array() || pair.size() < 2) return std::nullopt;
  const auto f = core::integer_item(pair[0]);
  const auto z = core::integer_item(pair[1]);
  if (!f || !z) return std::nullopt;
  return std::pair{*f, *z};
}

// A card's place (field and zone, non-negative integers), its anchor catch and its outputs.
constexpr auto kTouchCardParams = core::param_table(
    core::number("fz", &TouchCard::field, std::uint64_t{0}),
    core::number("tz", &TouchCard::zone, std::uint64_t{0}),
    // a NaN catch catches nothing: the anchor is the zone's centre
    core::number("adaptive", &TouchCard::adaptive, 0.3f, {0.0f, 1.0f}, core::keeps_nan),
    core::list("out", &TouchCard::outs, core::text_item));

// The card at position index of "zone_maps", read on its own; an entry that is no object is a
// card without settings (it keeps its place: the position is its press slot and sequence key).
std::optional<TouchCard> read_touch_card(const Json& element, std::size_t index) {
  const Json& card = core::object_or_empty(element);
  TouchCard c;
  c.json = &card;
  c.index = index;
  core::read_params(card, kTouchCardParams, c);
  c.input = classify_input(card, c.swipe_dir);
  c.config = ActivationConfig::from_params(card);
  c.kind = PressKind::parse(c.config.mode);
  c.analog = c.config.mode == "analog";
  c.shaping = InputShaping::from_params(card);
  c.sequenced = OutputSequence::scheduled(card);
  if (c.sequenced) c.plan = OutputPlan::from_params(card, c.outs);
  return c;
}

// A zone's settings come from the first card of the zone that carries them, among the cards up
// to this one: the stick mode, and the mouse speed (the node's when none gives one), clamped.
void read_zone_settings(const TouchZonesParams& p, std::size_t i, TouchCard& c) {
  bool mode_found = false;
  bool speed_found = false;
  float speed = p.mouse_speed;
  for (std::size_t j = 0; j <= i && !(mode_found && speed_found); ++j) {
    const Json& other = *p.cards[j].json;
    if (core::param_u64(other, "fz", 0) != c.field || core::param_u64(other, "tz", 0) != c.zone) {
      continue;
    }
    const Json* m = core::find_param(other, "tp_mode");
    if (!mode_found && m != nullptr && m->is_string()) {
      mode_found = true;
      const std::string_view s = m->get_ref<const std::string&>();
      c.stick_mode = s == "percard"    ? TouchStickMode::PerCard
                     : s == "touchpad" ? TouchStickMode::Touchpad
                                       : TouchStickMode::Synced;
    }
    const Json* sp = core::find_param(other, "mouse_speed");
    if (!speed_found && sp != nullptr && sp->is_number()) {
      speed_found = true;
      speed = core::param_f32_not_nan(sp, p.mouse_speed);
    }
  }
  c.speed = std::clamp(speed, 0.1f, 10.0f);
}

// A card's outputs, classified; the digital, trigger and macro outputs get one slot per name
// across the cards.
void classify_card_outputs(TouchZonesParams& p, TouchCard& c) {
  const MidiVelocity velocity = MidiVelocity::from_params(*c.json);
  for (std::string_view name : c.outs) {
    TouchCardOutput o = classify_output(name, c.analog);
    if (o.kind == TouchCardOutput::Kind::Digital) {
      o.slot = named_output_slot(p.digital, name, velocity);
    } else if (o.kind == TouchCardOutput::Kind::Macro) {
      o.slot = name_slot(p.macro_names, name);
    } else if (o.kind == TouchCardOutput::Kind::Trigger) {
      o.slot = name_slot(p.analog, name);
      if (o.slot == p.analog_ids.size()) p.analog_ids.push_back(core::pin_catalog().index_of(name));
    }
    c.outputs.push_back(o);
  }
}

// What the cards share, once every card is read: each zone's anchor catch (the first numeric
// "adaptive" among its cards), the zone settings and the output slots.
void link_touch_cards(TouchZonesParams& p) {
  for (std::size_t i = 0; i < p.cards.size(); ++i) {
    TouchCard& c = p.cards[i];
    const Json* adaptive = core::find_param(*c.json, "adaptive");
    const bool zone_known =
        std::any_of(p.zone_catch.begin(), p.zone_catch.end(),
                    [&](const auto& e) { return e.field == c.field && e.zone == c.zone; });
    if (!zone_known && adaptive != nullptr && adaptive->is_number()) {
      p.zone_catch.push_back({c.field, c.zone, c.adaptive});
    }
    read_zone_settings(p, i, c);
    classify_card_outputs(p, c);
  }
}

// The cards are read after the node's mouse speed, which is their zones' default.
constexpr auto kTouchZonesParams =
    core::param_table(
        core::choice("field_mode", &TouchZonesParams::split, false, {{"split", true}}),
        core::flag("swipe_hold_until_release", &TouchZonesParams::swipe_hold, false),
        core::list("hold_zones", &TouchZonesParams::hold_zones, read_hold_zone),
        core::number("mouse_speed", &TouchZonesParams::mouse_speed, 1.0f),
        core::list("zone_maps", &TouchZonesParams::cards, read_touch_card))
        .then(link_touch_cards);

}  // namespace

void prepare_touch_zones_mapping(const Node& node, PreparedParams& out) {
  TouchZonesParams& p = out.emplace<TouchZonesParams>();
  p.serial = next_preparation_serial();
  const core::NodeParams& np = node.params;
  read_automap_sources(np, p);
  core::read_params(np, kTouchZonesParams, p);
  p.fields[0] = zone_tree_for_field(np, 0);
  p.fields[1] = zone_tree_for_field(np, 1);
  p.requests = DeviceRequests::from_node(node);
}

namespace {

// The positions of the node's texts in its BusIds of the node bus. Banks: "macro" and
// "macro#v2". Pins: the digital outputs, the analog outputs, the macro outputs, then the fixed
// pins (sticks, mouse, scroll) should one of them be no catalogue pin.
enum TouchNodeBank : std::size_t { kTouchMacroBank, kTouchMacroVecBank };
enum TouchFixedPin : std::size_t { kTouchStickPins = 0, kTouchMousePins = 6, kTouchScrollPins = 9 };

// What every phase of one tick works on.
struct TouchTick {
  const TouchZonesParams& p;
  ModuleCall& call;
  NodeState& state;
  TouchZoneBanks& banks;
  TouchScratch& sc;
  std::string_view bank;  // "touchmap:<node key>"
  float dt;
  // The device pins the node reads: the collector's value when it holds one, else the device's.
  std::span<const Signal> collector;
  std::span<const Signal> device;
  // The slots as the last tick left them.
  std::array<float, 2 * kSlotSize> prev{};
  // The node bank is resolved at its first write; every pin of it is written through its id (a
  // name that is no catalogue pin gets the bus's own id first: that never moves a bank id).
  std::optional<core::BankId> bank_id;

  core::MutableBusView bus() { return call.node_bus; }
  BusIds& ids() { return banks.ids.node; }

  const Signal* read(std::optional<core::PinId> id) const {
    if (!id || *id >= core::kDevicePinCount) return nullptr;
    if (*id < collector.size() && !collector[*id].is_empty()) return &collector[*id];
    if (*id < device.size() && !device[*id].is_empty()) return &device[*id];
    return nullptr;
  }
  float number(std::optional<core::PinId> id) const {
    const Signal* sig = read(id);
    return sig != nullptr ? sig->as_f32() : 0.0f;
  }
  bool truth(std::optional<core::PinId> id) const {
    const Signal* sig = read(id);
    return sig != nullptr && sig->as_bool();
  }
  // Called for every output pin: the bank and the pin ids are at hand after the first write.
  [[gnu::always_inline]] void put(std::optional<core::PinId> id, std::size_t slot,
                                  std::string_view name, Signal signal) {
    const core::BankId own = bank_id ? *bank_id : resolve_bank();
    const core::PinId pin = id ? *id : ids().pin(bus(), slot, name);
    bus().bank_at(own).set(pin, signal);
  }
  [[gnu::noinline]] core::BankId resolve_bank() {
    bank_id = banks.own.find_or_make(bus(), bank);
    return *bank_id;
  }
  std::size_t analog_slot(std::size_t i) const { return p.digital.size() + i; }
  std::size_t macro_slot(std::size_t i) const { return p.digital.size() + p.analog.size() + i; }
  std::size_t fixed_slot(std::size_t i) const { return macro_slot(p.macro_names.size()) + i; }
};

// The zones under a finger and their pressure.
struct TouchedZones {
  std::array<ZoneKey, 2> keys{};
  std::size_t n = 0;
  ZoneMap<float> pressure;

  // A loop over at most two keys: a call to a library search would cost more than the search.
  bool contains(ZoneKey k) const {
    for (std::size_t i = 0; i < n; ++i) {
      if (keys[i] == k) return true;
    }
    return false;
  }
};

TouchedZones read_touched_zones(TouchTick& t) {
  const TouchZonesParams& p = t.p;
  const auto& pins = touch_pin_ids().touch;
  TouchedZones z;
  for (std::size_t s = 0; s < 2; ++s) {
    if (!t.truth(pins[s][0])) continue;
    const auto [u, v] = core::touch_to_unit(t.number(pins[s][1]), t.number(pins[s][2]));
    const std::uint64_t field = p.split ? s : 0;
    std::uint64_t zone = p.fields[field].tree.hit(u, v).id;
    const float* ps = t.prev.data() + s * kSlotSize;
    if (ps[kActive] > 0.5f && !p.hold_zones.empty()) {
      const ZoneKey home{field, stored_u64(ps[kZone])};
      if (std::find(p.hold_zones.begin(), p.hold_zones.end(), home) != p.hold_zones.end()) {
        zone = home.second;
      }
    }
    const ZoneKey k{field, zone};
    if (!z.contains(k)) z.keys[z.n++] = k;
    if (const Signal* pr = t.read(pins[s][3])) {
      const float value = std::clamp(pr->as_f32(), 0.0f, 1.0f);
      float* cur = z.pressure.find(k);
      z.pressure.put(k, cur != nullptr ? std::max(*cur, value) : value);
    }
  }
  return z;
}

// What the touch tracking gives each zone a finger is in.
struct TrackedTouches {
  ZoneMap<Vec2> stick;
  ZoneMap<Stroke> stroke;
  ZoneMap<Vec2> velocity;
  std::array<SwipeEvent, 2> swipes{};
  std::size_t swipe_n = 0;
};

// A touch's slot from touch-down on: its zone and anchor, its swipe, its velocity.
void track_touch_slot(TouchTick& t, std::size_t s, TrackedTouches& tr) {
  const TouchZonesParams& p = t.p;
  const auto& pins = touch_pin_ids().touch;
  float* st = t.state.numbers.data() + s * kSlotSize;
  const auto report = [&] {
    tr.swipes[tr.swipe_n++] = {stored_u64(st[kField]), stored_u64(st[kZone]),
                               static_cast<std::uint8_t>(std::clamp(st[kSwipeDir], 0.0f, 255.0f))};
    st[kSwipeTimer] = std::max(st[kSwipeTimer] - 1000.0f * t.dt, 0.0f);
  };
  if (!t.truth(pins[s][0])) {
    st[kActive] = 0.0f;
    st[kVelX] = 0.0f;
    st[kVelY] = 0.0f;
    if (!p.swipe_hold && st[kSwipeTimer] > 0.0f) report();
    return;
  }
  const auto [u, v] = core::touch_to_unit(t.number(pins[s][1]), t.number(pins[s][2]));
  const std::uint64_t field = p.split ? s : 0;
  const PreparedZones& zones = p.fields[field];
  if (st[kActive] > 0.5f) {
    if (st[kSwipeDir] < 0.5f) {
      const float du = u - st[kDownU];
      const float dv = v - st[kDownV];
      if (std::max(std::fabs(du), std::fabs(dv)) > kSwipeDistance) {
        const bool horizontal = std::fabs(du) >= std::fabs(dv);
        st[kSwipeDir] = horizontal ? (du > 0.0f ? 4.0f : 3.0f) : (dv < 0.0f ? 1.0f : 2.0f);
        st[kSwipeTimer] = kSwipeMs;
      }
    }
  } else {
    const std::uint32_t z = zones.tree.hit(u, v).id;
    const Half h = half_of(zones.rect_of(z));
    float fraction = 0.3f;
    for (const ZoneCatch& c : p.zone_catch) {
      if (c.field == field && c.zone == z) {
        fraction = c.fraction;
        break;
      }
    }
    const auto [au, av] = anchor_of(u, v, h, fraction);
    st[kDownU] = u;
    st[kDownV] = v;
    st[kField] = static_cast<float>(field);
    st[kZone] = static_cast<float>(z);
    st[kSwipeDir] = 0.0f;
    st[kSwipeTimer] = 0.0f;
    st[kAnchorU] = au;
    st[kAnchorV] = av;
    st[kLastU] = u;
    st[kLastV] = v;
    st[kVelX] = 0.0f;
    st[kVelY] = 0.0f;
  }
  st[kActive] = 1.0f;
  const ZoneKey k{field, stored_u64(st[kZone])};
  const core::ZoneRect* rect = zones.rect_of(k.second);
  const Half h = half_of(rect);
  const float hx = rect != nullptr ? std::max(h.hx, 0.001f) : 0.5f;
  const float hy = rect != nullptr ? std::max(h.hy, 0.001f) : 0.5f;
  tr.stick.put(k, stick_from(u, v, st[kAnchorU], st[kAnchorV], hx, hy));
  tr.stroke.put(k, {st[kDownU], st[kDownV], u, v});
  const float du = u - st[kLastU];
  const float dv = v - st[kLastV];
  st[kLastU] = u;
  st[kLastV] = v;
  st[kVelX] = std::clamp(st[kVelX] * 0.82f + 3.2f * du, -1.5f, 1.5f);
  st[kVelY] = std::clamp(st[kVelY] * 0.82f - 3.2f * dv, -1.5f, 1.5f);
  tr.velocity.put(k, {std::clamp(st[kVelX], -1.0f, 1.0f), std::clamp(st[kVelY], -1.0f, 1.0f)});
  if (p.swipe_hold ? st[kSwipeDir] > 0.5f : st[kSwipeTimer] > 0.0f) report();
}

// What the cards drive this tick, summed over them.
struct CardSums {
  std::array<std::optional<Vec2>, 2> stick_value;
  std::array<std::optional<Vec2>, 2> direction_sum;
  Vec2 mouse{};
  Vec2 scroll{};
  bool mouse_written = false;
  bool scroll_written = false;
};

// The card's stick: anchored at its own catch (per card) or the zone's.
std::optional<Vec2> card_stick(const TouchTick& t, const TouchCard& c, const TrackedTouches& tr,
                               ZoneKey k) {
  if (c.stick_mode == TouchStickMode::PerCard) {
    const Stroke* sk = tr.stroke.find(k);
    if (sk == nullptr) return std::nullopt;
    const PreparedZones* zones = c.field < t.p.fields.size() ? &t.p.fields[c.field] : nullptr;
    const core::ZoneRect* rect = zones != nullptr ? zones->rect_of(c.zone) : nullptr;
    const Half h = half_of(rect);
    const auto [au, av] = anchor_of(sk->down_u, sk->down_v, h, c.adaptive);
    return stick_from(sk->u, sk->v, au, av, std::max(h.hx, 0.001f), std::max(h.hy, 0.001f));
  }
  if (const Vec2* zs = tr.stick.find(k)) return *zs;
  return std::nullopt;
}

// The card's input: a swipe (by its stick past the threshold, or as a reported swipe), the
// zone's pressure past the threshold, or a touch (a click with the pad clicked).
bool card_pressed(const TouchCard& c, const TouchedZones& touched, const TrackedTouches& tr,
                  const std::optional<Vec2>& stick, const float* known_pressure,
                  const bool (&clicked)[2]) {
  const ZoneKey k{c.field, c.zone};
  if (c.input == TouchInput::Swipe && c.shaping.threshold) {
    float strength = 0.0f;
    if (stick) {
      switch (c.swipe_dir) {
        case 1:
          strength = stick->y;
          break;
        case 2:
          strength = -stick->y;
          break;
        case 3:
          strength = -stick->x;
          break;
        default:
          strength = stick->x;
          break;
      }
    }
    strength = std::clamp(strength, 0.0f, 1.0f);
    if (c.shaping.has_curve()) strength = c.shaping.shape(strength);
    return *c.shaping.threshold <= strength;
  }
  if (c.input == TouchInput::Swipe) {
    return std::any_of(tr.swipes.begin(), tr.swipes.begin() + tr.swipe_n, [&](const SwipeEvent& e) {
      return e.field == c.field && e.zone == c.zone && e.dir == c.swipe_dir;
    });
  }
  if (c.shaping.threshold && known_pressure != nullptr) {
    float value = *known_pressure;
    if (c.shaping.has_curve()) value = c.shaping.shape(value);
    return *c.shaping.threshold <= value;
  }
  const bool pressed = touched.contains(k);
  if (c.input == TouchInput::Click) return pressed && clicked[c.field == 0 ? 0 : 1];
  return pressed;
}

// One card: its press, its stick and motion, and its outputs (macro pins into "macro" at once,
// the rest into the sums and the scratch's output slots).
void eval_card(TouchTick& t, const TouchCard& c, const TouchedZones& touched,
               const TrackedTouches& tr, const bool (&clicked)[2], CardSums& sums) {
  TouchScratch& sc = t.sc;
  const ZoneKey k{c.field, c.zone};
  std::optional<Vec2> stick = card_stick(t, c, tr, k);
  const float* known_pressure = touched.pressure.find(k);
  const bool pressed = card_pressed(c, touched, tr, stick, known_pressure, clicked);

  const std::span<float> slot = press_slot(t.state.press_slots, c.index);
  bool on = press_kind_step(pressed, c.kind, c.config.window_ms, c.config.sustain, slot, t.dt);
  if (c.config.turbo) on = turbo_gate(on, c.config.window_ms, slot, t.dt);

  const Vec2* velocity = tr.velocity.find(k);
  std::optional<Vec2> pad_stick;
  if (c.stick_mode == TouchStickMode::Touchpad && velocity != nullptr) {
    pad_stick = Vec2{std::clamp(8.0f * c.speed * velocity->x, -1.0f, 1.0f),
                     std::clamp(8.0f * c.speed * velocity->y, -1.0f, 1.0f)};
  }
  if (stick) {
    const float m = std::min(std::hypot(stick->x, stick->y), 1.0f);
    if (m > 0.0001f) {
      const float shaped = c.shaping.has_curve() ? c.shaping.shape(m) : m;
      stick = Vec2{stick->x * shaped / m, stick->y * shaped / m};
    }
  }

  sc.on.clear();
  if (c.sequenced) {
    OutputSequence::prepare(c.plan, c.outs, on, t.state, {0, c.index}, t.dt, sc.on);
  } else {
    OutputSequence::follow(t.state, {0, c.index});
  }
  const auto is_on = [&](std::string_view name) {
    return c.sequenced ? std::find(sc.on.begin(), sc.on.end(), name) != sc.on.end() : on;
  };
  std::optional<Vec2> motion;
  if (c.stick_mode == TouchStickMode::Touchpad) {
    if (velocity != nullptr) motion = Vec2{c.speed * velocity->x, c.speed * velocity->y};
  } else if (stick) {
    motion = Vec2{0.03f * c.speed * stick->x, 0.03f * c.speed * stick->y};
  }
  const auto write_macro = [&](std::size_t bank_slot, std::string_view bank_key,
                               const TouchCardOutput& o, Signal s) {
    BusIds& ids = t.ids();
    const core::PinId pin = ids.pin(t.bus(), t.macro_slot(o.slot), o.name);
    const core::BankId macro = ids.bank(t.bus(), bank_slot, bank_key);
    write_if_stronger(t.bus().bank_at(macro), pin, s);
  };
  using K = TouchCardOutput::Kind;
  for (const TouchCardOutput& o : c.outputs) {
    switch (o.kind) {
      case K::Mouse:
      case K::MouseX:
      case K::MouseY:
        if (!motion) break;
        if (o.kind != K::MouseY) sums.mouse.x += motion->x;
        if (o.kind != K::MouseX) sums.mouse.y += motion->y;
        sums.mouse_written = true;
        break;
      case K::ScrollX:
      case K::ScrollY:
        if (!stick) break;
        if (o.kind == K::ScrollX) {
          sums.scroll.x += c.speed * stick->x;
        } else {
          sums.scroll.y += c.speed * stick->y;
        }
        sums.scroll_written = true;
        break;
      case K::Stick: {
        const std::optional<Vec2>& v = c.stick_mode == TouchStickMode::Touchpad ? pad_stick : stick;
        if (v) sums.stick_value[o.stick] = *v;
        break;
      }
      case K::Trigger: {
        std::optional<float> value;
        if (known_pressure != nullptr) {
          value = c.shaping.has_curve() ? c.shaping.shape(*known_pressure) : *known_pressure;
        } else if (is_on(o.name)) {
          value = 1.0f;
        }
        if (value && c.shaping.threshold && *value < *c.shaping.threshold) value.reset();
        if (value) {
          sc.analog[o.slot] =
              sc.analog_written[o.slot] ? std::max(sc.analog[o.slot], *value) : *value;
          sc.analog_written[o.slot] = 1;
        }
        break;
      }
      case K::Direction:
        if (is_on(o.name)) {
          Vec2& d =
              sums.direction_sum[o.stick].emplace(sums.direction_sum[o.stick].value_or(Vec2{}));
          (o.axis == 0 ? d.x : d.y) += o.sign;
        }
        break;
      case K::Macro:
        if (is_on(o.name)) write_macro(kTouchMacroBank, "macro", o, Signal::make_bool(true));
        if (stick) {
          write_macro(kTouchMacroVecBank, "macro#v2", o, Signal::make_vec2(stick->x, stick->y));
        }
        break;
      case K::Digital:
        if (is_on(o.name)) sc.digital[o.slot] = 1;
        break;
    }
  }
}

// The node bank: digital outputs (one that is off leaves a device pin holding the pin alone),
// analog outputs over the device's value, the sticks with their directions summed in, mouse and
// scroll.
void publish_card_outputs(TouchTick& t, CardSums& sums) {
  const TouchZonesParams& p = t.p;
  const TouchPinIds& ids = touch_pin_ids();
  TouchScratch& sc = t.sc;
  for (std::size_t i = 0; i < p.digital.size(); ++i) {
    const NamedOutput& d = p.digital[i];
    const bool on = sc.digital[i] != 0;
    if (!on && sc.held[i] != 0) continue;
    if (d.midi) {
      if (d.midi_output.valid) {
        const core::BankId own = t.bank_id ? *t.bank_id : t.resolve_bank();
        midi_output_ids(t.state).write(i, d.midi_output, own,
                                       on ? OutputState::On : OutputState::Off, 0.0f, d.velocity,
                                       t.bus());
      }
      continue;
    }
    switch (d.kind) {
      case core::PinKind::Number:
        t.put(d.id, i, d.name, Signal::make_float(on ? 1.0f : 0.0f));
        break;
      case core::PinKind::Int:
        t.put(d.id, i, d.name, Signal::make_int(on ? 1 : 0));
        break;
      case core::PinKind::Vec2:
        break;
      default:
        t.put(d.id, i, d.name, Signal::make_bool(on));
        break;
    }
  }
  for (std::size_t i = 0; i < p.analog.size(); ++i) {
    if (sc.analog_written[i] == 0) continue;
    t.put(i < p.analog_ids.size() ? p.analog_ids[i] : std::nullopt, t.analog_slot(i), p.analog[i],
          Signal::make_float(std::clamp(std::max(sc.analog_in[i], sc.analog[i]), 0.0f, 1.0f)));
  }
  for (std::size_t s = 0; s < 2; ++s) {
    if (sums.direction_sum[s]) {
      const Vec2 base = sums.stick_value[s].value_or(Vec2{});
      sums.stick_value[s] = Vec2{std::clamp(base.x + sums.direction_sum[s]->x, -1.0f, 1.0f),
                                 std::clamp(base.y + sums.direction_sum[s]->y, -1.0f, 1.0f)};
    }
    if (!sums.stick_value[s]) continue;
    const Vec2 v = *sums.stick_value[s];
    const std::size_t at = t.fixed_slot(kTouchStickPins + 3 * s);
    t.put(ids.stick[s][0], at, kStickVectorAndAxes[s][0], Signal::make_vec2(v.x, v.y));
    t.put(ids.stick[s][1], at + 1, kStickVectorAndAxes[s][1], Signal::make_float(v.x));
    t.put(ids.stick[s][2], at + 2, kStickVectorAndAxes[s][2], Signal::make_float(v.y));
  }
  if (sums.mouse_written) {
    const std::size_t at = t.fixed_slot(kTouchMousePins);
    t.put(ids.mouse[0], at, kMouse[0], Signal::make_vec2(sums.mouse.x, sums.mouse.y));
    t.put(ids.mouse[1], at + 1, kMouse[1], Signal::make_float(sums.mouse.x));
    t.put(ids.mouse[2], at + 2, kMouse[2], Signal::make_float(sums.mouse.y));
  }
  if (sums.scroll_written) {
    const std::size_t at = t.fixed_slot(kTouchScrollPins);
    t.put(ids.scroll[0], at, kScroll[0], Signal::make_float(sums.scroll.x));
    t.put(ids.scroll[1], at + 1, kScroll[1], Signal::make_float(sums.scroll.y));
  }
}

}  // namespace

void eval_touch_zones(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  const TouchZonesParams& p = params.get_or_default<TouchZonesParams>();
  const BankKey bank_key("touchmap:", key);
  NodeState& state = call.state(key);
  if (!state.touch_zone_banks) state.touch_zone_banks = make_box<TouchZoneBanks>();
  TouchZoneBanks& banks = *state.touch_zone_banks;
  banks.ids.begin(p.serial);
  // Every read comes before the node's first write, so the banks read are as the tick left them
  // for this node.
  const core::SignalBank* collector_bank =
      p.collector.empty() ? nullptr : banks.collector.bank(call.node_bus, p.collector);
  const core::SignalBank* device_bank =
      p.device.empty() ? nullptr : banks.device.bank(call.working_bus, p.device);
  TouchTick t{p,
              call,
              state,
              banks,
              touch_scratch(),
              bank_key.view(),
              call.dt,
              collector_bank != nullptr ? collector_bank->slots() : std::span<const Signal>(),
              device_bank != nullptr ? device_bank->slots() : std::span<const Signal>(),
              {},
              std::nullopt};

  if (state.numbers.size() < 2 * kSlotSize) state.numbers.resize(2 * kSlotSize, 0.0f);
  std::copy_n(state.numbers.begin(), t.prev.size(), t.prev.begin());
  const TouchedZones touched = read_touched_zones(t);
  TrackedTouches tracked;
  for (std::size_t s = 0; s < 2; ++s) track_touch_slot(t, s, tracked);

  // What the cards and the publishing read of the device pins, read before anything is written.
  TouchScratch& sc = t.sc;
  const TouchPinIds& ids = touch_pin_ids();
  sc.digital.assign(p.digital.size(), 0);
  sc.analog.assign(p.analog.size(), 0.0f);
  sc.analog_written.assign(p.analog.size(), 0);
  const bool clicked[2] = {t.truth(ids.click), t.truth(ids.click2) || t.truth(ids.misc2)};
  sc.held.resize(p.digital.size());
  for (std::size_t i = 0; i < p.digital.size(); ++i) {
    sc.held[i] = t.read(p.digital[i].id) != nullptr ? 1 : 0;
  }
  sc.analog_in.resize(p.analog.size());
  for (std::size_t i = 0; i < p.analog.size(); ++i) {
    sc.analog_in[i] = i < p.analog_ids.size() ? t.number(p.analog_ids[i]) : 0.0f;
  }
  CardSums sums;
  for (const TouchCard& c : p.cards) eval_card(t, c, touched, tracked, clicked, sums);
  publish_card_outputs(t, sums);
  // Only a bank the node wrote can hold a request.
  if (const std::optional<core::BankId> own =
          t.bank_id ? t.bank_id : banks.own.find(t.bus(), t.bank)) {
    device_request_ids(state).forward(p.requests, *own, t.bus());
  }
}

namespace {

bool zone_mode_is_mapping(const Node& node) {
  return core::param_str(node.params, "zone_mode", "") == "mapping";
}

// Only a node in "mapping" mode is a module; any other touch zones node takes the compute path.
constexpr ModuleEntry kTouchZonesModule{
    "module.touch_zones", prepare_touch_zones_mapping, eval_touch_zones, OutputShape::Silent, false,
    zone_mode_is_mapping};

}  // namespace

void install_touch_zones_evaluator() {
  install_module(kTouchZonesModule);
}

}  // namespace tavix::graph
