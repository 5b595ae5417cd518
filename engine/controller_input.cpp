#include "engine/controller_input.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

#include "engine/internal_fault.h"
#include "engine/record_names.h"
#include "records/profile_io.h"
#include "tavix/graph/tick.h"

namespace pivora::engine {

namespace {

namespace jsm = tavix::graph::jsm;
using tavix::core::PinKey;
using tavix::core::PinKeyView;
using tavix::core::Signal;

constexpr std::string_view kProcessedBank = "pivora.processed_input";

// Remembered entries of the pins written after the graph: the four trigger stages, then per
// stick the vector and its two axes, then the pins the engine derives.
constexpr std::size_t kLeftStickSlot = 4;
constexpr std::size_t kRightStickSlot = 7;
constexpr std::size_t kFirstDerivedSlot = 10;
// The engine derives at most this many pins.
constexpr std::size_t kDerivedSlots = 8;
// The written-entry numbers of the published pins, by their places in the publication, follow
// those of the slots.
constexpr std::size_t kFirstPublishedNumber = kFirstDerivedSlot + kDerivedSlots;

constexpr std::array<std::string_view, 38> kControllerPins = {
    "btn_south",    "btn_east",      "btn_west",     "btn_north",     "btn_back",
    "btn_guide",    "btn_start",     "btn_ls",       "btn_rs",        "btn_lb",
    "btn_rb",       "dpad_up",       "dpad_down",    "dpad_left",     "dpad_right",
    "btn_misc1",    "btn_rp1",       "btn_lp1",      "btn_rp2",       "btn_lp2",
    "btn_touchpad", "btn_misc2",     "btn_misc3",    "btn_misc4",     "btn_misc5",
    "btn_misc6",    "left_stick_x",  "left_stick_y", "right_stick_x", "right_stick_y",
    "left_trigger", "right_trigger", "left_stick",   "right_stick",   "btn_lt_dig",
    "btn_rt_dig",   "touch1_active", "touch2_active"};
// The refill takes the pairs of written entries as a set of bits.
static_assert(kControllerPins.size() <= 64);

// The pins of kControllerPins that the refresh writes from the stick vectors.
bool is_stick_axis(std::string_view pin) {
  return pin == "left_stick_x" || pin == "left_stick_y" || pin == "right_stick_x" ||
         pin == "right_stick_y";
}

// Pulls at or below this count as released for the held-after-reset rule.
constexpr float kReleasedPull = 0.02f;

jsm::JsmTriggerMode trigger_mode(const JsmTriggerMode& mode) {
  if (mode.kind == JsmTriggerMode::Kind::pad) {
    return jsm::JsmTriggerMode::pad_of(static_cast<std::uint8_t>(mode.pad));
  }
  return jsm::JsmTriggerMode::of(static_cast<jsm::JsmTriggerModeCode>(mode.kind));
}

float read_number(const graph::InputSamples& map, std::string_view pin) {
  const auto it = map.find(PinKeyView{kSelectedBank, pin});
  return it == map.end() ? 0.0f : it->second.as_f32();  // the empty signal reads 0
}

// Both pulls of a map without a layout number, looked up by name. Out of line: the engine's
// refresh always has a layout number.
[[gnu::cold]] [[gnu::noinline]] std::array<float, 2> read_trigger_pulls(
    const graph::InputSamples& map) {
  return {read_number(map, "left_trigger"), read_number(map, "right_trigger")};
}

// The held-after-reset rule of one trigger: a trigger pulled when the state restarted reads 0
// until it has once come back to rest.
float held_after_reset(float pull, bool reset, bool& held) {
  if (reset || pull <= kReleasedPull) {
    held = pull > kReleasedPull;
    return held ? 0.0f : pull;
  }
  return held ? 0.0f : pull;
}

}  // namespace

float effective_stick_deadzone(const Profile& profile, bool left) {
  const auto& own = left ? profile.input.deadzone_left : profile.input.deadzone_right;
  if (own) return *own;
  const bool mouse_on_left = profile.stick_mouse.stick == "left";
  if (profile.stick_mouse.enabled && mouse_on_left == left) return profile.stick_mouse.deadzone;
  return profile.stick_deadzone;
}

tavix::core::Json processed_input_params(const InputConfig& input, const Profile& profile) {
  tavix::core::Json written = codec::RecordIo<InputConfig>::to_json_value(input);
  if (!written.is_object()) engine_internal_fault("input configuration object");
  tavix::core::Json params = tavix::core::Json::object();
  for (auto it = written.begin(); it != written.end(); ++it) {
    const std::string& key = it.key();
    if (key == "deadzone_left" || key == "deadzone_right" || key == "lstick_overlap_degrees" ||
        key == "rstick_overlap_degrees") {
      continue;
    }
    params[key] = it.value();
  }
  params["deadzone"] = effective_stick_deadzone(profile, true);
  params["deadzone_r"] = effective_stick_deadzone(profile, false);
  params["stick_rebound_enabled"] = profile.stick_rebound_ms.has_value();
  if (profile.stick_rebound_ms) params["stick_rebound_ms"] = *profile.stick_rebound_ms;
  return params;
}

std::vector<graph::Node> build_processed_input_graph(const Profile& profile) {
  std::vector<graph::Node> nodes;
  graph::Node source = graph::Node::create(0, "device.source", kControllerPins.size());
  source.outputs.assign(kControllerPins.begin(), kControllerPins.end());
  source.key = std::string(kSelectedBank);
  const tavix::core::Json params = processed_input_params(profile.input, profile);
  for (auto it = params.begin(); it != params.end(); ++it)
    source.params.emplace(it.key(), it.value());
  nodes.push_back(std::move(source));
  std::vector<std::vector<graph::WireSource>> wiring;
  for (std::uint64_t i = 0; i < kControllerPins.size(); ++i) wiring.push_back({{0, i}});
  nodes.push_back(sink_node(1, kProcessedBank, kControllerPins, std::move(wiring)));
  return nodes;
}

ControllerInput ControllerInput::create(const Profile& profile) {
  ControllerInput in;
  in.graph_ = build_engine_graph(build_processed_input_graph(profile));
  in.take_settings(profile);
  return in;
}

void ControllerInput::reconfigure(const Profile& profile) {
  graph_.graph.edit_nodes() = build_processed_input_graph(profile);
  ticked_on_samples_ = false;
  take_settings(profile);
}

void ControllerInput::take_settings(const Profile& profile) {
  conditioning_stamp_.renew();
  const graph::DeviceSettings& settings = graph_.graph.device_settings();
  steps_in_time_ = settings.any_active || !settings.rebound.empty();
  const TriggerStagesConfig& stages = profile.trigger_stages;
  trigger_settings_.zl_mode = trigger_mode(stages.left_mode);
  trigger_settings_.zr_mode = trigger_mode(stages.right_mode);
  trigger_settings_.trigger_threshold = stages.soft_threshold;
  trigger_settings_.trigger_skip_delay = stages.skip_delay_ms / 1000.0f;
  trigger_skip_ns_ = static_cast<std::uint64_t>(std::llround(stages.skip_delay_ms * 1e6));
  trigger_step_.change_ns = 0;
  trigger_ranges_ = {profile.input.ltrig_min, profile.input.ltrig_max, profile.input.rtrig_min,
                     profile.input.rtrig_max};
}

ControllerInput::Conditioning ControllerInput::conditioning() const {
  return {graph_.graph.nodes().at(0).params, trigger_settings_, trigger_skip_ns_, trigger_ranges_};
}

bool ControllerInput::runs_alike(const ControllerInput& other) const {
  if (steps_in_time_ || other.steps_in_time_ || refreshed_ns_ != other.refreshed_ns_ ||
      trigger_lag_ns_ != other.trigger_lag_ns_ ||
      left_held_after_reset_ != other.left_held_after_reset_ ||
      right_held_after_reset_ != other.right_held_after_reset_) {
    return false;
  }
  // The machine's own clock is set anew by every step taken; its stages carry what it keeps.
  for (std::size_t side = 0; side < 2; ++side) {
    const jsm::TriggerStage& a = trigger_state_.stages[side];
    const jsm::TriggerStage& b = other.trigger_state_.stages[side];
    if (a.stage_time != b.stage_time || a.history != b.history || a.state != b.state ||
        a.hair_latch != b.hair_latch) {
      return false;
    }
  }
  return conditioning() == other.conditioning();
}

void ControllerInput::take_state_from(const ControllerInput& other) {
  published_.clear();
  added_.clear();
  graph_.states.clear();
  ticked_on_samples_ = false;
  trigger_state_ = other.trigger_state_;
  refreshed_ns_ = other.refreshed_ns_;
  trigger_lag_ns_ = other.trigger_lag_ns_;
  trigger_step_.change_ns = 0;
  sticks_known_ = false;
  added_put_.valid = false;
  written_.add_all();
  processed_ = other.processed_;
  ++layout_;
  derived_stamp_.renew();
  left_held_after_reset_ = other.left_held_after_reset_;
  right_held_after_reset_ = other.right_held_after_reset_;
}

// Inline, as the publication and the refill below: the refresh runs it once after every event.
[[gnu::always_inline]] inline jsm::JsmTriggerButtons ControllerInput::trigger_stages_at(
    std::uint64_t now_ns, float left, float right, bool spare) {
  TriggerStep& last = trigger_step_;
  if (spare && now_ns < last.change_ns &&
      std::bit_cast<std::uint32_t>(left) == std::bit_cast<std::uint32_t>(last.pulls[0]) &&
      std::bit_cast<std::uint32_t>(right) == std::bit_cast<std::uint32_t>(last.pulls[1])) {
    return last.stages;
  }
  last.stages = jsm::jsm_trigger_buttons_at(
      trigger_state_, trigger_settings_,
      {static_cast<double>(now_ns), static_cast<double>(trigger_skip_ns_)}, left, right);
  last.pulls = {left, right};
  const double next =
      jsm::trigger_stages_next_change(trigger_state_, static_cast<double>(trigger_skip_ns_));
  // Whole nanoseconds are exact in a double below 2^53 (104 days); past that the machine's
  // compare rounds, and an instant a little early only wakes a refresh that changes nothing.
  constexpr double kExact = 9007199254740992.0;
  // An instant past the last one the clock holds is never reached.
  constexpr double kBeyondClock = 18446744073709551616.0;
  if (next >= kBeyondClock) {
    last.change_ns = UINT64_MAX;
  } else if (!(next > 0.0)) {
    last.change_ns = 0;
  } else if (next >= kExact) {
    last.change_ns = static_cast<std::uint64_t>(next - 4.0 * next / kExact);
  } else {
    last.change_ns = static_cast<std::uint64_t>(next);
  }
  return last.stages;
}

std::uint64_t ControllerInput::next_trigger_change_ns() const {
  const std::uint64_t change = trigger_step_.change_ns;
  if (change == 0 || change == UINT64_MAX) return change;
  // The lag grows only over pauses between polls, which a rest counts as a refresh does. An
  // instant beyond the clock's last is never reached.
  return change > UINT64_MAX - trigger_lag_ns_ ? UINT64_MAX : change + trigger_lag_ns_;
}

void ControllerInput::move_refresh_clock(std::uint64_t now_ns) {
  // The conditioning steps at most 50 ms at a time: a longer pause between refreshes counts as
  // 50 ms to the stages too, so their clock lags the refreshes' by what the pauses lost.
  if (now_ns > refreshed_ns_ + kLongestStepNs) [[unlikely]] {
    trigger_lag_ns_ += now_ns - refreshed_ns_ - kLongestStepNs;
  }
  refreshed_ns_ = std::max(refreshed_ns_, now_ns);
}

void ControllerInput::reset() {
  if (steps_in_time()) graph_.states.clear();
  ticked_on_samples_ = false;
  // Every pin absent, in place: the entries and the ones remembered stay for the next refresh.
  for (auto& entry : processed_) entry.second = Signal::empty();
  publication_.written_over = true;  // every entry is to be copied from the bus again
  derived_stamp_.renew();
  trigger_state_ = {};
  trigger_step_.change_ns = 0;
  // The clocks start over with the machine, as a new processor's do: the engine's clock goes
  // back to 0, and a refresh after it measured against the instant before the reset would take
  // the time since 0 for a pause and lag the stages by more than that refresh's instant.
  refreshed_ns_ = 0;
  trigger_lag_ns_ = 0;
  sticks_known_ = false;
  added_put_.valid = false;
  written_.add_all();
  left_held_after_reset_ = false;
  right_held_after_reset_ = false;
}

void ControllerInput::tick(const graph::InputSamples& inputs, float dt, bool reset) {
  tick(inputs, 0, dt, reset);
}

void ControllerInput::tick(const graph::InputSamples& inputs, std::uint64_t layout, float dt,
                           bool reset) {
  tick(inputs, layout, dt, reset, RawWrites{});
}

void ControllerInput::tick(const graph::InputSamples& inputs, std::uint64_t layout, float dt,
                           bool reset, RawWrites writes) {
  const double step_ns = dt > 0.0f ? static_cast<double>(dt) * 1e9 : 0.0;
  tick(inputs, layout, dt, reset, writes,
       refreshed_ns_ + static_cast<std::uint64_t>(std::llround(step_ns)));
}

void ControllerInput::tick(const graph::InputSamples& inputs, std::uint64_t layout, float dt,
                           bool reset, RawWrites writes, std::uint64_t now_ns) {
  // Without a device step that runs in time (digital triggers, the accelerometer hold, the
  // stick rebound) the graph is a function of its samples alone: its node states hold only what
  // its nodes found on its buses, so a restart keeps them, and on the samples of its last tick
  // it would publish what that tick left on its bus.
  const bool in_time = steps_in_time();
  if (reset && in_time) [[unlikely]]
    graph_.states.clear();
  // The output bus holds what the last tick left on it.
  bool bus_kept = false;
  if (layout != 0) {
    // The graph's last tick ran on these samples: what changed since is what the refill changed.
    bool changed = !ticked_on_samples_;
    const graph::InputSamples& samples = source_samples(inputs, layout, writes, changed);
    if (!ticked_on_samples_ || !shortcuts_) source_samples_.changed.add_all();
    if (changed || in_time || !shortcuts_) {
      graph::eval_graph_tick(graph_.graph, graph_.states, samples, source_samples_.layout.value(),
                             source_samples_.changed, dt, graph_.eval);
    } else {
      bus_kept = true;
    }
    ticked_on_samples_ = true;
  } else {
    ticked_on_samples_ = false;
    graph::eval_graph_tick(graph_.graph, graph_.states, inputs, layout, dt, graph_.eval);
  }

  // Every published pin, the paddles among them (they have no catalogue name). A pin not
  // published in this refresh keeps its entry holding the empty signal, which every reader
  // takes as absent: entries are only overwritten, so a steady refresh allocates nothing.
  const tavix::core::BusMap& bus = graph_.eval.output_bus;
  if (bus.generation() != published_generation_ || bus.generation() != processed_bank_generation_ ||
      processed_bank_generation_ == 0) {
    follow_bus_tables(bus);
  }
  const std::optional<tavix::core::BankId> bank = processed_bank_;
  const tavix::core::SignalBank* pins = bank ? &bus.bank_at(*bank) : nullptr;
  // On a bus as the last publication left it, the entries hold its values already.
  const bool entries_hold = bus_kept && pins != nullptr && publication_holds(bus);
  if (!shortcuts_ || (!entries_hold && (pins == nullptr || !(publish_rewritten(bus, *bank, *pins) ||
                                                             publish_as_before(bus, *pins))))) {
    publish_in_full(bus, pins);
  }

  float left = 0.0f;
  float right = 0.0f;
  if (layout != 0) {
    if (&inputs != trigger_inputs_ || layout != trigger_inputs_layout_) {
      find_trigger_samples(inputs, layout);
    }
    // The empty signal reads 0, as a missing pin does.
    if (trigger_samples_[0] != nullptr) left = trigger_samples_[0]->as_f32();
    if (trigger_samples_[1] != nullptr) right = trigger_samples_[1]->as_f32();
  } else {
    const std::array<float, 2> pulls = read_trigger_pulls(inputs);
    left = pulls[0];
    right = pulls[1];
  }
  if (reset) [[unlikely]]
    trigger_state_ = {};
  move_refresh_clock(now_ns);
  refreshed_ns_ = now_ns;
  left = graph::trigger_normalize(left, trigger_ranges_[0], trigger_ranges_[1]);
  right = graph::trigger_normalize(right, trigger_ranges_[2], trigger_ranges_[3]);
  left = held_after_reset(left, reset, left_held_after_reset_);
  right = held_after_reset(right, reset, right_held_after_reset_);
  // A map without a layout number takes the full step every time.
  const jsm::JsmTriggerButtons stages =
      trigger_stages_at(now_ns - trigger_lag_ns_, left, right, layout != 0 && !reset && shortcuts_);
  // Entries found anew may be new ones, holding nothing yet.
  if (!added_entries_.holds(processed_, layout_)) added_put_.valid = false;
  const std::array<Signal*, 10>& added = added_entries();
  AddedPut& last = added_put_;
  if (!last.valid || !(stages == last.stages)) put_stages(added, stages);
  for (const bool left_stick : {true, false}) {
    const std::size_t at = left_stick ? kLeftStickSlot : kRightStickSlot;
    const std::size_t i = left_stick ? 0 : 1;
    const Signal& stick = *added[at];
    const auto v =
        stick.kind() == tavix::core::SignalKind::Vec2 ? stick.vec2_value() : tavix::core::Vec2{};
    if (!last.valid || !same_signal_bits(stick, last.sticks[i])) {
      put_added(added, at + 1, Signal::make_float(v.x));
      put_added(added, at + 2, Signal::make_float(v.y));
      last.sticks[i] = stick;
    }
    sticks_[i] = {v.x, v.y};
  }
  last.valid = true;
  sticks_known_ = true;
}

// The stage buttons change only as a trigger crosses a threshold: a moving stick's refresh, as
// most, finds them as they were.
void ControllerInput::put_stages(const std::array<Signal*, 10>& added,
                                 const jsm::JsmTriggerButtons& stages) {
  put_added(added, 0, Signal::make_bool(stages.zl));
  put_added(added, 1, Signal::make_bool(stages.zlf));
  put_added(added, 2, Signal::make_bool(stages.zr));
  put_added(added, 3, Signal::make_bool(stages.zrf));
  added_put_.stages = stages;
}

// The bus's tables change only as the graph is built or edited.
void ControllerInput::follow_bus_tables(const tavix::core::BusMap& bus) {
  if (bus.generation() != published_generation_) {
    // The bus's own pin ids may stand for other names now.
    published_.clear();
    published_generation_ = bus.generation();
  }
  if (bus.generation() != processed_bank_generation_ || processed_bank_generation_ == 0) {
    processed_bank_ = bus.find_bank(kProcessedBank);
    processed_bank_generation_ = bus.generation();
  }
}

// Every entry emptied and the published bank written anew: on the first refresh, after the
// tables or the map changed, or when the bank's pins differ from the last publication's.
void ControllerInput::publish_in_full(const tavix::core::BusMap& bus,
                                      const tavix::core::SignalBank* pins) {
  written_.add_all();
  added_put_.valid = false;
  auto& list = processed_entries_;
  if (!list.holds(processed_, layout_)) {
    list.entries.clear();
    for (auto& entry : processed_) list.entries.push_back(&entry);
    list.gathered(processed_, layout_);
  }
  // A derived pin's entry keeps what the engine put there, as a publication like the last one
  // keeps it (remember_publication): the full one leaves the same map.
  std::array<const Signal*, kDerivedSlots> derived{};
  for (std::size_t k = 0; k < kDerivedSlots; ++k) {
    derived[k] = added_.remembered(processed_, kFirstDerivedSlot + k);
  }
  for (graph::InputSamples::value_type* entry : list.entries) {
    if (std::find(derived.begin(), derived.end(), &entry->second) == derived.end()) {
      entry->second = Signal::empty();
    }
  }
  derived_stamp_.renew();
  // The bank's written pins in first-write order, as iterating the bank yields them, read
  // from the bank itself: the name is needed only for an entry not remembered yet.
  if (pins != nullptr) {
    for (const tavix::core::PinId id : pins->touched_list()) {
      const Signal* v = pins->get(id);
      if (v == nullptr) continue;
      if (Signal* entry = published_.remembered(processed_, id)) {
        *entry = *v;
      } else {
        published_.at(processed_, id, bus.pin_name(id)) = *v;
      }
    }
    remember_publication(bus, *pins);
  } else {
    publication_.valid = false;
  }
}

// Found again only when the raw map or its layout changed.
void ControllerInput::find_trigger_samples(const graph::InputSamples& inputs,
                                           std::uint64_t layout) {
  for (int side = 0; side < 2; ++side) {
    const auto it =
        inputs.find(PinKeyView{kSelectedBank, side == 0 ? "left_trigger" : "right_trigger"});
    trigger_samples_[side] = it == inputs.end() ? nullptr : &it->second;
  }
  trigger_inputs_ = &inputs;
  trigger_inputs_layout_ = layout;
}

void ControllerInput::empty_others() {
  Publication& p = publication_;
  if (p.others.empty()) return;
  for (Signal* entry : p.others) *entry = Signal::empty();
  // A stage or axis entry emptied is put again.
  if (p.others_added) added_put_.valid = false;
}

bool ControllerInput::is_added_entry(const Signal* entry) const {
  const auto& a = added_entries_;
  if (!a.valid || a.layout != layout_) return true;
  for (std::size_t k = 0; k < a.entries.size(); ++k) {
    if (k != kLeftStickSlot && k != kRightStickSlot && a.entries[k] == entry) return true;
  }
  return false;
}

const std::array<Signal*, 10>& ControllerInput::gather_added_entries() {
  auto& a = added_entries_;
  static constexpr std::array<std::string_view, 10> kAddedPins = {
      "left_trigger_soft", "left_trigger_full", "right_trigger_soft", "right_trigger_full",
      "left_stick",        "left_stick_x",      "left_stick_y",       "right_stick",
      "right_stick_x",     "right_stick_y"};
  static_assert(kAddedPins.size() == kFirstDerivedSlot);
  // Entries are only added meanwhile, which moves none of those already found.
  for (std::size_t k = 0; k < kAddedPins.size(); ++k) {
    a.entries[k] = &added_.at(processed_, k, kAddedPins[k]);
  }
  a.gathered(processed_, layout_);
  return a.entries;
}

bool ControllerInput::publish_as_before(const tavix::core::BusMap& bus,
                                        const tavix::core::SignalBank& pins) {
  Publication& p = publication_;
  const std::span<const tavix::core::PinId> touched = pins.touched_list();
  if (!p.valid || p.generation != bus.generation() || p.layout != layout_ ||
      p.size != processed_.size() ||
      !std::equal(touched.begin(), touched.end(), p.ids.begin(), p.ids.end())) {
    return false;
  }
  empty_others();
  for (std::size_t k = 0; k < p.ids.size(); ++k) {
    const Signal* v = pins.get(p.ids[k]);
    *p.entries[k] = v == nullptr ? Signal::empty() : *v;
  }
  p.stamp = bus.stamp();
  p.written_over = false;
  written_.add_all();
  added_put_.valid = false;
  return true;
}

[[gnu::always_inline]] inline bool ControllerInput::publish_rewritten(
    const tavix::core::BusMap& bus, tavix::core::BankId bank, const tavix::core::SignalBank& pins) {
  Publication& p = publication_;
  // A tick on changed samples keeps the bus's stamp and lists the slots it rewrote.
  const tavix::graph::IncrementalPlan& plan = graph_.eval.incremental;
  if (!publication_holds(bus) || !plan.usable) return false;
  const std::span<const std::uint32_t> rewritten = plan.written_targets();
  for (const std::uint32_t t : rewritten) {
    const tavix::graph::BusSlot& slot = plan.targets[t];
    if (slot.bank == bank && (slot.pin >= p.index.size() || p.index[slot.pin] < 0)) return false;
  }
  empty_others();
  for (const std::uint32_t t : rewritten) {
    const tavix::graph::BusSlot& slot = plan.targets[t];
    if (slot.bank != bank) continue;
    const Signal* v = pins.get(slot.pin);
    const auto k = static_cast<std::size_t>(p.index[slot.pin]);
    *p.entries[k] = v == nullptr ? Signal::empty() : *v;
    note_written(kFirstPublishedNumber + k, p.entries[k]);
    if (p.added[k]) added_put_.valid = false;
  }
  return true;
}

void ControllerInput::remember_publication(const tavix::core::BusMap& bus,
                                           const tavix::core::SignalBank& pins) {
  Publication& p = publication_;
  p.ids.clear();
  p.entries.clear();
  p.others.clear();
  p.valid = false;
  for (const tavix::core::PinId id : pins.touched_list()) {
    Signal* entry = published_.remembered(processed_, id);
    // A pin written empty has no entry yet: this refresh is not taken as a pattern.
    if (entry == nullptr) return;
    p.ids.push_back(id);
    p.entries.push_back(entry);
  }
  // A derived pin's entry keeps what the engine put there: it is put again after every
  // refresh, and until then holds the last value put, not an absent pin. The trigger stages
  // and the sticks' axes hold what the refresh last put there (see AddedPut).
  std::array<const Signal*, kDerivedSlots + kFirstDerivedSlot> kept{};
  for (std::size_t k = 0; k < kDerivedSlots; ++k) {
    kept[k] = added_.remembered(processed_, kFirstDerivedSlot + k);
  }
  // Found (made, on the first refresh) here rather than after the publication: nothing is added
  // to the map in between, and an entry not found yet would be emptied by every later one.
  const std::array<Signal*, kFirstDerivedSlot>& added = added_entries();
  for (std::size_t k = 0; k < kFirstDerivedSlot; ++k) {
    if (k != kLeftStickSlot && k != kRightStickSlot) kept[kDerivedSlots + k] = added[k];
  }
  for (auto& entry : processed_) {
    if (std::find(p.entries.begin(), p.entries.end(), &entry.second) == p.entries.end() &&
        std::find(kept.begin(), kept.end(), &entry.second) == kept.end()) {
      p.others.push_back(&entry.second);
    }
  }
  p.index.clear();
  for (std::size_t k = 0; k < p.ids.size(); ++k) {
    if (p.index.size() <= p.ids[k]) p.index.resize(p.ids[k] + 1, -1);
    p.index[p.ids[k]] = static_cast<std::int32_t>(k);
  }
  p.derived.clear();
  p.others_added = std::any_of(p.others.begin(), p.others.end(),
                               [&](const Signal* entry) { return is_added_entry(entry); });
  p.added.clear();
  for (const Signal* entry : p.entries) p.added.push_back(is_added_entry(entry) ? 1 : 0);
  p.generation = bus.generation();
  p.layout = layout_;
  p.size = processed_.size();
  p.stamp = bus.stamp();
  p.written_over = false;
  p.valid = true;
}

void ControllerInput::pair_source_samples(const graph::InputSamples& inputs, std::uint64_t layout) {
  SourceSamples& s = source_samples_;
  s.map.clear();
  s.pairs.clear();
  s.values.clear();
  for (const std::string_view pin : kControllerPins) {
    const auto it = inputs.find(PinKeyView{kSelectedBank, pin});
    if (it == inputs.end()) continue;
    auto added = s.map.emplace(PinKey(kSelectedBank, pin), it->second).first;
    // What the graph makes of a stick's single axes is never read: every refresh writes those
    // pins over with the components of the stick's vector. Taken once, they are not refilled,
    // which spares a moving stick a second conditioning of each of its axes.
    if (is_stick_axis(pin)) continue;
    s.pairs.emplace_back(&it->second, &added->second);
    s.values.push_back(it->second);
  }
  s.by_slot = {};
  s.layout.renew();
  s.from = &inputs;
  s.from_layout = layout;
  s.from_size = inputs.size();
}

[[gnu::always_inline]] inline bool ControllerInput::written_pairs(const graph::InputSamples& inputs,
                                                                  RawWrites writes,
                                                                  std::uint64_t& pairs) {
  SourceSamples& s = source_samples_;
  for (const std::uint8_t slot : writes.slots->items()) {
    std::int16_t& known = s.by_slot[slot];
    if (known == 0 && !find_slot_pair(inputs, writes, slot, known)) return false;
    if (known > 0) pairs |= std::uint64_t{1} << (known - 1);
  }
  return true;
}

// A writer's number met for the first time since the pairs were made: its pair looked up.
bool ControllerInput::find_slot_pair(const graph::InputSamples& inputs, RawWrites writes,
                                     std::size_t slot, std::int16_t& known) {
  const SourceSamples& s = source_samples_;
  // Written through a table of entries since dropped: the map was replaced.
  const Signal* entry = writes.entries->remembered(inputs, slot);
  if (entry == nullptr) return false;
  known = -1;
  for (std::size_t i = 0; i < s.pairs.size(); ++i) {
    if (s.pairs[i].first == entry) known = static_cast<std::int16_t>(i + 1);
  }
  return true;
}

[[gnu::always_inline]] inline const graph::InputSamples& ControllerInput::source_samples(
    const graph::InputSamples& inputs, std::uint64_t layout, RawWrites writes, bool& changed) {
  SourceSamples& s = source_samples_;
  if (&inputs != s.from || layout != s.from_layout || inputs.size() != s.from_size) [[unlikely]] {
    pair_source_samples(inputs, layout);
    s.changed.add_all();
    changed = true;
    return s.map;
  }
  s.changed.clear();
  if (std::uint64_t written = 0;
      writes.slots != nullptr && !writes.slots->all() && written_pairs(inputs, writes, written)) {
    // Only the written entries can differ; taken in pair order, as a full comparison takes them.
    for (; written != 0; written &= written - 1) {
      refill_sample(static_cast<std::size_t>(std::countr_zero(written)), changed);
    }
  } else {
    for (std::size_t i = 0; i < s.pairs.size(); ++i) refill_sample(i, changed);
  }
  return s.map;
}

[[gnu::always_inline]] inline void ControllerInput::refill_sample(std::size_t i, bool& changed) {
  SourceSamples& s = source_samples_;
  const auto& [from, to] = s.pairs[i];
  if (same_signal_bits(s.values[i], *from)) return;
  s.values[i] = *from;
  *to = *from;
  s.changed.add(to);
  changed = true;
}

std::array<float, 2> ControllerInput::stick_of_entry(bool left) {
  const Signal& s = added_.at(processed_, left ? kLeftStickSlot : kRightStickSlot,
                              left ? "left_stick" : "right_stick");
  if (s.kind() != tavix::core::SignalKind::Vec2) return {0, 0};
  const auto v = s.vec2_value();
  return {v.x, v.y};
}

std::array<float, 2> ControllerInput::stick_value(bool left) const {
  const Signal* s = added_.remembered(processed_, left ? kLeftStickSlot : kRightStickSlot);
  if (s == nullptr) return processed_vec2(left ? "left_stick" : "right_stick");
  if (s->kind() != tavix::core::SignalKind::Vec2) return {0, 0};
  const auto v = s->vec2_value();
  return {v.x, v.y};
}

void ControllerInput::put_derived(std::size_t slot, std::string_view pin, Signal value) {
  assert(slot < kDerivedSlots);
  Signal& entry = added_.at(processed_, kFirstDerivedSlot + slot, pin);
  entry = value;
  note_written(kFirstDerivedSlot + slot, &entry);
  if (is_added_entry(&entry)) added_put_.valid = false;
  // A stick's own entry read again from now on.
  if (&entry == added_.remembered(processed_, kLeftStickSlot) ||
      &entry == added_.remembered(processed_, kRightStickSlot)) {
    sticks_known_ = false;
  }
  // An entry of the published bank no longer holds the bus's value: the next refresh copies
  // every one again.
  Publication& p = publication_;
  if (!p.valid) return;
  if (p.derived.size() <= slot) p.derived.resize(slot + 1, 0);
  if (p.derived[slot] == 0) {
    const bool published = std::find(p.entries.begin(), p.entries.end(), &entry) != p.entries.end();
    p.derived[slot] = published ? 1 : 2;
    // Not remembered as derived when the publication was (a copied processor finds its slots
    // again as they are put): from now on it keeps what is put, as the others do.
    if (!published) std::erase(p.others, &entry);
  }
  if (p.derived[slot] == 1) p.written_over = true;
}

std::array<float, 2> ControllerInput::processed_vec2(std::string_view pin) const {
  const auto it = processed_.find(PinKeyView{kSelectedBank, pin});
  if (it == processed_.end() || it->second.kind() != tavix::core::SignalKind::Vec2) return {0, 0};
  const auto v = it->second.vec2_value();
  return {v.x, v.y};
}

}  // namespace pivora::engine
