#include "tavix/graph/post_passes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/feedback.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;

// Float and Float add, Int and Int add with wrap-around, Bool and Bool or, Vec2 and Vec2 add;
// any other pairing: the later value replaces the earlier.
Signal fold(const Signal& acc, const Signal& v) {
  if (acc.is_empty()) return v;
  if (v.is_empty()) return acc;
  if (acc.kind() != v.kind()) return v;
  switch (v.kind()) {
    case core::SignalKind::Float:
      return Signal::make_float(acc.float_value() + v.float_value());
    case core::SignalKind::Int:
      return Signal::make_int(static_cast<std::int32_t>(
          static_cast<std::uint32_t>(acc.int_value()) + static_cast<std::uint32_t>(v.int_value())));
    case core::SignalKind::Bool:
      return Signal::make_bool(acc.bool_value() || v.bool_value());
    case core::SignalKind::Vec2: {
      const core::Vec2 a = acc.vec2_value();
      const core::Vec2 b = v.vec2_value();
      return Signal::make_vec2(a.x + b.x, a.y + b.y);
    }
    default:
      return v;
  }
}

// The bank and pin ids each self sink writes, kept per plan from tick to tick on this thread: an
// id is taken again while the output bus still has the tables it was found on (two buses of one
// generation have the same tables), anything else is looked up (and kept) anew. Catalogue pins
// carry their ids in the plan. A few plans are kept, the one used longest ago giving way to a
// new one, so graphs made again and again do not pile up; once the plans of the graphs that tick
// on this thread have been seen this allocates nothing.
class SinkIdCache {
 public:
  struct Ids {
    std::uint64_t serial = 0;
    std::uint64_t used = 0;  // the tick count of its last use, for giving way
    std::optional<core::BankId> bank;
    std::uint64_t bank_generation = 0;
    struct Pin {
      core::PinId id = 0;
      std::uint64_t generation = 0;
      bool found = false;
    };
    std::vector<Pin> pins;

    core::BankId bank_of(BusMap& bus, std::string_view device) {
      if (!bank || bank_generation != bus.generation()) {
        bank = bus.bank_index(device);  // may renew the generation: read it afterwards
        bank_generation = bus.generation();
      }
      return *bank;
    }
    core::PinId pin_of(BusMap& bus, std::size_t p, std::string_view name) {
      Pin& e = pins[p];
      if (!e.found || e.generation != bus.generation()) {
        e.id = bus.pin_index(name);  // may renew the generation: read it afterwards
        e.generation = bus.generation();
        e.found = true;
      }
      return e.id;
    }
  };

  Ids& of(const SelfSinkPlan& plan) {
    ++clock_;
    for (Ids& ids : plans_) {
      if (ids.serial == plan.serial) {
        ids.used = clock_;
        return ids;
      }
    }
    Ids* slot = nullptr;
    if (plans_.size() < kMaxPlans) {
      slot = &plans_.emplace_back();
    } else {
      slot = &*std::min_element(plans_.begin(), plans_.end(),
                                [](const Ids& a, const Ids& b) { return a.used < b.used; });
    }
    *slot = Ids{};
    slot->serial = plan.serial;
    slot->used = clock_;
    slot->pins.resize(plan.pins.size());
    return *slot;
  }

 private:
  static constexpr std::size_t kMaxPlans = 32;
  std::vector<Ids> plans_;
  std::uint64_t clock_ = 0;
};

void self_sink_pass(const Graph& graph, std::span<const std::vector<Signal>> outs,
                    const BusMap& working_bus, BusMap& output_bus) {
  thread_local SinkIdCache cache;
  const std::span<const PreparedNode> prepared = graph.prepared();
  for (std::size_t j = 0; j < graph.nodes().size(); ++j) {
    const Node& node = graph.nodes()[j];
    if (!node.binding || !node.self_sink) continue;
    const SelfSinkPlan* plan = prepared[j].self_sink.get<SelfSinkPlan>();
    if (plan == nullptr) continue;  // every self sink has one once prepared
    const DeviceBinding& b = *node.binding;
    SinkIdCache::Ids& ids = cache.of(*plan);
    core::SignalBank* target = nullptr;  // the device's bank, found (or made) at the first write
    const auto target_bank = [&]() -> core::SignalBank& {
      // Pins are found after the bank: a new name renews the bus's generation but never moves
      // a bank.
      if (target == nullptr) target = &output_bus.bank_at(ids.bank_of(output_bus, b.device));
      return *target;
    };
    // A wire's value: the source node's output, else (for the node's own outputs) what the
    // device's bank holds under that output's name.
    const auto source_value = [&](const WireSource& src) -> const Signal* {
      if (src.node < outs.size()) {
        const std::vector<Signal>& from = outs[src.node];
        if (src.port < from.size() && !from[src.port].is_empty()) return &from[src.port];
      }
      if (src.node == j && src.port < node.outputs.size()) {
        return working_bus.get(b.device, node.outputs[src.port]);
      }
      return nullptr;
    };
    const std::span<const SelfSinkPlan::Pin> pins = plan->pins;
    for (std::size_t p = 0; p < pins.size(); ++p) {
      const SelfSinkPlan::Pin& pin = pins[p];
      if (pin.count == 1) {
        // One wire: its value copied straight into the slot (folding one value gives itself).
        const Signal* v = source_value(plan->sources[pin.first]);
        if (v == nullptr || v->is_empty()) continue;
        core::SignalBank& bank = target_bank();
        bank.set(pin.id ? *pin.id : ids.pin_of(output_bus, p, b.pins[p]), *v);
        continue;
      }
      Signal acc;
      for (std::uint32_t w = pin.first; w < pin.first + pin.count; ++w) {
        const Signal* v = source_value(plan->sources[w]);
        // Folding into nothing gives the value as it is: copied, not rebuilt.
        if (v == nullptr || v->is_empty()) continue;
        acc = acc.is_empty() ? *v : fold(acc, *v);
      }
      if (acc.is_empty()) continue;
      core::SignalBank& bank = target_bank();
      bank.set(pin.id ? *pin.id : ids.pin_of(output_bus, p, b.pins[p]), acc);
    }
  }
}

constexpr std::string_view kFeedbackPrefixes[3] = {
    "feedback_net:", "feedback_override:", "feedback_inject:"};

void alias_feedback_pass(const AliasMap& alias_map, BusMap& node_bus) {
  // Per-thread buffers, so that a graph with selectors does not allocate every tick.
  thread_local std::string from;
  thread_local std::string to;
  thread_local std::vector<std::pair<core::PinId, Signal>> pins;
  if (alias_map.empty() || !has_feedback_banks(node_bus)) return;
  for (const auto& [alias, source] : alias_map) {
    if (alias == source) continue;
    for (std::string_view prefix : kFeedbackPrefixes) {
      from.assign(prefix).append(alias);
      to.assign(prefix).append(source);
      if (node_bus.bank(from) == nullptr) continue;
      // Read first: accumulating may create the target bank and move the bank being read.
      pins.clear();
      for (const core::BusPin& pin : node_bus.iter_bank(from)) {
        pins.emplace_back(pin.pin_id, pin.signal);
      }
      // The names exist on this bus already, so accumulating adds none and the views stay
      // valid.
      for (const auto& [id, signal] : pins) node_bus.accumulate(to, node_bus.pin_name(id), signal);
    }
  }
}

ClickChannel click_channel(const DeviceBinding& b) {
  auto has = [&](std::string_view p) {
    return std::find(b.pins.begin(), b.pins.end(), p) != b.pins.end();
  };
  if (has("grip_l_click")) return ClickChannel::Actuator;
  if (has("hd_rumble_l")) return ClickChannel::HdRumble;
  if (has("hd_l_amp")) return ClickChannel::HdAmp;
  if (has("rumble_strong") || has("rumble_weak")) return ClickChannel::Rumble;
  return ClickChannel::None;
}

ToneOutput tone_output(ClickChannel channel) {
  switch (channel) {
    case ClickChannel::Actuator:
      return ToneOutput::Actuator;
    case ClickChannel::HdRumble:
      return ToneOutput::HdRumble;
    case ClickChannel::HdAmp:
      return ToneOutput::HdAmp;
    default:
      return ToneOutput::Motors;
  }
}

// A parameter name with the side letter in front: "ltrig_click_gain_db".
std::string sided(char side, std::string_view name) {
  std::string key(1, side);
  key.append(name);
  return key;
}

float db_to_gain(float db) {
  return std::pow(10.0f, db / 20.0f);
}

// The share of a tone's full level at this tick: the fades at both ends take soft of the
// duration each (at most half), so a tone without softness plays at full level throughout.
float tone_envelope(const TriggerClickSide& side, float dt) {
  const float ramp = std::clamp(side.pulse_soft, 0.0f, 0.5f) * side.pulse_total_s;
  if (!(ramp > 0.0f)) return 1.0f;
  const float played = side.pulse_total_s - side.pulse_left_s + dt;
  return std::clamp(std::min(played, side.pulse_left_s) / ramp, 0.0f, 1.0f);
}

constexpr std::string_view kClickPins[2][15] = {
    {"trig_click_l", "trig_top_l", "trig_rearm_l", "trig_rest_l", "trig_hold_l", "trig_press_l",
     "trig_release_l", "trig_click_gain_l", "trig_click_hz_l", "trig_click_ms_l",
     "trig_click_soft_l", "trig_release_gain_l", "trig_release_hz_l", "trig_release_ms_l",
     "trig_release_soft_l"},
    {"trig_click_r", "trig_top_r", "trig_rearm_r", "trig_rest_r", "trig_hold_r", "trig_press_r",
     "trig_release_r", "trig_click_gain_r", "trig_click_hz_r", "trig_click_ms_r",
     "trig_click_soft_r", "trig_release_gain_r", "trig_release_hz_r", "trig_release_ms_r",
     "trig_release_soft_r"},
};

void click_haptics(const Node& node, const PreparedParams& prepared, NodeState& state,
                   const BusMap& working_bus, BusMap& output_bus, float dt) {
  const TriggerClickConfig* cfg = prepared.get<TriggerClickConfig>();
  if (cfg == nullptr || !cfg->on) {
    state.trigger_click.reset();
    return;
  }
  const DeviceBinding& b = *node.binding;
  if (!state.trigger_click) state.trigger_click = make_box<TriggerClickState>();
  // The analog trigger the device reports this tick, read from the device's own bank.
  const std::string_view source =
      b.fallback_device ? std::string_view(*b.fallback_device) : std::string_view(b.device);
  for (int s = 0; s < 2; ++s) {
    const TriggerClickSettings& side = cfg->sides[s];
    TriggerClickSide& st = state.trigger_click->sides[s];
    const Signal* v = working_bus.get(source, s == 0 ? "left_trigger" : "right_trigger");
    const float value = v != nullptr ? v->as_f32() : 0.0f;
    const core::TriggerEdge edge = st.trigger.step(side.thresholds, value, dt, cfg->debounce_s);
    trigger_click_step(side, edge, value, dt, st);
    // The device's bank is looked up once for its fifteen values.
    const core::BankId bank = output_bus.bank_index(b.device);
    for (std::size_t i = 0; i < 15; ++i) {
      output_bus.bank_at(bank).set(output_bus.pin_index(kClickPins[s][i]), st.values[i]);
    }
    write_rumble_pins(st, s, b, output_bus, side, cfg->channel);
  }
}

// The held pins and macro values of this tick, borrowed from the node bus while the pass runs.
struct RequestScratch {
  std::vector<core::PinKeyView> held;
  std::vector<std::pair<core::PinKeyView, Signal>> macros;
};

bool listed(std::span<const core::PinKeyView> keys, core::PinKeyView key) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](core::PinKeyView k) { return core::pin_key_eq(k, key); });
}

// What a node-bus bank asks of the pass, by its key.
enum class RequestKind : std::uint8_t { None, Held, Macro, GyroCal, OrientNeutral };

RequestKind request_kind(std::string_view key) {
  if (key.starts_with("__src_block__:")) return RequestKind::Held;
  if (key == "macro" || key.starts_with("macro#v2")) return RequestKind::Macro;
  if (key.starts_with("__gyro_cal__:")) return RequestKind::GyroCal;
  if (key.starts_with("__orient_neutral__:")) return RequestKind::OrientNeutral;
  return RequestKind::None;
}

// The kind of every bank of a bus, worked out again only when the bus's generation changes: a
// bus gains bank names only with a new generation, and a generation is never handed out twice.
std::span<const RequestKind> request_kinds(const BusMap& bus) {
  thread_local std::uint64_t generation = 0;
  thread_local std::vector<RequestKind> kinds;
  if (generation == 0 || generation != bus.generation() || kinds.size() != bus.bank_count()) {
    kinds.clear();
    for (core::BankId b = 0; b < bus.bank_count(); ++b) {
      kinds.push_back(request_kind(bus.bank_name(b)));
    }
    generation = bus.generation();
  }
  return kinds;
}

void request_banks_pass(NodeState& g, const BusMap& node_bus,
                        std::unordered_set<std::string>& gyro_cal) {
  thread_local RequestScratch scratch;
  scratch.held.clear();
  scratch.macros.clear();
  g.orient_neutral_requests.clear();
  const std::span<const RequestKind> kinds = request_kinds(node_bus);
  for (const core::BusBank bank : node_bus.iter_banks()) {
    // Any other bank asks nothing, whatever it holds.
    const RequestKind kind = kinds[bank.id];
    if (kind == RequestKind::None) continue;
    const std::string_view key = bank.key;
    if (bank.bank.set_count() == 0) continue;
    const bool held = kind == RequestKind::Held;
    const bool macro = kind == RequestKind::Macro;
    bool any = false;
    for (const core::PinId id : bank.bank.touched_list()) {
      const Signal* v = bank.bank.get(id);
      if (v == nullptr) continue;
      any = true;
      if (held) {
        scratch.held.push_back({key.substr(14), node_bus.pin_name(id)});
      } else if (macro) {
        scratch.macros.push_back({{key, node_bus.pin_name(id)}, *v});
      } else {
        break;  // only whether the bank holds a value matters
      }
    }
    if (!any) continue;
    if (kind == RequestKind::GyroCal) gyro_cal.emplace(key.substr(13));
    if (kind == RequestKind::OrientNeutral) g.orient_neutral_requests.emplace(key.substr(19));
  }
  // The carried sets are updated in place rather than rebuilt, so that a module that blocks
  // pins or publishes macros tick after tick allocates nothing.
  std::erase_if(g.held_pins,
                [&](const core::PinKey& k) { return !listed(scratch.held, k.view()); });
  for (const core::PinKeyView k : scratch.held) {
    if (!g.held_pins.contains(k)) g.held_pins.emplace(k.bank, k.pin);
  }
  std::erase_if(g.macro_values, [&](const auto& entry) {
    return std::none_of(scratch.macros.begin(), scratch.macros.end(), [&](const auto& m) {
      return core::pin_key_eq(m.first, entry.first.view());
    });
  });
  for (const auto& [k, v] : scratch.macros) {
    const auto it = g.macro_values.find(k);
    if (it != g.macro_values.end()) {
      it->second = v;
    } else {
      g.macro_values.emplace(core::PinKey(k.bank, k.pin), v);
    }
  }
}

}  // namespace

void prepare_self_sink(const Node& node, PreparedParams& out) {
  SelfSinkPlan& plan = out.emplace<SelfSinkPlan>();
  static std::atomic<std::uint64_t> next_serial{1};
  plan.serial = next_serial.fetch_add(1, std::memory_order_relaxed);
  if (!node.binding) return;
  const DeviceBinding& b = *node.binding;
  const std::size_t n = std::min(b.pins.size(), b.wiring.size());
  plan.pins.resize(n);
  for (std::size_t p = 0; p < n; ++p) {
    SelfSinkPlan::Pin& pin = plan.pins[p];
    // A catalogue name has its catalogue id on every bus.
    pin.id = core::pin_catalog().index_of(b.pins[p]);
    pin.first = static_cast<std::uint32_t>(plan.sources.size());
    pin.count = static_cast<std::uint32_t>(b.wiring[p].size());
    plan.sources.insert(plan.sources.end(), b.wiring[p].begin(), b.wiring[p].end());
  }
}

TriggerClickConfig read_trigger_click_config(const Node& node) {
  TriggerClickConfig c;
  const core::NodeParams& p = node.params;
  const core::Json* on = core::find_param(p, "trig_click_on");
  c.on = on != nullptr && on->is_boolean() && on->get<bool>();
  if (!c.on || !node.binding) {
    c.on = false;
    return c;
  }
  c.channel = click_channel(*node.binding);
  const ToneOutput output = tone_output(c.channel);
  const float hysteresis = core::param_f32(p, "trig_hysteresis", 0.02f);
  // At least 4 ms; written so that a NaN takes the least too.
  const float debounce_ms = core::param_f32(p, "trig_debounce_ms", 4.0f);
  c.debounce_s = (debounce_ms >= 4.0f ? debounce_ms : 4.0f) / 1000.0f;
  for (int s = 0; s < 2; ++s) {
    const char side = s == 0 ? 'l' : 'r';
    const auto number = [&](std::string_view name, float fallback) {
      return core::param_f32(p, sided(side, name), fallback);
    };
    TriggerClickSettings& t = c.sides[s];
    t.output = output;
    t.thresholds = core::trigger_thresholds(
        number("trig_digital_threshold", 0.1f) + number("trig_click_offset", 0.0f),
        number("trig_min", 0.0f), number("trig_max", 1.0f), hysteresis);
    t.press_on = core::param_bool(p, sided(side, "trig_press_on"), true);
    t.release_on = core::param_bool(p, sided(side, "trig_release_on"), false);
    const std::string press[4] = {sided(side, "trig_click_gain_db"), sided(side, "trig_click_hz"),
                                  sided(side, "trig_click_ms"), sided(side, "trig_click_soft")};
    const std::string release[4] = {sided(side, "trig_release_gain_db"),
                                    sided(side, "trig_release_hz"), sided(side, "trig_release_ms"),
                                    sided(side, "trig_release_soft")};
    const std::string_view press_keys[4] = {press[0], press[1], press[2], press[3]};
    const std::string_view release_keys[4] = {release[0], release[1], release[2], release[3]};
    t.press = read_click_tone(p, press_keys, false, output);
    t.release = read_click_tone(p, release_keys, true, output);
  }
  return c;
}

void prepare_trigger_click(const Node& node, PreparedParams& out) {
  out.emplace<TriggerClickConfig>(read_trigger_click_config(node));
}

void trigger_click_step(const TriggerClickSettings& c, core::TriggerEdge edge, float value,
                        float dt, TriggerClickSide& side) {
  side.pulse_left_s = std::max(side.pulse_left_s - dt, 0.0f);
  const bool pressed_now = edge == core::TriggerEdge::Pressed;
  const bool released_now = edge == core::TriggerEdge::Released;
  const ClickTone* start = nullptr;
  if (pressed_now && c.press_on) {
    start = &c.press;
  } else if (released_now && c.release_on) {
    start = &c.release;
  }
  if (start != nullptr) {
    side.pulse_total_s = side.pulse_left_s = tone_duration(*start, c.output);
    side.pulse_gain = std::clamp(db_to_gain(start->gain_db), 0.0f, 1.0f);
    side.pulse_hz = start->hz;
    side.pulse_soft = start->soft;
  }
  // Written so that a NaN gain plays nothing.
  side.pulse_amp = side.pulse_left_s > 0.0f && side.pulse_gain > 0.0f
                       ? side.pulse_gain * tone_envelope(side, dt)
                       : 0.0f;
  const core::TriggerThresholds& t = c.thresholds;
  auto F = Signal::make_float;
  auto B = Signal::make_bool;
  side.values = {F(side.pulse_amp),       B(value >= t.upper),
                 B(side.trigger.latched), B(value < t.floor),
                 B(side.trigger.pressed), B(pressed_now),
                 B(released_now),         F(db_to_gain(c.press.gain_db)),
                 F(c.press.hz),           F(c.press.ms),
                 F(c.press.soft),         F(db_to_gain(c.release.gain_db)),
                 F(c.release.hz),         F(c.release.ms),
                 F(c.release.soft)};
}

void write_rumble_pins(const TriggerClickSide& side, int s, const DeviceBinding& device,
                       BusMap& output_bus, const TriggerClickSettings& settings,
                       ClickChannel channel) {
  // A click actuator plays the tone from the "trig_" values; only the rumble families take
  // samples.
  if (channel == ClickChannel::Actuator || channel == ClickChannel::None) return;
  if (!(side.pulse_amp > 0.0f)) return;
  write_hd_tone(device, s, side.pulse_amp, normalize_tone_frequency(settings.output, side.pulse_hz),
                output_bus);
}

std::vector<std::string> diff_key_sets(NodeState& g, std::unordered_set<std::string>&& keys) {
  std::vector<std::string> fresh;
  for (const std::string& k : keys) {
    if (!g.prev_keys.contains(k)) fresh.push_back(k);
  }
  g.prev_keys = std::move(keys);
  return fresh;
}

void run_post_passes(const Graph& graph, std::span<const std::vector<Signal>> outs,
                     const AliasMap& alias_map, NodeStateTable& table, const BusMap& working_bus,
                     BusMap& node_bus, BusMap& output_bus, float dt,
                     std::vector<std::string>& new_keys) {
  self_sink_pass(graph, outs, working_bus, output_bus);
  alias_feedback_pass(alias_map, node_bus);

  const FeedbackLayerEntry& steps = feedback_layer();
  const std::span<const PreparedNode> prepared = graph.prepared();
  if (steps.has_feedback_layers != nullptr && steps.apply_feedback_layers != nullptr &&
      steps.has_feedback_layers(node_bus)) {
    for (std::size_t j = 0; j < graph.nodes().size(); ++j) {
      const Node& node = graph.nodes()[j];
      if (!node.binding || node.binding->device.starts_with("virtual.")) continue;
      steps.apply_feedback_layers(prepared[j].sink_feedback, table.state_at(j, node.id), node_bus,
                                  output_bus);
    }
  }

  for (std::size_t j = 0; j < graph.nodes().size(); ++j) {
    const Node& node = graph.nodes()[j];
    if (!node.binding || node.binding->device.starts_with("virtual.")) continue;
    const PreparedParams& feedback = prepared[j].sink_feedback;
    NodeState& state = table.state_at(j, node.id);
    click_haptics(node, prepared[j].trigger_click, state, working_bus, output_bus, dt);
    if (steps.pad_click_step != nullptr) steps.pad_click_step(feedback, state, output_bus);
    if (steps.touchpad_click_step != nullptr) {
      steps.touchpad_click_step(feedback, state, output_bus);
    }
    if (steps.grip_step != nullptr) steps.grip_step(feedback, state, output_bus);
  }

  NodeState& g = node_state_or_default(table, kGraphStateKey);
  std::unordered_set<std::string> gyro_cal;
  request_banks_pass(g, node_bus, gyro_cal);
  if (gyro_cal.empty() && g.prev_keys.empty()) return;  // nothing to compare, nothing to store
  for (std::string& k : diff_key_sets(g, std::move(gyro_cal))) new_keys.push_back(std::move(k));
}

}  // namespace tavix::graph
