/*
 * Moves feedback values between the buses of a tick and writes a device sink's click, trackpad and
 * grip settings. Names and parameters are worked out once into records (routes, FeedbackRouting,
 * SinkFeedbackSettings); the steps then find bank and pin ids and keep them in caches held with
 * the node or graph state, valid for one bus generation. Game feedback goes from device banks on
 * the working bus to "feedback_game:" banks on the node bus, while the routing banks of the node
 * bus are laid over the device's bank on the output bus. A channel is mostly handled by its
 * catalogue row, which serves as array index and as bit in a 64-bit mask.
 */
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

// Bank key prefixes, each followed directly by a device key. The net, override, inject and click
// tone banks are listed in this order in FeedbackRouting::of, and apply_feedback_routing reads
// them by the positions 0 to 3.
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
  // The two lists run in parallel, but wires may be the shorter one: a channel beyond its end
  // counts as unwired, as does a name that the device does not offer.
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (channels[i] == name) return i < wires.size() && !wires[i].empty();
  }
  return false;
}

// A bank key formed from a prefix and a device key in a reused buffer.
std::string_view prefixed(std::string& buf, std::string_view prefix, std::string_view key) {
  // The returned view points into buf and holds only until buf changes again, so two keys needed
  // at once take two buffers, as in merge_game_feedback.
  buf.assign(prefix).append(key);
  return buf;
}

// Rows are bits of a 64-bit mask, so this bound must not exceed 64. Every loop over the catalogue
// that assigns rows stops here, and a channel past the bound would simply be left out.
constexpr std::size_t kMaxRows = kMaxFeedbackRows;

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
  // The touched list has no catalogue order and may name pins that hold nothing, so the values are
  // first sorted into row slots. With rows 5 and 2 touched in that order, present becomes 36
  // (binary 100100) and fn sees row 2, then row 5.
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
    // Clears the lowest set bit: 36 & 35 leaves 32, which is row 5 alone.
    present &= present - 1;
    fn(catalog[row].name, values[row]);
  }
}

// Sets Float pins on one bank of the bus by the ids kept for them, making the bank and the pins
// the bus does not know yet (which renews its tables, so the next call finds them again).
void set_floats(core::MutableBusView bus, core::BankIdCache& bank_id, std::string_view bank,
                core::PinIdCache& pin_ids, std::span<const std::string_view> pins,
                std::span<const float> values) {
  // The bank is found or made before the pins are resolved, since making it renews the bus's
  // tables and the pin ids should be looked up in the renewed ones.
  const core::BankId id = bank_id.find_or_make(bus, bank);
  const std::span<const std::optional<core::PinId>> ids = pin_ids.resolve(bus, pins);
  for (std::size_t i = 0; i < pins.size() && i < values.size(); ++i) {
    const core::PinId pin = ids[i] ? *ids[i] : core::BusNameResolver::pin_index(bus, pins[i]);
    bus.set(id, pin, Signal::make_float(values[i]));
  }
}

// The largest-value rule of game feedback: an empty slot takes the number, a NaN gives way.
void merge_largest(BusMap& bus, std::string_view bank, std::string_view pin, float v) {
  if (const Signal* old = bus.get(bank, pin)) {
    const float o = old->as_f32();
    // The order of the arguments matters: std::max returns its first one when the comparison
    // fails, so an old 0.4 survives a NaN in v. With the arguments swapped the NaN would be
    // stored.
    if (!std::isnan(o)) v = std::max(o, v);
  }
  bus.set(bank, pin, Signal::make_float(v));
}

bool is_stream_type(std::string_view type) {
  // Neither streaming module is in the module catalogue: their type texts are matched.
  return type == "module.network_send" || type == "module.audio_stream_haptics";
}

// Visits a node before the nodes of its subpatch, to every depth. fn is handed down as one and the
// same object, so what it captures or counts carries over between levels.
template <class Fn>
void walk_nodes(std::span<const Node> nodes, Fn&& fn) {
  for (const Node& n : nodes) {
    fn(n);
    if (n.subpatch) walk_nodes(std::span<const Node>(n.subpatch->graph.nodes()), fn);
  }
}

// A parameter of another kind, such as a text, is treated like a missing one and gives the
// fallback.
float number_or(const core::NodeParams& p, std::string_view key, float fallback) {
  const core::Json* v = core::find_param(p, key);
  return v != nullptr && v->is_number() ? v->get<float>() : fallback;
}

// A missing or mistyped parameter gives false whichever value is asked for, so bool_is(p, key,
// false) is not the opposite of bool_is(p, key, true). Callers use this to set defaults: they test
// for the value that departs from the default.
bool bool_is(const core::NodeParams& p, std::string_view key, bool value) {
  const core::Json* v = core::find_param(p, key);
  return v != nullptr && v->is_boolean() && v->get<bool>() == value;
}

// --- the device steps ---

// Whether the graph has a streaming module was worked out when it was prepared; its routes are
// kept in the graph's state for the preparation.
void route_game_feedback_step(const Graph& graph, NodeState& graph_state, core::BusView working_bus,
                              core::MutableBusView node_bus) {
  const DeviceSettings& settings = graph.device_settings();
  if (!settings.feedback_stream) return;
  if (!graph_state.game_feedback) graph_state.game_feedback = make_box<GameFeedbackRoutes>();
  GameFeedbackRoutes& routes = *graph_state.game_feedback;
  // Called on every tick, but it returns at once while the serial is non-zero and unchanged, so
  // the routes are only built again for a new preparation.
  routes.plan(graph.nodes(), settings.serial);
  routes.merge(working_bus, node_bus);
}

// A node without a binding still gets a record, one with default settings and no routing read from
// a device.
void prepare_sink_feedback(const Node& node, PreparedParams& out) {
  out.emplace<SinkFeedbackSettings>(read_sink_feedback_settings(node));
}

// Kept with the sink's routing state, made on first use.
SinkSettingsIds& settings_ids(NodeState& state) {
  // The routing state may exist already without its settings ids, so the two boxes are tested and
  // made separately.
  if (!state.sink_routing) state.sink_routing = make_box<SinkRoutingState>();
  Box<SinkSettingsIds>& ids = state.sink_routing->settings;
  if (!ids) ids = make_box<SinkSettingsIds>();
  return *ids;
}

void feedback_layers_step(const PreparedParams& p, NodeState& state, core::BusView node_bus,
                          core::MutableBusView output_bus) {
  const auto* s = p.get<SinkFeedbackSettings>();
  if (s == nullptr) return;
  apply_feedback_routing(s->routing, settings_ids(state).routing, node_bus, output_bus);
}

// Each step finds the sink's ids only when it has settings to write.
void pad_click_step(const PreparedParams& p, NodeState& state, core::MutableBusView output_bus) {
  const auto* s = p.get<SinkFeedbackSettings>();
  if (s == nullptr || !s->pad_click || s->pad_click_off) return;
  write_pad_click_settings(*s, output_bus, settings_ids(state));
}

// Unlike pad_click_step this one does not look at pad_click_off: with the click itself turned off,
// the stabilising, force and hold values are still written.
void touchpad_click_step(const PreparedParams& p, NodeState& state,
                         core::MutableBusView output_bus) {
  const auto* s = p.get<SinkFeedbackSettings>();
  if (s == nullptr || !s->pad_click) return;
  write_trackpad_settings(*s, output_bus, settings_ids(state));
}

void grip_step(const PreparedParams& p, NodeState& state, core::MutableBusView output_bus) {
  const auto* s = p.get<SinkFeedbackSettings>();
  // One of the two values is enough to go on; write_grip_settings then leaves out the one that is
  // missing.
  if (s == nullptr || (!s->grip_touch && !s->grip_release)) return;
  write_grip_settings(*s, output_bus, settings_ids(state));
}

}  // namespace

// The position of an entry here is the row number used by the masks, by the target and row_class
// arrays and by the id tables. Records outlive the call, so the order must not change while the
// program runs.
std::span<const core::DevicePin> feedback_catalog() {
  return feedback_input_table();
}

FeedbackChannelKind feedback_channel_kind(const core::DevicePin& row) {
  return row.kind == core::PinKind::Bool ? FeedbackChannelKind::Click : FeedbackChannelKind::Level;
}

// Maps a positive level onto the range from floor to ceiling. With floor 0.35, ceiling 1 and
// exponent 0.6, a level of 0.5 gives 0.35 + 0.65 * 0.66, about 0.78. Zero, negative levels and
// false give exactly 0 rather than the floor, so silence stays silent; true counts as level 1. A
// signal that is neither Float nor Bool comes back unchanged.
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
  // A floor of zero or less turns the curve off: the exponent is ignored and the level is only cut
  // to the ceiling. With ceiling 0.8, a level of 1.5 gives 0.8 and one of 0.5 stays 0.5.
  if (floor <= 0.0f) {
    return Signal::make_float(std::min(std::max(v, 0.0f), std::clamp(ceiling, 0.0f, 1.0f)));
  }
  const float f = std::min(floor, 1.0f);
  // The top is never below the floor, so the curve cannot run downwards: floor 0.6 with ceiling
  // 0.4 gives a top of 0.6, and every positive level then yields 0.6.
  const float top = std::min(std::max(f, ceiling), 1.0f);
  const float e = std::max(exponent, 0.01f);
  const float level = std::min(std::max(v, 0.0f), 1.0f);
  return Signal::make_float(std::clamp(f + (top - f) * std::pow(level, e), 0.0f, 1.0f));
}

namespace {

// The banks of a bus whose keys start with one of some prefixes, asked every tick: they are kept
// for the bus's generation. A bus gains a bank name only with a new generation, a generation is
// never handed out twice, and a bus of generation 0 has no banks (a copy takes its source's
// names with its generation).
struct PrefixedBanks {
  std::uint64_t generation = 0;
  std::vector<core::BankId> ids;

  // Whether there is any such bank.
  bool on(core::BusView bus, std::span<const std::string_view> prefixes) {
    if (generation != 0 && generation == bus.generation()) return !ids.empty();
    if (bus.generation() == 0) {
      ids.clear();
      return false;  // a new bus: no banks
    }
    return find_again(bus, prefixes);
  }

  // The prefixes are not kept with the result, so one object must be asked with the same prefixes
  // each time. The attribute keeps this scan over all bank names out of the short path that runs
  // every tick.
  [[gnu::noinline]] bool find_again(core::BusView bus, std::span<const std::string_view> prefixes) {
    ids.clear();
    for (core::BankId b = 0; b < bus.bank_count(); ++b) {
      const std::string_view key = bus.bank_name(b);
      if (std::any_of(prefixes.begin(), prefixes.end(),
                      [&](std::string_view prefix) { return key.starts_with(prefix); })) {
        ids.push_back(b);
      }
    }
    generation = bus.generation();
    return !ids.empty();
  }
};

// The routing banks ("feedback_net:", "feedback_override:", "feedback_inject:") of a bus.
PrefixedBanks& routing_banks(core::BusView bus) {
  // The click tone prefix is left out on purpose of the rule in apply_feedback_routing: a tone
  // bank by itself does not count as routing.
  static constexpr std::string_view kRouted[3] = {kNet, kOverride, kInject};
  // One list per thread serves whichever bus is asked about, so the reference returned must be
  // used up before this is called for another bus.
  thread_local PrefixedBanks kept;
  kept.on(bus, kRouted);
  return kept;
}

}  // namespace

// Asks only for the existence of a bank name; the bank may be empty. has_feedback_routing is the
// stricter test, which wants a value in one of them.
bool has_feedback_banks(core::BusView bus) {
  return !routing_banks(bus).ids.empty();
}

bool has_feedback_routing(core::BusView node_bus) {
  for (const core::BankId id : routing_banks(node_bus).ids) {
    const core::SignalBank& bank = node_bus.bank_at(id);
    // A bank keeps its place on the bus after its values are gone, so its count is a quick way
    // past the empty ones before the pins are looked at.
    if (bank.set_count() == 0) continue;
    for (const core::PinId pin : bank.touched_list()) {
      const Signal* v = bank.get(pin);
      if (v != nullptr && v->has_value()) return true;
    }
  }
  return false;
}

namespace {

// The device channel a routed pin lands on (a text of static lifetime when pin is one), and
// whether its value is shaped into an HD amplitude; nothing for a wired target.
std::optional<std::pair<std::string_view, bool>> routed_channel(
    std::string_view pin, std::span<const std::string> channels,
    std::span<const std::vector<WireSource>> channel_wires) {
  std::optional<std::string_view> target;
  // A channel of the pin's own name comes first. Failing that, the table's row for the pin names
  // substitutes, and the first one the device offers is taken; at most one row is looked at for a
  // pin.
  if (offers(channels, pin)) target = pin;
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
  // The wire test comes after the choice: when the chosen channel is wired the pin is dropped, and
  // no further substitute is tried.
  if (!target || wired(channels, channel_wires, *target)) return std::nullopt;
  // Only a value that changes channel is shaped. A pin named "hd_l_amp" that lands on the channel
  // of that name is passed as it is, while a different pin that falls back to it goes through the
  // amplitude curve.
  const bool shaped = *target != pin && (*target == "hd_l_amp" || *target == "hd_r_amp");
  return std::make_pair(*target, shaped);
}

// The click tone pins a device takes from its "feedback_click_tone:" bank: three per click.
constexpr std::string_view kToneClicks[4] = {"tp_l_click", "tp_r_click", "grip_l_click",
                                             "grip_r_click"};
// Grouped in the order of kToneClicks, because the click of pin i is found as i / 3:
// "grip_l_click_ms" is pin 7, and 7 / 3 = 2 is "grip_l_click". The two lists must be changed
// together.
constexpr std::string_view kClickTonePins[12] = {
    "tp_l_click_hz",     "tp_l_click_ms",   "tp_l_click_soft", "tp_r_click_hz",
    "tp_r_click_ms",     "tp_r_click_soft", "grip_l_click_hz", "grip_l_click_ms",
    "grip_l_click_soft", "grip_r_click_hz", "grip_r_click_ms", "grip_r_click_soft"};

// The bank's feedback channels with a value, nothing for a missing bank.
FeedbackRowPins routing_rows(core::BusView bus, std::optional<core::BankId> bank,
                             const FeedbackRowIds& rows) {
  FeedbackRowPins p;
  if (bank) p.read(bus.bank_at(*bank), rows);
  return p;
}

// The pin's id, the pin made first when the bus has none (which renews its tables, so the ids
// kept for them are found again on the next tick).
core::PinId pin_or_make(core::MutableBusView bus, const std::optional<core::PinId>& id,
                        std::string_view name) {
  return id ? *id : core::BusNameResolver::pin_index(bus, name);
}

}  // namespace

// Does for a single pin what FeedbackRouting and apply_feedback_routing do for whole banks, so the
// shaping numbers must agree with those used there. The name returned may be a view of the pin
// text passed in and then lives no longer than that text.
std::optional<std::pair<std::string_view, Signal>> map_routed_feedback(
    std::string_view pin, const Signal& value, std::span<const std::string> channels,
    std::span<const std::vector<WireSource>> channel_wires) {
  const auto target = routed_channel(pin, channels, channel_wires);
  if (!target) return std::nullopt;
  const Signal v = target->second ? shape_rumble_amplitude(value, 0.35f, 1.0f, 0.6f) : value;
  return std::make_pair(target->first, v);
}

// Builds a direct table from pin id to catalogue row, so a tick needs no name lookup. Channels the
// bus has no pin for are skipped; when such a pin is made the generation changes and the holder of
// the table builds it again.
void FeedbackRowIds::build(core::BusView bus) {
  generation_ = bus.generation();
  rows_.clear();
  const auto catalog = feedback_catalog();
  for (std::size_t r = 0; r < catalog.size() && r < kMaxRows; ++r) {
    const std::optional<core::PinId> id = core::BusNameResolver::find_pin(bus, catalog[r].name);
    if (!id) continue;
    // The table reaches up to the highest id seen, and the gaps say kNoRow: if the first pin found
    // has id 3, the table gets four entries, of which 0 to 2 belong to no channel.
    if (*id >= rows_.size()) rows_.resize(*id + 1, kNoRow);
    rows_[*id] = static_cast<std::uint8_t>(r);
  }
}

void FeedbackRowPins::read(const core::SignalBank& from, const FeedbackRowIds& rows) {
  // Only the bank's address is kept, not its values, so the bank must stay in place while they are
  // read through this object. On reuse the mask is cleared but pins is not: an entry of pins means
  // something only where its bit in present is set.
  bank = &from;
  present = 0;
  for (const core::PinId pin : from.touched_list()) {
    const Signal* v = from.get(pin);
    if (v == nullptr || !v->has_value()) continue;
    const std::uint8_t row = rows.row(pin);
    if (row == FeedbackRowIds::kNoRow) continue;
    present |= std::uint64_t{1} << row;
    pins[row] = pin;
  }
}

// Works out everything about the device that does not change from tick to tick: per catalogue row
// the channel it lands on, whether it is shaped and its class, and per device channel whether an
// override may clear it.
FeedbackRouting FeedbackRouting::of(const DeviceBinding& d) {
  FeedbackRouting r;
  r.device = d.device;
  r.banks = {std::string(kNet).append(d.device), std::string(kOverride).append(d.device),
             std::string(kInject).append(d.device), std::string(kClickTone).append(d.device)};
  r.target.fill(kNone);
  r.row_class.fill(kNone);
  const auto catalog = feedback_catalog();
  for (std::size_t row = 0; row < catalog.size() && row < kMaxRows; ++row) {
    const std::string_view name = catalog[row].name;
    // The class is recorded before the target is looked for, so an overriding pin that has no
    // channel on this device still clears the device's values of its class.
    if (const auto c = core::feedback_pin_class(name); c != core::FeedbackClass::Other) {
      r.row_class[row] = static_cast<std::uint8_t>(c);
    }
    const auto target = routed_channel(name, d.feedback_channels, d.channel_wires);
    if (!target) continue;
    // target holds an index into targets, not a row. Two rows that land on the same channel each
    // get an entry, and their values then add up on the one pin.
    r.target[row] = static_cast<std::uint8_t>(r.targets.size());
    r.targets.push_back(target->first);
    if (target->second) r.shaped |= std::uint64_t{1} << row;
  }
  // Lists the device's unwired channels that have a class. clear_channels and clear_classes are
  // filled side by side and must stay of equal length, as they are read with one index.
  for (std::size_t i = 0; i < d.feedback_channels.size(); ++i) {
    const std::string& c = d.feedback_channels[i];
    if (i < d.channel_wires.size() && !d.channel_wires[i].empty()) continue;
    const auto k = core::feedback_pin_class(c);
    if (k == core::FeedbackClass::Other) continue;
    r.clear_channels.push_back(c);
    r.clear_classes.push_back(static_cast<std::uint8_t>(k));
  }
  for (std::size_t i = 0; i < std::size(kToneClicks); ++i) {
    if (offers(d.feedback_channels, kToneClicks[i])) r.tone_clicks |= 1u << i;
  }
  return r;
}

// The order of the layers is the rule here. Net values are added first; an override then zeroes
// the unwired channels of its classes, including what net has just added, and puts its own values
// there; injected values come last, so no override removes them.
void apply_feedback_routing(const FeedbackRouting& r, FeedbackRoutingIds& ids,
                            core::BusView node_bus, core::MutableBusView output_bus) {
  // Generation 0 stands for ids not yet found. Bank ids and the row table belong to the same
  // tables of the node bus and are renewed together.
  if (ids.node_generation == 0 || ids.node_generation != node_bus.generation()) {
    ids.node_generation = node_bus.generation();
    for (std::size_t i = 0; i < r.banks.size(); ++i) {
      ids.banks[i] = core::BusNameResolver::find_bank(node_bus, r.banks[i]);
    }
    ids.rows.build(node_bus);
  }
  // The node bus is only read here: the values stay in its banks.
  const FeedbackRowPins net = routing_rows(node_bus, ids.banks[0], ids.rows);
  const FeedbackRowPins over = routing_rows(node_bus, ids.banks[1], ids.rows);
  const FeedbackRowPins inject = routing_rows(node_bus, ids.banks[2], ids.rows);
  // Also ends the call for a device that has only click tones waiting: tones are passed on only
  // together with a routed value.
  if (net.present == 0 && over.present == 0 && inject.present == 0) return;

  const auto add = [&](std::size_t row, const Signal& v) {
    const std::uint8_t t = r.target[row];
    if (t == FeedbackRouting::kNone) return;
    // The device's bank and pin are made only once a value really lands there, so a device with
    // nothing routed to it gets no bank from here.
    const core::BankId bank = ids.device.find_or_make(output_bus, r.device);
    const std::span<const std::optional<core::PinId>> pins =
        ids.targets.resolve(output_bus, r.targets);
    const core::PinId pin = pin_or_make(output_bus, pins[t], r.targets[t]);
    const bool shaped = (r.shaped >> row & 1u) != 0;
    output_bus.accumulate_unit(bank, pin,
                               shaped ? shape_rumble_amplitude(v, 0.35f, 1.0f, 0.6f) : v);
  };
  net.for_each(add);

  // Override clears the device's own values of every overridden kind, wired channels aside.
  std::uint32_t kinds = 0;
  // One bit per class: overrides of classes 0 and 2 give kinds = 5. A row without a class clears
  // nothing, yet its value is still added below.
  over.for_each([&](std::size_t row, const Signal&) {
    if (r.row_class[row] != FeedbackRouting::kNone) kinds |= 1u << r.row_class[row];
  });
  // Looked up without making it: a device with no bank on the output bus has nothing to clear.
  const std::optional<core::BankId> own =
      kinds != 0 ? ids.device.find(output_bus, r.device) : std::nullopt;
  if (own) {
    // Checked after the net values were added, since adding them may have made pins and so changed
    // the generation. A channel without a pin on the bus is kept as an empty id, so the list stays
    // in step with clear_channels.
    if (ids.clear_generation == 0 || ids.clear_generation != output_bus.generation() ||
        ids.clear_ids.size() != r.clear_channels.size()) {
      ids.clear_generation = output_bus.generation();
      ids.clear_ids.clear();
      for (const std::string& c : r.clear_channels) {
        ids.clear_ids.push_back(core::BusNameResolver::find_pin(output_bus, c));
      }
    }
    core::SignalBank& bank = output_bus.bank_at(*own);
    for (std::size_t i = 0; i < r.clear_channels.size(); ++i) {
      if ((kinds >> r.clear_classes[i] & 1u) == 0 || !ids.clear_ids[i]) continue;
      const Signal* v = bank.get(*ids.clear_ids[i]);
      // The pin is set to 0 rather than emptied, and only when it held a value; a channel the
      // device has not used this tick stays without one.
      if (v != nullptr && v->has_value()) bank.set(*ids.clear_ids[i], Signal::make_float(0.0f));
    }
  }
  over.for_each(add);
  inject.for_each(add);

  if (!ids.banks[3] || r.tone_clicks == 0) return;
  const core::SignalBank& tone = node_bus.bank_at(*ids.banks[3]);
  const std::span<const std::optional<core::PinId>> in =
      ids.tone_in.resolve(node_bus, kClickTonePins);
  for (std::size_t i = 0; i < std::size(kClickTonePins); ++i) {
    // Three pins share one bit: a device that lacks "tp_r_click" (bit 1) skips pins 3 to 5.
    if ((r.tone_clicks >> (i / 3) & 1u) == 0 || !in[i]) continue;
    const Signal* v = tone.get(*in[i]);
    if (v == nullptr || !v->has_value()) continue;
    const Signal value = *v;
    const core::BankId bank = ids.device.find_or_make(output_bus, r.device);
    const std::span<const std::optional<core::PinId>> out =
        ids.tone_out.resolve(output_bus, kClickTonePins);
    // Tone settings replace what the pin held; unlike the levels above they are not added up.
    output_bus.set(bank, pin_or_make(output_bus, out[i], kClickTonePins[i]), value);
  }
}

// For callers that keep no state: the record and all ids are worked out anew on each call, which
// costs string building and name lookups. A tick uses the form above with kept ids.
void apply_feedback_routing(const DeviceBinding& d, const BusMap& node_bus, BusMap& output_bus) {
  FeedbackRoutingIds ids;
  apply_feedback_routing(FeedbackRouting::of(d), ids, node_bus, output_bus);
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
  GameFeedbackRoutes routes;
  // Serial 0 means that there is no preparation to compare with, so the routes are built
  // unconditionally.
  routes.plan(nodes, 0);
  routes.merge(working_bus, node_bus);
}

// A route leads from a device's bank on the working bus to a game feedback bank on the node bus:
// "virtual.a" with target "pad1" becomes the pair "virtual.a" and "feedback_game:pad1". Returns of
// physical devices are taken from the given level only, while virtual devices are found in
// subpatches too.
void GameFeedbackRoutes::plan(std::span<const Node> nodes, std::uint64_t serial) {
  if (serial != 0 && serial == serial_) return;
  serial_ = serial;
  routes_.clear();
  for (const Node& n : nodes) {
    if (!n.binding || n.binding->device.starts_with("virtual.")) continue;
    const DeviceBinding& b = *n.binding;
    for (const FeedbackReturn& src : b.feedback_returns) {
      routes_.push_back({src.source, std::string(kGame).append(b.device)});
    }
  }
  // Virtual devices give their game feedback to their target device.
  walk_nodes(nodes, [&](const Node& n) {
    if (!n.binding || !n.binding->device.starts_with("virtual.") || !n.binding->feedback_target) {
      return;
    }
    routes_.push_back({n.binding->device, std::string(kGame).append(*n.binding->feedback_target)});
  });
  // The new routes have no ids yet. Resetting both generations makes follow find them even when
  // the buses themselves have not changed.
  working_generation_ = 0;
  node_generation_ = 0;
}

void GameFeedbackRoutes::follow(core::BusView working_bus, core::BusView node_bus) {
  if (working_generation_ == 0 || working_generation_ != working_bus.generation()) {
    working_generation_ = working_bus.generation();
    rows_.build(working_bus);
    // A source bank is settled here for the whole generation, as found or as absent. Targets and
    // pins are only marked unknown below and are looked up when a value first needs them, so a
    // silent source makes no bank on the node bus.
    for (Route& r : routes_) {
      const auto id = core::BusNameResolver::find_bank(working_bus, r.source);
      r.source_bank = id ? *id : kAbsent;
    }
  }
  if (node_generation_ == 0 || node_generation_ != node_bus.generation()) {
    node_generation_ = node_bus.generation();
    for (Route& r : routes_) r.target_bank = kUnknown;
    node_pins_.fill(kUnknown);
  }
}

void GameFeedbackRoutes::merge(core::BusView working_bus, core::MutableBusView node_bus) {
  follow(working_bus, node_bus);
  const auto catalog = feedback_catalog();
  // Making a bank or a pin changes the node bus's tables by that text alone: the ids found
  // before still hold under its new generation.
  const auto made = [&](std::uint64_t before, std::uint32_t id) {
    // Moves the kept generation along only if it was current before the change. If making a bank
    // takes the bus from 7 to 8 while 7 was kept, 8 is kept and the next tick searches nothing; if
    // another change came in between, the mismatch stays and follow starts over.
    if (before == node_generation_) node_generation_ = node_bus.generation();
    return id;
  };
  // The working bus is only read here: the values stay in its banks.
  FeedbackRowPins values;
  for (Route& r : routes_) {
    if (r.source_bank == kAbsent) continue;
    values.read(working_bus.bank_at(r.source_bank), rows_);
    values.for_each([&](std::size_t row, const Signal& signal) {
      if (r.target_bank == kUnknown) {
        // Read before the bank is made; made reads the generation again afterwards and needs both.
        const std::uint64_t before = node_bus.generation();
        const auto id = core::BusNameResolver::find_bank(node_bus, r.target);
        r.target_bank =
            id ? *id : made(before, core::BusNameResolver::bank_index(node_bus, r.target));
      }
      // Pin ids belong to the bus and not to a bank, so one array by row serves the targets of all
      // routes.
      std::uint32_t& pin = node_pins_[row];
      if (pin == kUnknown) {
        const std::uint64_t before = node_bus.generation();
        const auto id = core::BusNameResolver::find_pin(node_bus, catalog[row].name);
        pin =
            id ? *id : made(before, core::BusNameResolver::pin_index(node_bus, catalog[row].name));
      }
      core::SignalBank& target = node_bus.bank_at(r.target_bank);
      // The largest-value rule: an empty slot takes the number, a NaN gives way.
      float v = signal.as_f32();
      // The target may hold a value from an earlier route: sources giving 0.3 and 0.7 leave 0.7,
      // in whichever order they come.
      if (const Signal* old = target.get(pin)) {
        const float o = old->as_f32();
        if (!std::isnan(o)) v = std::max(o, v);
      }
      target.set(pin, Signal::make_float(v));
    });
  }
}

// Both device keys are looked up under the game prefix on the same bus. They may name one device,
// since for_bank_pins copies the values before merge_largest writes.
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

// Forgets every id at once, because they all refer to the tables of one generation. The serial is
// part of the test since the slots under which sources are kept are numbered by the caller.
void GameFeedbackIds::find_again(core::BusView bus, std::uint64_t serial) {
  generation_ = bus.generation();
  serial_ = serial;
  any_game_bank_ = false;
  for (core::BankId b = 0; b < bus.bank_count() && !any_game_bank_; ++b) {
    any_game_bank_ = bus.bank_name(b).starts_with(kGame);
  }
  rows_.build(bus);
  sources_.clear();
  target_ = kUnknown;
}

// Ids are kept by slot, not by name. While serial and generation stand, a slot must go on meaning
// the same from, and all calls on one object must give the same to, as there is a single target
// id.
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
    // A source that is not there is remembered as absent, so its name is not built and searched
    // again until the tables or the serial change.
    const auto id = core::BusNameResolver::find_bank(bus, prefixed(key, kGame, from));
    source = id ? *id : kAbsent;
  }
  if (source == kAbsent) return;
  // The source's channels in catalogue order, copied before the target is written (the two may
  // be one bank).
  FeedbackRowPins present;
  present.read(bus.bank_at(source), rows_);
  // Leaves before the target is looked up, so a source without values does not cause a target bank
  // to be made.
  if (present.present == 0) return;
  std::array<Signal, kMaxRows> values;
  present.for_each([&](std::size_t row, const Signal& v) { values[row] = v; });
  if (target_ == kUnknown) {
    const std::uint64_t before = bus.generation();
    target_ = core::BusNameResolver::bank_index(bus, prefixed(key, kGame, to));
    // Making a bank changes the tables by that bank alone: the ids found before still hold.
    if (before == generation_) generation_ = bus.generation();
  }
  core::SignalBank& target = bus.bank_at(target_);
  // From here on only the mask, the pin ids and the copied values are used. The bank address
  // inside present dates from before the target bank was made. Source and target are on one bus,
  // so the source's pin ids fit the target as well.
  for (std::uint64_t left = present.present; left != 0; left &= left - 1) {
    const auto row = static_cast<std::size_t>(std::countr_zero(left));
    float v = values[row].as_f32();
    // The largest-value rule of merge_largest.
    if (const Signal* old = target.get(present.pins[row])) {
      const float o = old->as_f32();
      if (!std::isnan(o)) v = std::max(o, v);
    }
    target.set(present.pins[row], Signal::make_float(v));
  }
}

SinkFeedbackSettings read_sink_feedback_settings(const Node& node) {
  SinkFeedbackSettings s;
  if (!node.binding) return s;
  const DeviceBinding& b = *node.binding;
  const core::NodeParams& p = node.params;
  s.routing = FeedbackRouting::of(b);
  s.device = b.device;
  // The left pad's click channel decides for both sides; the right one is not asked.
  s.pad_click = offers(b.feedback_channels, "tp_l_click");
  const bool split = bool_is(p, "pad_click_split", true);
  // Only the common switch can stop the pad click values from being written. With split settings a
  // side that is turned off is still written, with mode 0.
  s.pad_click_off = !split && bool_is(p, "pad_click_on", false);
  for (int side = 0; side < 2; ++side) {
    // Split settings read "pad_click_hz_l" and "pad_click_hz_r"; otherwise both sides read the
    // plain "pad_click_hz" and get equal values.
    const std::string_view suffix = !split ? "" : side == 0 ? "_l" : "_r";
    const auto key = [&](std::string_view base) { return std::string(base).append(suffix); };
    float mode = 0.0f;
    if (!bool_is(p, key("pad_click_on"), false)) {
      // The mode is a sum of bits: 1 for on, 2 for release, 4 for strong, 8 for tone. Release is
      // on unless set to false, strong and tone are off unless set to true, so no parameters at
      // all give 3, and release false with tone true gives 1 + 8 = 9.
      int bits = 1;
      if (!bool_is(p, key("pad_click_release"), false)) bits |= 2;
      if (bool_is(p, key("pad_click_strong"), true)) bits |= 4;
      if (bool_is(p, key("pad_click_tone"), true)) bits |= 8;
      mode = static_cast<float>(bits);
    }
    // The order must match the pin names in write_pad_click_settings, which pairs them by
    // position.
    s.pad_click_values[side] = {mode, number_or(p, key("pad_click_gain_db"), -7.0f),
                                number_or(p, key("pad_click_hz"), 200.0f),
                                number_or(p, key("pad_click_ms"), 12.0f),
                                number_or(p, key("pad_click_soft"), 0.0f)};
  }
  // A side's own key first; only when it is absent the common key.
  const auto sided = [&](std::string_view key, std::string_view common, float fallback) {
    // Presence decides, not kind: a side's key that holds a text gives the fallback and not the
    // common value.
    if (core::find_param(p, key) != nullptr) return number_or(p, key, fallback);
    return number_or(p, common, fallback);
  };
  // Paired by position with the pin names in write_trackpad_settings.
  s.trackpad = {
      number_or(p, "tp_stabilize", 0.5f), sided("tp_click_force_l", "tp_click_force", 0.0f),
      sided("tp_click_force_r", "tp_click_force", 0.0f), number_or(p, "tp_click_hold", 0.6f)};
  // There is no default for the grip values: without a number the optional stays empty and the pin
  // is not written at all.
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
  // The same test as in pad_click_step, repeated because this function can also be called
  // directly.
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
    // A missing value leaves its pin as it was; it is not written as 0.
    if (!values[i]) continue;
    const core::BankId bank = ids.device.find_or_make(output_bus, s.device);
    const core::PinId pin =
        pins[i] ? *pins[i] : core::BusNameResolver::pin_index(output_bus, kPins[i]);
    output_bus.set(bank, pin, Signal::make_float(*values[i]));
  }
}

// The forms without ids look every name up again on each call, as their caches end with the call.
// Steps that run each tick pass the ids kept in the node's state.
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

// The keys are given in the order gain, frequency, duration, softness. The default gain depends on
// release and the default duration on the output, whose number picks the entry of kDurations; the
// mask keeps that index within the four entries.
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

// Milliseconds in, seconds out. HD rumble has a longer minimum: 20 ms becomes 0.035 s there and
// 0.02 s elsewhere, and anything above 200 ms ends at 0.2 s.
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
    // Maps 80 Hz to 0 and 500 Hz to 1, so 290 Hz gives 0.5; frequencies outside that range are
    // clamped below.
    v = (hz - 80.0f) / 420.0f;
  }
  // std::clamp would let a NaN through, so it is turned into 0 first.
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// Picks the side's own HD channel, else the left HD channel for either side, else a plain rumble
// channel, which has no frequency. If the device does not offer the channel picked last, nothing
// is written.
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
    // Amplitude and frequency are dropped together, so the channel never mixes two tones: with 0.6
    // held, a tone of 0.4 changes neither. On equal amplitudes the later tone wins.
    if (v->as_f32() > amplitude) return;  // the louder tone keeps the channel
  }
  output_bus.set(d.device, amp, Signal::make_float(amplitude));
  if (!freq.empty()) output_bus.set(d.device, freq, Signal::make_float(frequency));
}

void install_feedback_steps() {
  // Static because the registry is given its address and the entry must outlive every tick. The
  // members are filled by position, and the last three steps share one signature, so swapping them
  // would still compile.
  static constexpr FeedbackLayerEntry kFeedbackLayer{route_game_feedback_step,
                                                     has_feedback_routing,
                                                     feedback_layers_step,
                                                     prepare_sink_feedback,
                                                     pad_click_step,
                                                     touchpad_click_step,
                                                     grip_step};
  install_feedback_layer(&kFeedbackLayer);
}

}  // namespace tavix::graph
