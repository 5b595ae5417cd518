#include "tavix/graph/publish/combiner.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "tavix/core/node_params.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_frame.h"
#include "tavix/graph/publish/automap.h"

namespace tavix::graph {

using core::BusMap;
using core::Json;
using core::PinId;
using core::PinKind;
using core::Signal;
using core::SignalBank;
using core::SignalKind;

namespace {

constexpr const auto& kMotionPins = kMotionPinNames;

using Policy = CombinePolicy;

Policy parse_policy(std::string_view t) {
  if (t == "SORT") return Policy::Sort;
  if (t == "OR") return Policy::Or;
  if (t == "AND") return Policy::And;
  if (t == "XOR") return Policy::Xor;
  if (t == "ADD") return Policy::Add;
  if (t == "MULT") return Policy::Mult;
  return Policy::Unknown;
}

// The texts of an array parameter, one per element ("" for non-strings).
std::vector<std::string> read_keys(const Node& node, std::string_view name) {
  std::vector<std::string> out;
  const auto items = core::param_array(node.params, name);
  if (!items) return out;
  for (const Json& e : *items) {
    out.push_back(e.is_string() ? e.get_ref<const std::string&>() : std::string());
  }
  return out;
}

const Signal* slot_of(const SignalBank* bank, PinId id) {
  return bank != nullptr ? bank->get(id) : nullptr;
}

bool is_active(const Signal& s) {
  switch (s.kind()) {
    case SignalKind::Float:
      return s.float_value() != 0.0f;  // NaN compares unequal, so it counts as active
    case SignalKind::Bool:
      return s.bool_value();
    case SignalKind::Vec2: {
      const core::Vec2 v = s.vec2_value();
      return v.x != 0.0f || v.y != 0.0f;
    }
    case SignalKind::Quat: {
      const core::Quat q = s.quat_value();
      return q.x != 0.0f || q.y != 0.0f || q.z != 0.0f || q.w != 0.0f;
    }
    case SignalKind::Int:
      return s.int_value() != 0;
    case SignalKind::Empty:
      return false;
  }
  return false;
}

Signal zero_of(PinKind kind) {
  switch (kind) {
    case PinKind::Bool:
      return Signal::make_bool(false);
    case PinKind::Vec2:
      return Signal::make_vec2(0.0f, 0.0f);
    case PinKind::Int:
      return Signal::make_int(0);
    default:
      return Signal::make_float(0.0f);
  }
}

bool is_true(const Signal& s) {
  return s.is_bool() && s.bool_value();
}

Signal combine_bool(Policy p, std::span<const Signal> values) {
  const auto trues = std::count_if(values.begin(), values.end(), is_true);
  const auto n = static_cast<std::ptrdiff_t>(values.size());
  switch (p) {
    case Policy::Or:
    case Policy::Add:
      return Signal::make_bool(trues > 0);
    case Policy::And:
    case Policy::Mult:
      return Signal::make_bool(trues == n);
    case Policy::Xor:
      return Signal::make_bool(trues % 2 == 1);
    default:
      return Signal::empty();
  }
}

// One component (0 x, 1 y) of the Vec2 values under OR, AND, XOR or ADD.
float combine_component(Policy p, std::span<const Signal> values, int c) {
  const auto comp = [c](const Signal& s) {
    const core::Vec2 v = s.vec2_value();
    return c == 0 ? v.x : v.y;
  };
  float acc = 0.0f;
  bool first = true;
  for (const Signal& s : values) {
    if (!s.is_vec2()) continue;
    const float x = comp(s);
    switch (p) {
      case Policy::Or:
        if (std::fabs(x) > std::fabs(acc)) acc = x;
        break;
      case Policy::And:
        if (first || std::fabs(x) < std::fabs(acc)) acc = x;
        break;
      case Policy::Xor:
        acc = first ? x : std::fabs(acc - x);
        break;
      case Policy::Add:
        acc += x;
        break;
      default:
        break;
    }
    first = false;
  }
  return acc;
}

// How a combined value of a pin is held: the sticks' and pad's axes and vectors to -1..1, the
// triggers to 0..1. Known per catalogue pin before any tick, so the combining compares no names.
enum class AxisClamp : std::uint8_t { None, Signed, Unit };

AxisClamp axis_clamp_of(std::string_view name) {
  if (name == "dpad_x" || name == "dpad_y" || name == "left_stick_x" || name == "left_stick_y" ||
      name == "right_stick_x" || name == "right_stick_y" || name == "dpad" ||
      name == "left_stick" || name == "right_stick") {
    return AxisClamp::Signed;
  }
  if (name == "left_trigger" || name == "right_trigger") return AxisClamp::Unit;
  return AxisClamp::None;
}

float apply_clamp(AxisClamp c, float v) {
  switch (c) {
    case AxisClamp::Signed:
      return std::clamp(v, -1.0f, 1.0f);
    case AxisClamp::Unit:
      return std::clamp(v, 0.0f, 1.0f);
    default:
      return v;
  }
}

// The clamp of every device pin, by pin id.
const std::array<AxisClamp, core::kDevicePinCount>& device_pin_clamps() {
  static const std::array<AxisClamp, core::kDevicePinCount> clamps = [] {
    std::array<AxisClamp, core::kDevicePinCount> out{};
    const auto pins = core::device_pins();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = axis_clamp_of(pins[i].name);
    return out;
  }();
  return clamps;
}

// clamp: the pin's; only a vector pin that holds its axes (the pad and the sticks) is clamped.
Signal combine_vec2(Policy p, AxisClamp clamp, std::span<const Signal> values) {
  float x = 0.0f;
  float y = 0.0f;
  if (p == Policy::Mult) {
    float product = 1.0f;
    for (const Signal& s : values) {
      if (s.is_vec2()) product *= s.magnitude();
    }
    const Signal& head = values.front();
    const float len = head.is_vec2() ? head.magnitude() : 0.0f;
    if (head.is_vec2() && len > 0.0f) {
      const core::Vec2 v = head.vec2_value();
      x = product * v.x / len;
      y = product * v.y / len;
    }
  } else {
    x = combine_component(p, values, 0);
    y = combine_component(p, values, 1);
  }
  if (clamp == AxisClamp::Signed) {
    x = std::clamp(x, -1.0f, 1.0f);
    y = std::clamp(y, -1.0f, 1.0f);
  }
  return Signal::make_vec2(x, y);
}

Signal combine_number(Policy p, AxisClamp clamp, std::span<const Signal> values) {
  float acc = 0.0f;
  const float head = values.front().magnitude();
  switch (p) {
    case Policy::Or:
      for (const Signal& s : values) {
        const float v = s.magnitude();
        if (std::fabs(v) > std::fabs(acc)) acc = v;
      }
      break;
    case Policy::And:
      acc = head;
      for (const Signal& s : values) {
        const float v = s.magnitude();
        if (std::fabs(v) < std::fabs(acc)) acc = v;
      }
      break;
    case Policy::Xor:
      acc = head;
      for (std::size_t i = 1; i < values.size(); ++i) acc = std::fabs(acc - values[i].magnitude());
      break;
    case Policy::Add:
      for (const Signal& s : values) acc += s.magnitude();
      break;
    case Policy::Mult:
      if (clamp == AxisClamp::Unit) {  // the triggers
        acc = 1.0f;
        for (const Signal& s : values) acc *= s.magnitude();
      } else {
        acc = 1.0f;
        for (const Signal& s : values) acc *= std::fabs(s.magnitude());
        if (head < 0.0f) acc = -acc;
      }
      break;
    default:
      return Signal::empty();
  }
  return Signal::make_float(apply_clamp(clamp, acc));
}

// The device pins of the second bit word (ids 64 and up).
constexpr std::uint64_t kHighDeviceBits = (std::uint64_t{1} << (core::kDevicePinCount - 64)) - 1;

// The 64 bits of a bank's touched catalogue ids that start at id first (zeros past the end).
std::uint64_t bits_from(const std::array<std::uint64_t, SignalBank::kLowIds / 64>& bits,
                        std::size_t first) {
  const std::size_t word = first >> 6;
  const std::size_t shift = first & 63;
  if (word >= bits.size()) return 0;
  std::uint64_t out = bits[word] >> shift;
  if (shift != 0 && word + 1 < bits.size()) out |= bits[word + 1] << (64 - shift);
  return out;
}

// What a working-bus pin id of a MIDI device bank is to the node bus, while neither bus changes
// its tables: not a passed pin, passed under a name the node bus does not know yet, or passed
// under the node bus's id (kept as id + 3).
struct MidiPinIds {
  static constexpr std::uint32_t kUnknown = 0;
  static constexpr std::uint32_t kNotPassed = 1;
  static constexpr std::uint32_t kNoNodeId = 2;
  std::uint64_t node_generation = 0;
  std::uint64_t working_generation = 0;
  std::vector<std::uint32_t> by_working_id;
};

struct CombinerScratch {
  MidiPinIds midi;
  std::vector<const SignalBank*> dev_banks;
  std::vector<const SignalBank*> col_banks;
  std::vector<MotionRecord> records;
  std::vector<Signal> values;
};

// The motion pins' catalogue ids, in the order of kMotionPins.
const std::array<PinId, 7>& motion_ids() {
  static const std::array<PinId, 7> ids = [] {
    std::array<PinId, 7> out{};
    for (int i = 0; i < 7; ++i) out[i] = *core::pin_catalog().index_of(kMotionPins[i]);
    return out;
  }();
  return ids;
}

CombinerScratch& combiner_scratch() {
  thread_local CombinerScratch s;
  return s;
}

}  // namespace

Signal read_port_input(std::size_t port, std::string_view pin,
                       std::span<const std::string_view> devices,
                       std::span<const std::string_view> collectors, const BusMap& node_bus,
                       const BusMap& working_bus) {
  if (port < collectors.size() && !collectors[port].empty()) {
    if (const Signal* s = node_bus.get(collectors[port], pin)) return *s;
  }
  if (port < devices.size() && !devices[port].empty()) {
    if (const Signal* s = working_bus.get(devices[port], pin)) return *s;
  }
  return Signal::empty();
}

MotionRecord read_motion_source(std::size_t port, std::span<const std::string_view> devices,
                                std::span<const std::string_view> collectors,
                                const BusMap& node_bus, const BusMap& working_bus) {
  Signal v[7];
  for (int i = 0; i < 7; ++i) {
    v[i] = read_port_input(port, kMotionPins[i], devices, collectors, node_bus, working_bus);
  }
  return motion_record_of(v);
}

float clamp_axis_pin(std::string_view name, float v) {
  // The vector pins' names clamp only as vectors.
  if (name == "dpad" || name == "left_stick" || name == "right_stick") return v;
  return apply_clamp(axis_clamp_of(name), v);
}

void find_bank_indices(std::span<const std::string_view> keys, const BusMap& bus,
                       std::vector<std::optional<core::BankId>>& out) {
  out.clear();
  for (std::string_view key : keys) {
    out.push_back(key.empty() ? std::nullopt : bus.find_bank(key));
  }
}

CombinerParams CombinerParams::from_node(const Node& node) {
  CombinerParams c;
  c.devs = read_keys(node, "_automap_input_devs");
  c.cols = read_keys(node, "_automap_input_collectors");
  for (std::size_t p = 0; p < c.devs.size(); ++p) {
    const std::string_view col = p < c.cols.size() ? std::string_view(c.cols[p]) : "";
    c.keys.push_back(c.devs[p] + "|" + std::string(col));
    c.midi_ports.push_back(c.devs[p].starts_with("midi_in:") ? 1 : 0);
  }
  const Json* pin_policy = core::param_object(node.params, "combiner_pin_policy");
  const Json* pin_port = core::param_object(node.params, "combiner_pin_port");
  const Json* port_default = core::param_object(node.params, "combiner_port_default");
  c.correlate = core::param_str(node.params, "combiner_motion", "") == "CORRELATE";
  c.gate = core::param_f32(node.params, "combiner_motion_gate", 1.0f);

  c.port_default.resize(c.devs.size());
  if (port_default != nullptr) {
    char port_name[24];
    for (std::size_t p = 0; p < c.devs.size(); ++p) {
      const auto r = std::to_chars(port_name, port_name + sizeof port_name, p);
      const Json* d =
          core::find_param(*port_default, std::string_view(port_name, r.ptr - port_name));
      if (d != nullptr && d->is_string()) {
        c.port_default[p] = parse_policy(d->get_ref<const std::string&>());
      }
    }
  }

  const auto pins = core::device_pins();
  for (std::size_t i = 0; i < core::kDevicePinCount; ++i) {
    const std::string_view name = pins[i].name;
    CombinerPinRule& rule = c.rules[i];
    const Json* fixed = pin_port != nullptr ? core::find_param(*pin_port, name) : nullptr;
    if (fixed != nullptr && (fixed->is_number_unsigned() ||
                             (fixed->is_number_integer() && fixed->get<std::int64_t>() >= 0))) {
      rule.kind = CombinerPinRule::Kind::Port;
      rule.port = fixed->get<std::uint64_t>();
      continue;
    }
    const Json* explicit_policy = pin_policy ? core::find_param(*pin_policy, name) : nullptr;
    const bool has_text_policy = explicit_policy != nullptr && explicit_policy->is_string();
    if (is_motion_pin(name) &&
        (!has_text_policy || explicit_policy->get_ref<const std::string&>() == "SORT")) {
      rule.kind = CombinerPinRule::Kind::Motion;
      rule.motion = static_cast<std::uint8_t>(
          std::find(std::begin(kMotionPins), std::end(kMotionPins), name) -
          std::begin(kMotionPins));
      c.motion_rules[i >> 6] |= 1ull << (i & 63);
      continue;
    }
    if (has_text_policy) {
      rule.kind = CombinerPinRule::Kind::Policy;
      rule.policy = parse_policy(explicit_policy->get_ref<const std::string&>());
    }
  }
  c.serial = next_preparation_serial();
  return c;
}

void publish_automap_combiner(const Node& node, std::uint64_t key, core::BusView working_bus,
                              core::MutableBusView node_bus, NodeStateTable& table, float dt) {
  publish_automap_combiner(CombinerParams::from_node(node), key, working_bus, node_bus, table, dt);
}

void publish_automap_combiner(const CombinerParams& c, std::uint64_t key, core::BusView working_bus,
                              core::MutableBusView node_bus, NodeStateTable& table, float dt) {
  publish_automap_combiner(c, key, working_bus, node_bus, node_state_or_default(table, key), dt);
}

void publish_automap_combiner(const CombinerParams& c, std::uint64_t key, core::BusView working_bus,
                              core::MutableBusView node_bus, NodeState& state, float dt) {
  CombinerScratch& sc = combiner_scratch();
  const std::size_t ports = c.devs.size();
  const std::size_t entries = std::max(ports, c.cols.size());

  // The output bank is created before any bank is found: creating it may create a source's bank.
  AutomapBankIds& ids = automap_bank_ids(state);
  ids.begin(c.serial, 1, node_bus);
  const core::BankId target = ids.target(0, node_bus, [&] { return BankKey("combiner:", key); });
  // Found without creating: a port whose bank is missing has no values.
  ids.find_sources(c.cols, c.devs, node_bus, working_bus);
  sc.dev_banks.assign(entries, nullptr);
  sc.col_banks.assign(entries, nullptr);
  for (std::size_t p = 0; p < entries; ++p) {
    if (const auto id = ids.device(p)) sc.dev_banks[p] = &working_bus.bank_at(*id);
    if (const auto id = ids.collector(p)) sc.col_banks[p] = &node_bus.bank_at(*id);
  }
  const auto value_at = [&](std::size_t p, PinId id) -> const Signal* {
    if (const Signal* s = slot_of(sc.col_banks[p], id)) return s;
    return slot_of(sc.dev_banks[p], id);
  };

  // Motion of every port, combined once per call. A port whose banks were written no motion pin
  // has the record of seven empty values.
  sc.records.resize(ports);
  const auto& mids = motion_ids();
  static const std::array<std::uint64_t, SignalBank::kLowIds / 64> motion_bits = [] {
    std::array<std::uint64_t, SignalBank::kLowIds / 64> bits{};
    for (const PinId id : motion_ids()) bits[id >> 6] |= std::uint64_t{1} << (id & 63);
    return bits;
  }();
  static const MotionRecord no_motion = [] {
    const Signal none[7] = {};
    return motion_record_of(none);
  }();
  const auto has_motion = [&](const SignalBank* bank) {
    if (bank == nullptr) return false;
    const auto& bits = bank->touched_low_bits();
    for (std::size_t w = 0; w < bits.size(); ++w) {
      if ((bits[w] & motion_bits[w]) != 0) return true;
    }
    return false;
  };
  for (std::size_t p = 0; p < ports; ++p) {
    if (!has_motion(sc.col_banks[p]) && !has_motion(sc.dev_banks[p])) {
      sc.records[p] = no_motion;
      continue;
    }
    Signal v[7];
    for (int i = 0; i < 7; ++i) {
      const Signal* s = value_at(p, mids[i]);
      v[i] = s != nullptr ? *s : Signal::empty();
    }
    sc.records[p] = motion_record_of(v);
  }
  MotionRecord motion;
  correlate_motion(motion, c.correlate, c.gate, sc.records, c.keys, state.correlation, dt);
  Signal motion_pins[7];
  fill_motion_pins(motion, motion_pins);

  // Nothing below creates a bank (writes only grow the target's slots), so the target bank stays
  // where it is, as the source banks above do.
  SignalBank& out = node_bus.bank_at(target);
  const auto write = [&](PinId id, Signal s) { out.set(id, s); };

  const core::PinCatalog& catalog = core::pin_catalog();
  const auto pins = core::device_pins();
  const auto& clamps = device_pin_clamps();
  // The device pins some port holds a value or a consumed marker for, as bits by pin id: every
  // other pin has nothing to combine, so only these and the motion pins are visited, in id order.
  static_assert(core::kDevicePinCount <= 128);
  std::uint64_t visit[2] = {c.motion_rules[0], c.motion_rules[1]};
  // The pins whose consumed marker some collector bank has touched: only they can be consumed.
  std::uint64_t markers_seen[2] = {0, 0};
  const auto mark = [&](const SignalBank* bank, bool markers) {
    if (bank == nullptr) return;
    const auto& bits = bank->touched_low_bits();
    visit[0] |= bits[0];
    visit[1] |= bits[1] & kHighDeviceBits;
    if (!markers) return;
    const std::uint64_t seen[2] = {bits_from(bits, catalog.consumed_base),
                                   bits_from(bits, catalog.consumed_base + 64) & kHighDeviceBits};
    for (std::size_t w = 0; w < 2; ++w) {
      visit[w] |= seen[w];
      markers_seen[w] |= seen[w];
    }
  };
  // Without a port default every pin of the port-default rule combines by SORT.
  const bool port_defaults = std::any_of(
      c.port_default.begin(), c.port_default.begin() + std::min(ports, c.port_default.size()),
      [](const std::optional<Policy>& d) { return d.has_value(); });
  for (std::size_t p = 0; p < entries; ++p) {
    mark(sc.dev_banks[p], false);
    mark(sc.col_banks[p], true);
  }
  for (std::size_t w = 0; w < 2; ++w) {
    for (std::uint64_t bits = visit[w]; bits != 0; bits &= bits - 1) {
      const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      const auto id = static_cast<PinId>(i);
      const CombinerPinRule& rule = c.rules[i];

      if (rule.kind == CombinerPinRule::Kind::Port) {
        // A pin pinned to one port takes that port's value and nothing else.
        if (ports > 0) {
          const std::size_t p =
              static_cast<std::size_t>(std::min<std::uint64_t>(rule.port, ports - 1));
          if (const Signal* v = value_at(p, id)) write(id, *v);
        }
        continue;
      }
      if (rule.kind == CombinerPinRule::Kind::Motion) {
        const Signal& m = motion_pins[rule.motion];
        if (m.has_value()) write(id, m);
        continue;
      }

      Policy policy = Policy::Sort;
      if (rule.kind == CombinerPinRule::Kind::Policy) {
        policy = rule.policy;
      } else if (port_defaults) {
        for (std::size_t p = 0; p < ports; ++p) {
          if (value_at(p, id) == nullptr) continue;
          if (c.port_default[p]) {
            policy = *c.port_default[p];
            break;
          }
        }
      }
      if (policy != Policy::Add && ((markers_seen[i >> 6] >> (i & 63)) & 1) != 0) {
        const PinId marker = catalog.consumed_base + id;
        bool consumed = false;
        for (std::size_t p = 0; p < sc.col_banks.size() && !consumed; ++p) {
          if (slot_of(sc.col_banks[p], marker) == nullptr) continue;
          const Signal* v = slot_of(sc.col_banks[p], id);
          write(id, v != nullptr ? *v : zero_of(pins[i].kind));
          write(marker, Signal::make_int(1));
          consumed = true;
        }
        if (consumed) continue;
      }

      if (policy == Policy::Sort) {
        // The first active value in port order, else the first value.
        const Signal* first = nullptr;
        for (std::size_t p = 0; p < ports; ++p) {
          const Signal* v = value_at(p, id);
          if (v == nullptr) continue;
          if (is_active(*v)) {
            first = v;
            break;
          }
          if (first == nullptr) first = v;
        }
        if (first != nullptr) write(id, *first);
        continue;
      }

      sc.values.clear();
      for (std::size_t p = 0; p < ports; ++p) {
        if (const Signal* v = value_at(p, id)) sc.values.push_back(*v);
      }
      if (sc.values.empty() || policy == Policy::Unknown) continue;

      Signal result;
      if (pins[i].kind == PinKind::Bool) {
        result = combine_bool(policy, sc.values);
      } else if (pins[i].kind == PinKind::Vec2) {
        result = combine_vec2(policy, clamps[i], sc.values);
      } else {
        result = combine_number(policy, clamps[i], sc.values);
      }
      if (result.has_value()) write(id, result);
    }
  }

  // Dynamic pins: per name the lowest-numbered port wins, and within a port the collector over
  // the device; a name the output already holds (a consumed marker) is kept. Visiting the ports
  // in order and writing only into empty slots gives exactly that without a scratch copy.
  for (std::size_t p = 0; p < entries; ++p) {
    if (const auto col = ids.collector(p); col && *col != target) {
      // Same bus, so the pin ids of the collector's bank are the target's.
      const core::SignalBank& from = node_bus.bank_at(*col);
      for (const PinId id : from.touched_list()) {
        if (id < core::kDevicePinCount) continue;
        const Signal* v = from.get(id);
        if (v == nullptr || out.get(id) != nullptr) continue;
        out.set(id, *v);
      }
    }
    if (p < c.midi_ports.size() && c.midi_ports[p] != 0 && sc.dev_banks[p] != nullptr) {
      // The device bank's written pins in the order iter_bank gives them; the working bus's pin
      // ids are its own, so the node bus's are found by name.
      const core::SignalBank& from = *sc.dev_banks[p];
      const auto slots = from.slots();
      MidiPinIds& midi = sc.midi;
      if (midi.node_generation != node_bus.generation() || midi.node_generation == 0 ||
          midi.working_generation != working_bus.generation() || midi.working_generation == 0) {
        midi.by_working_id.clear();
        midi.node_generation = node_bus.generation();
        midi.working_generation = working_bus.generation();
      }
      for (const PinId id : from.touched_list()) {
        if (id >= slots.size() || slots[id].is_empty()) continue;
        if (id >= midi.by_working_id.size())
          midi.by_working_id.resize(id + 1, MidiPinIds::kUnknown);
        std::uint32_t& known = midi.by_working_id[id];
        if (known == MidiPinIds::kUnknown) {
          const std::string_view name = working_bus.pin_name(id);
          if (!name.starts_with("midi:")) {
            known = MidiPinIds::kNotPassed;
          } else {
            const std::optional<PinId> own = core::BusNameResolver::find_pin(node_bus, name);
            known = own ? *own + MidiPinIds::kNoNodeId + 1 : MidiPinIds::kNoNodeId;
          }
        }
        if (known == MidiPinIds::kNotPassed) continue;
        if (known == MidiPinIds::kNoNodeId) {
          // A name the node bus does not know yet gets its id here (which renews its tables, so
          // the next tick finds the id).
          out.set(core::BusNameResolver::pin_index(node_bus, working_bus.pin_name(id)), slots[id]);
          continue;
        }
        const PinId own = known - MidiPinIds::kNoNodeId - 1;
        if (out.get(own) != nullptr) continue;
        out.set(own, slots[id]);
      }
    }
  }
}

}  // namespace tavix::graph
