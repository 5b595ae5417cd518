#include "tavix/graph/feedback.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "tavix/core/string_hash.h"

#include "tavix/graph/module_catalog.h"
#include "tavix/graph/publish/sink_routing.h"

namespace tavix::graph {

using core::BusMap;
using core::Signal;

namespace {

constexpr std::string_view kNet = "feedback_net:";
constexpr std::string_view kOverride = "feedback_override:";
constexpr std::string_view kInject = "feedback_inject:";
constexpr std::string_view kClickTone = "feedback_click_tone:";
constexpr std::string_view kGame = "feedback_game:";

bool offers(std::span<const std::string> channels, std::string_view name) {
  return std::find(channels.begin(), channels.end(), name) != channels.end();
}

bool wired(std::span<const std::string> channels, std::span<const std::vector<WireSource>> wires,
           std::string_view name) {
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (channels[i] == name) return i < wires.size() && !wires[i].empty();
  }
  return false;
}

// A bank key formed from a prefix and a device key in a reused buffer.
std::string_view prefixed(std::string& buf, std::string_view prefix, std::string_view key) {
  buf.assign(prefix).append(key);
  return buf;
}

constexpr std::size_t kMaxRows = 64;

// The row of each feedback channel in the catalogue, by name.
const core::StringMap<std::uint8_t>& feedback_rows() {
  static const core::StringMap<std::uint8_t> rows = [] {
    core::StringMap<std::uint8_t> out;
    const auto catalog = feedback_catalog();
    for (std::size_t i = 0; i < catalog.size() && i < kMaxRows; ++i) {
      out.emplace(std::string(catalog[i].name), static_cast<std::uint8_t>(i));
    }
    return out;
  }();
  return rows;
}

// The catalogue pins of a bank that hold a value, in catalogue order. Only the bank's set pins
// are looked at (a routing bank holds a few of the channels), and their values are copied
// before fn runs, so fn may write to the same bus.
template <class Fn>
void for_bank_pins(const BusMap& bus, std::string_view bank, Fn&& fn) {
  const auto id = bus.find_bank(bank);
  if (!id) return;
  const core::SignalBank& b = bus.bank_at(*id);
  std::uint64_t present = 0;
  std::array<Signal, kMaxRows> values;
  for (const core::PinId pin : b.touched_list()) {
    const Signal* v = b.get(pin);
    if (v == nullptr || !v->has_value()) continue;
    const auto& rows = feedback_rows();
    const auto row = rows.find(bus.pin_name(pin));
    if (row == rows.end()) continue;
    present |= std::uint64_t{1} << row->second;
    values[row->second] = *v;
  }
  const auto catalog = feedback_catalog();
  while (present != 0) {
    const int row = std::countr_zero(present);
    present &= present - 1;
    fn(catalog[row].name, values[row]);
  }
}

// Sets Float pins on one bank of the bus by the ids kept for them, making the bank and the pins
// the bus does not know yet (which renews its tables, so the next call finds them again).
void set_floats(core::MutableBusView bus, core::BankIdCache& bank_id, std::string_view bank,
                core::PinIdCache& pin_ids, std::span<const std::string_view> pins,
                std::span<const float> values) {
  const core::BankId id = bank_id.find_or_make(bus, bank);
  const std::span<const std::optional<core::PinId>> ids = pin_ids.resolve(bus, pins);
  for (std::size_t i = 0; i < pins.size() && i < values.size(); ++i) {
    const core::PinId pin = ids[i] ? *ids[i] : core::BusNameResolver::pin_index(bus, pins[i]);
    bus.set(id, pin, Signal::make_float(values[i]));
  }
}

bool bank_has_pins(const BusMap& bus, std::string_view bank) {
  bool any = false;
  for_bank_pins(bus, bank, [&](std::string_view, const Signal&) { any = true; });
  return any;
}

// The largest-value rule of game feedback: an empty slot takes the number, a NaN gives way.
void merge_largest(BusMap& bus, std::string_view bank, std::string_view pin, float v) {
  if (const Signal* old = bus.get(bank, pin)) {
    const float o = old->as_f32();
    if (!std::isnan(o)) v = std::max(o, v);
  }
  bus.set(bank, pin, Signal::make_float(v));
}

bool is_stream_type(std::string_view type) {
  // Neither streaming module is in the module catalogue: their type texts are matched.
  return type == "module.network_send" || type == "module.audio_stream_haptics";
}

template <class Fn>
void walk_nodes(std::span<const Node> nodes, Fn&& fn) {
  for (const Node& n : nodes) {
    fn(n);
    if (n.subpatch) walk_nodes(std::span<const Node>(n.subpatch->graph.nodes()), fn);
  }
}

float number_or(const core::NodeParams& p, std::string_view key, float fallback) {
  const core::Json* v = core::find_param(p, key);
  return v != nullptr && v->is_number() ? v->get<float>() : fallback;
}

bool bool_is(const core::NodeParams& p, std::string_view key, bool value) {
  const core::Json* v = core::find_param(p, key);
  return v != nullptr && v->is_boolean() && v->get<bool>() == value;
}

// --- the device steps ---

// Whether the graph has a streaming module was worked out when it was prepared. By name: the
// step holds no state from tick to tick to keep ids in, and runs only while the graph streams.
void route_game_feedback_step(const Graph& graph, const BusMap& working_bus, BusMap& node_bus) {
  if (graph.device_settings().feedback_stream) {
    collect_streamed_feedback(graph.nodes(), working_bus, node_bus);
  }
}

void prepare_sink_feedback(const Node& node, PreparedParams& out) {
  out.emplace<SinkFeedbackSettings>(read_sink_feedback_settings(node));
}

// Kept with the sink's routing state, made on first use.
SinkSettingsIds& settings_ids(NodeState& state) {
  if (!state.sink_routing) state.sink_routing = make_box<SinkRoutingState>();
  Box<SinkSettingsIds>& ids = state.sink_routing->settings;
  if (!ids) ids = make_box<SinkSettingsIds>();
  return *ids;
}

// Each step finds the sink's ids only when it has settings to write.
void pad_click_step(const PreparedParams& p, NodeState& state, core::MutableBusView output_bus) {
  const auto* s = p.get<SinkFeedbackSettings>();
  if (s == nullptr || !s->pad_click || s->pad_click_off) return;
  write_pad_click_settings(*s, output_bus, settings_ids(state));
}

void touchpad_click_step(const PreparedParams& p, NodeState& state,
                         core::MutableBusView output_bus) {
  const auto* s = p.get<SinkFeedbackSettings>();
  if (s == nullptr || !s->pad_click) return;
  write_trackpad_settings(*s, output_bus, settings_ids(state));
}

void grip_step(const PreparedParams& p, NodeState& state, core::MutableBusView output_bus) {
  const auto* s = p.get<SinkFeedbackSettings>();
  if (s == nullptr || (!s->grip_touch && !s->grip_release)) return;
  write_grip_settings(*s, output_bus, settings_ids(state));
}

}  // namespace

std::span<const core::DevicePin> feedback_catalog() {
  return feedback_input_table();
}

FeedbackChannelKind feedback_channel_kind(const core::DevicePin& row) {
  return row.kind == core::PinKind::Bool ? FeedbackChannelKind::Click : FeedbackChannelKind::Level;
}

Signal shape_rumble_amplitude(Signal signal, float floor, float ceiling, float exponent) {
  float v = 0.0f;
  if (signal.is_float()) {
    v = signal.float_value();
    if (v <= 0.0f) return Signal::make_float(0.0f);
  } else if (signal.is_bool()) {
    if (!signal.bool_value()) return Signal::make_float(0.0f);
    v = 1.0f;
  } else {
    return signal;
  }
  if (floor <= 0.0f) {
    return Signal::make_float(std::min(std::max(v, 0.0f), std::clamp(ceiling, 0.0f, 1.0f)));
  }
  const float f = std::min(floor, 1.0f);
  const float top = std::min(std::max(f, ceiling), 1.0f);
  const float e = std::max(exponent, 0.01f);
  const float level = std::min(std::max(v, 0.0f), 1.0f);
  return Signal::make_float(std::clamp(f + (top - f) * std::pow(level, e), 0.0f, 1.0f));
}

namespace {

// Whether a bus has a bank whose key starts with one of some prefixes, asked every tick: the
// answer is kept for the bus's generation. A bus gains a bank name only with a new generation, a
// generation is never handed out twice, and a bus of generation 0 has no banks (a copy takes its
// source's names with its generation).
struct PrefixedBanks {
  std::uint64_t generation = 0;
  bool any = false;

  bool on(core::BusView bus, std::span<const std::string_view> prefixes) {
    if (generation != 0 && generation == bus.generation()) return any;
    if (bus.generation() == 0) return false;  // a new bus: no banks
    return find_again(bus, prefixes);
  }

  [[gnu::noinline]] bool find_again(core::BusView bus, std::span<const std::string_view> prefixes) {
    any = false;
    for (core::BankId b = 0; b < bus.bank_count() && !any; ++b) {
      const std::string_view key = bus.bank_name(b);
      any = std::any_of(prefixes.begin(), prefixes.end(),
                        [&](std::string_view prefix) { return key.starts_with(prefix); });
    }
    generation = bus.generation();
    return any;
  }
};

}  // namespace

bool has_feedback_banks(core::BusView bus) {
  static constexpr std::string_view kRouted[3] = {kNet, kOverride, kInject};
  thread_local PrefixedBanks kept;
  return kept.on(bus, kRouted);
}

bool has_feedback_routing(core::BusView node_bus) {
  if (!has_feedback_banks(node_bus)) return false;
  for (const core::BusBank bank : node_bus.iter_banks()) {
    if (bank.bank.set_count() == 0) continue;
    if (!bank.key.starts_with(kNet) && !bank.key.starts_with(kOverride) &&
        !bank.key.starts_with(kInject)) {
      continue;
    }
    for (const core::PinId pin : bank.bank.touched_list()) {
      const Signal* v = bank.bank.get(pin);
      if (v != nullptr && v->has_value()) return true;
    }
  }
  return false;
}

std::optional<std::pair<std::string_view, Signal>> map_routed_feedback(
    std::string_view pin, const Signal& value, std::span<const std::string> channels,
    std::span<const std::vector<WireSource>> channel_wires) {
  std::optional<std::string_view> target;
  for (const std::string& c : channels) {
    if (c == pin) {
      target = c;
      break;
    }
  }
  if (!target) {
    for (const core::FeedbackChannels& row : core::feedback_channel_table()) {
      if (row.pin != pin) continue;
      for (std::string_view alt : row.channels) {
        if (offers(channels, alt)) {
          target = alt;
          break;
        }
      }
      break;
    }
  }
  if (!target || wired(channels, channel_wires, *target)) return std::nullopt;
  Signal v = value;
  if (*target != pin && (*target == "hd_l_amp" || *target == "hd_r_amp")) {
    v = shape_rumble_amplitude(value, 0.35f, 1.0f, 0.6f);
  }
  return std::make_pair(*target, v);
}

// By name: the step holds no state from tick to tick, and runs only while a routing bank holds a
// value.
void apply_feedback_routing(const DeviceBinding& d, const BusMap& node_bus, BusMap& output_bus) {
  thread_local std::string net;
  thread_local std::string over;
  thread_local std::string inject;
  thread_local std::string tone;
  thread_local std::string pin;
  prefixed(net, kNet, d.device);
  prefixed(over, kOverride, d.device);
  prefixed(inject, kInject, d.device);
  if (!bank_has_pins(node_bus, net) && !bank_has_pins(node_bus, over) &&
      !bank_has_pins(node_bus, inject)) {
    return;
  }
  const auto add = [&](std::string_view name, const Signal& v) {
    if (const auto m = map_routed_feedback(name, v, d.feedback_channels, d.channel_wires)) {
      output_bus.accumulate_unit(d.device, m->first, m->second);
    }
  };
  for_bank_pins(node_bus, net, add);

  // Override clears the device's own values of every overridden kind, wired channels aside.
  std::array<bool, 8> kinds{};
  bool any = false;
  for_bank_pins(node_bus, over, [&](std::string_view name, const Signal&) {
    const auto k = core::feedback_pin_class(name);
    if (k == core::FeedbackClass::Other) return;
    kinds[static_cast<std::size_t>(k)] = true;
    any = true;
  });
  const auto own = output_bus.find_bank(d.device);
  if (any && own) {
    for (std::size_t i = 0; i < d.feedback_channels.size(); ++i) {
      const std::string& c = d.feedback_channels[i];
      if (i < d.channel_wires.size() && !d.channel_wires[i].empty()) continue;
      const auto k = core::feedback_pin_class(c);
      if (k == core::FeedbackClass::Other || !kinds[static_cast<std::size_t>(k)]) continue;
      const auto pin = output_bus.find_pin(c);
      if (!pin) continue;
      core::SignalBank& bank = output_bus.bank_at(*own);
      const Signal* v = bank.get(*pin);
      if (v != nullptr && v->has_value()) bank.set(*pin, Signal::make_float(0.0f));
    }
  }
  for_bank_pins(node_bus, over, add);
  for_bank_pins(node_bus, inject, add);

  prefixed(tone, kClickTone, d.device);
  if (!node_bus.find_bank(tone)) return;
  for (std::string_view click : {"tp_l_click", "tp_r_click", "grip_l_click", "grip_r_click"}) {
    if (!offers(d.feedback_channels, click)) continue;
    for (std::string_view suffix : {"_hz", "_ms", "_soft"}) {
      pin.assign(click).append(suffix);
      const Signal* v = node_bus.get(tone, pin);
      if (v != nullptr && v->has_value()) output_bus.set(d.device, pin, *v);
    }
  }
}

bool graph_has_feedback_stream_module(std::span<const Node> nodes) {
  bool found = false;
  walk_nodes(nodes, [&](const Node& n) { found = found || is_stream_type(n.type); });
  return found;
}

void collect_game_feedback(std::span<const Node> nodes, const BusMap& working_bus,
                           BusMap& node_bus) {
  if (graph_has_feedback_stream_module(nodes))
    collect_streamed_feedback(nodes, working_bus, node_bus);
}

void collect_streamed_feedback(std::span<const Node> nodes, const BusMap& working_bus,
                               BusMap& node_bus) {
  thread_local std::string target;
  for (const Node& n : nodes) {
    if (!n.binding || n.binding->device.starts_with("virtual.")) continue;
    const DeviceBinding& b = *n.binding;
    if (b.feedback_returns.empty()) continue;
    prefixed(target, kGame, b.device);
    for (const FeedbackReturn& src : b.feedback_returns) {
      for_bank_pins(working_bus, src.source, [&](std::string_view name, const Signal& v) {
        merge_largest(node_bus, target, name, v.as_f32());
      });
    }
  }
  // Virtual devices give their game feedback to their target device.
  walk_nodes(nodes, [&](const Node& n) {
    if (!n.binding || !n.binding->device.starts_with("virtual.") || !n.binding->feedback_target) {
      return;
    }
    prefixed(target, kGame, *n.binding->feedback_target);
    for_bank_pins(working_bus, n.binding->device, [&](std::string_view name, const Signal& v) {
      merge_largest(node_bus, target, name, v.as_f32());
    });
  });
}

void merge_game_feedback(BusMap& bus, std::string_view from, std::string_view to) {
  // Without any game feedback bank there is no source bank to merge.
  static constexpr std::string_view kGameOnly[1] = {kGame};
  thread_local PrefixedBanks game_banks;
  if (!game_banks.on(bus, kGameOnly)) return;
  thread_local std::string src;
  thread_local std::string dst;
  prefixed(src, kGame, from);
  prefixed(dst, kGame, to);
  for_bank_pins(bus, src, [&](std::string_view name, const Signal& v) {
    merge_largest(bus, dst, name, v.as_f32());
  });
}

void GameFeedbackIds::find_again(core::BusView bus, std::uint64_t serial) {
  generation_ = bus.generation();
  serial_ = serial;
  any_game_bank_ = false;
  for (core::BankId b = 0; b < bus.bank_count() && !any_game_bank_; ++b) {
    any_game_bank_ = bus.bank_name(b).starts_with(kGame);
  }
  rows_.clear();
  const auto catalog = feedback_catalog();
  for (std::size_t r = 0; r < catalog.size() && r < kMaxRows; ++r) {
    const std::optional<core::PinId> id = core::BusNameResolver::find_pin(bus, catalog[r].name);
    if (!id) continue;
    if (*id >= rows_.size()) rows_.resize(*id + 1, kNoRow);
    rows_[*id] = static_cast<std::uint8_t>(r);
  }
  sources_.clear();
  target_ = kUnknown;
}

void GameFeedbackIds::merge(core::MutableBusView bus, std::uint64_t serial, std::size_t slot,
                            std::string_view from, std::string_view to) {
  if (generation_ == 0 || generation_ != bus.generation() || serial_ != serial) {
    find_again(bus, serial);
  }
  // Without any game feedback bank there is no source bank to merge.
  if (!any_game_bank_) return;
  if (slot >= sources_.size()) sources_.resize(slot + 1, kUnknown);
  thread_local std::string key;
  std::uint32_t& source = sources_[slot];
  if (source == kUnknown) {
    const auto id = core::BusNameResolver::find_bank(bus, prefixed(key, kGame, from));
    source = id ? *id : kAbsent;
  }
  if (source == kAbsent) return;
  // The source's channels in catalogue order, copied before the target is written (the two may
  // be one bank).
  const core::SignalBank& b = bus.bank_at(source);
  std::uint64_t present = 0;
  std::array<Signal, kMaxRows> values;
  std::array<core::PinId, kMaxRows> pins;
  for (const core::PinId pin : b.touched_list()) {
    const Signal* v = b.get(pin);
    if (v == nullptr || !v->has_value() || pin >= rows_.size() || rows_[pin] == kNoRow) continue;
    present |= std::uint64_t{1} << rows_[pin];
    values[rows_[pin]] = *v;
    pins[rows_[pin]] = pin;
  }
  if (present == 0) return;
  if (target_ == kUnknown) {
    const std::uint64_t before = bus.generation();
    target_ = core::BusNameResolver::bank_index(bus, prefixed(key, kGame, to));
    // Making a bank changes the tables by that bank alone: the ids found before still hold.
    if (before == generation_) generation_ = bus.generation();
  }
  core::SignalBank& target = bus.bank_at(target_);
  while (present != 0) {
    const int row = std::countr_zero(present);
    present &= present - 1;
    float v = values[row].as_f32();
    // The largest-value rule of merge_largest.
    if (const Signal* old = target.get(pins[row])) {
      const float o = old->as_f32();
      if (!std::isnan(o)) v = std::max(o, v);
    }
    target.set(pins[row], Signal::make_float(v));
  }
}

SinkFeedbackSettings read_sink_feedback_settings(const Node& node) {
  SinkFeedbackSettings s;
  if (!node.binding) return s;
  const DeviceBinding& b = *node.binding;
  const core::NodeParams& p = node.params;
  s.device = b.device;
  s.pad_click = offers(b.feedback_channels, "tp_l_click");
  const bool split = bool_is(p, "pad_click_split", true);
  s.pad_click_off = !split && bool_is(p, "pad_click_on", false);
  for (int side = 0; side < 2; ++side) {
    const std::string_view suffix = !split ? "" : side == 0 ? "_l" : "_r";
    const auto key = [&](std::string_view base) { return std::string(base).append(suffix); };
    float mode = 0.0f;
    if (!bool_is(p, key("pad_click_on"), false)) {
      int bits = 1;
      if (!bool_is(p, key("pad_click_release"), false)) bits |= 2;
      if (bool_is(p, key("pad_click_strong"), true)) bits |= 4;
      if (bool_is(p, key("pad_click_tone"), true)) bits |= 8;
      mode = static_cast<float>(bits);
    }
    s.pad_click_values[side] = {mode, number_or(p, key("pad_click_gain_db"), -7.0f),
                                number_or(p, key("pad_click_hz"), 200.0f),
                                number_or(p, key("pad_click_ms"), 12.0f),
                                number_or(p, key("pad_click_soft"), 0.0f)};
  }
  // A side's own key first; only when it is absent the common key.
  const auto sided = [&](std::string_view key, std::string_view common, float fallback) {
    if (core::find_param(p, key) != nullptr) return number_or(p, key, fallback);
    return number_or(p, common, fallback);
  };
  s.trackpad = {
      number_or(p, "tp_stabilize", 0.5f), sided("tp_click_force_l", "tp_click_force", 0.0f),
      sided("tp_click_force_r", "tp_click_force", 0.0f), number_or(p, "tp_click_hold", 0.6f)};
  if (const core::Json* v = core::find_param(p, "grip_touch"); v != nullptr && v->is_number()) {
    s.grip_touch = v->get<float>();
  }
  if (const core::Json* v = core::find_param(p, "grip_release"); v != nullptr && v->is_number()) {
    s.grip_release = v->get<float>();
  }
  return s;
}

void write_pad_click_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus,
                              SinkSettingsIds& ids) {
  if (!s.pad_click || s.pad_click_off) return;
  static constexpr std::string_view kPins[2][5] = {
      {"pad_click_mode_l", "pad_click_gain_l", "pad_click_hz_l", "pad_click_ms_l",
       "pad_click_soft_l"},
      {"pad_click_mode_r", "pad_click_gain_r", "pad_click_hz_r", "pad_click_ms_r",
       "pad_click_soft_r"}};
  for (int side = 0; side < 2; ++side) {
    set_floats(output_bus, ids.device, s.device, ids.pad_click[side], kPins[side],
               s.pad_click_values[side]);
  }
}

void write_trackpad_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus,
                             SinkSettingsIds& ids) {
  if (!s.pad_click) return;
  static constexpr std::string_view kPins[4] = {"tp_stabilize", "tp_click_force_l",
                                                "tp_click_force_r", "tp_click_hold"};
  set_floats(output_bus, ids.device, s.device, ids.trackpad, kPins, s.trackpad);
}

void write_grip_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus,
                         SinkSettingsIds& ids) {
  static constexpr std::string_view kPins[2] = {"grip_touch", "grip_release"};
  const std::optional<float> values[2] = {s.grip_touch, s.grip_release};
  if (!values[0] && !values[1]) return;
  const std::span<const std::optional<core::PinId>> pins = ids.grip.resolve(output_bus, kPins);
  for (std::size_t i = 0; i < 2; ++i) {
    if (!values[i]) continue;
    const core::BankId bank = ids.device.find_or_make(output_bus, s.device);
    const core::PinId pin =
        pins[i] ? *pins[i] : core::BusNameResolver::pin_index(output_bus, kPins[i]);
    output_bus.set(bank, pin, Signal::make_float(*values[i]));
  }
}

void write_pad_click_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus) {
  SinkSettingsIds ids;
  write_pad_click_settings(s, output_bus, ids);
}

void write_trackpad_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus) {
  SinkSettingsIds ids;
  write_trackpad_settings(s, output_bus, ids);
}

void write_grip_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus) {
  SinkSettingsIds ids;
  write_grip_settings(s, output_bus, ids);
}

ClickTone read_click_tone(const core::NodeParams& params, std::span<const std::string_view, 4> keys,
                          bool release, ToneOutput output) {
  static constexpr float kDurations[4] = {5.0f, 5.0f, 40.0f, 50.0f};
  ClickTone t;
  t.gain_db = number_or(params, keys[0], release ? -11.0f : -5.0f);
  t.hz = number_or(params, keys[1], 300.0f);
  t.ms = number_or(params, keys[2], kDurations[static_cast<std::size_t>(output) & 3]);
  t.soft = number_or(params, keys[3], 0.0f);
  return t;
}

float tone_duration(const ClickTone& tone, ToneOutput output) {
  const float least = output == ToneOutput::HdRumble ? 35.0f : 1.0f;
  // A NaN duration takes the lower bound.
  const float ms = std::isnan(tone.ms) ? least : std::max(tone.ms, least);
  return std::clamp(ms, 1.0f, 200.0f) / 1000.0f;
}

float normalize_tone_frequency(ToneOutput output, float hz) {
  float v = 0.0f;
  if (output == ToneOutput::HdRumble) {
    v = core::haptic_freq_to_unit(hz);
  } else {
    v = (hz - 80.0f) / 420.0f;
  }
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

void write_hd_tone(const DeviceBinding& d, int side, float amplitude, float frequency,
                   BusMap& output_bus) {
  std::string_view amp;
  std::string_view freq;
  const std::string_view own_amp = side == 0 ? "hd_l_amp" : "hd_r_amp";
  if (offers(d.feedback_channels, own_amp)) {
    amp = own_amp;
    freq = side == 0 ? "hd_l_freq" : "hd_r_freq";
  } else if (offers(d.feedback_channels, "hd_l_amp")) {
    amp = "hd_l_amp";
    freq = "hd_l_freq";
  } else {
    amp = side == 0 ? "rumble_strong" : "rumble_weak";
  }
  if (!offers(d.feedback_channels, amp)) return;
  if (const Signal* v = output_bus.get(d.device, amp); v != nullptr && v->has_value()) {
    if (v->as_f32() > amplitude) return;  // the louder tone keeps the channel
  }
  output_bus.set(d.device, amp, Signal::make_float(amplitude));
  if (!freq.empty()) output_bus.set(d.device, freq, Signal::make_float(frequency));
}

void install_feedback_steps() {
  static constexpr FeedbackLayerEntry kFeedbackLayer{route_game_feedback_step,
                                                     has_feedback_routing,
                                                     apply_feedback_routing,
                                                     prepare_sink_feedback,
                                                     pad_click_step,
                                                     touchpad_click_step,
                                                     grip_step};
  install_feedback_layer(&kFeedbackLayer);
}

}  // namespace tavix::graph
