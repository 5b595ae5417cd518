// Conditioning of the selected controller's inputs: deadzones, stick centres and radius tables,
// trigger ranges and digital triggers run in a small graph (source node with the controller's
// calibration, sink republishing "pivora.processed_input"); the two-stage trigger states and
// the per-axis stick values are added after it. The engine keeps two processors: the active one
// (the current layer's conditioning) and the base one (the profile's own).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/engine_graph.h"
#include "engine/record_names.h"
#include "records/profile.h"
#include "tavix/core/node_params.h"
#include "tavix/core/pin_id_cache.h"
#include "tavix/graph/modules/jsm/analog.h"
#include "tavix/graph/modules/jsm/settings.h"

namespace pivora::engine {

// The effective deadzone of a stick (left when `left`): its own setting, else the stick mouse's
// when the stick mouse is on and drives that stick, else the profile's stick deadzone.
float effective_stick_deadzone(const Profile& profile, bool left);

// The source node's parameter object: the input configuration as its record writes it, less the
// per-stick deadzones and overlap angles, plus the effective deadzones and the rebound setting.
tavix::core::Json processed_input_params(const InputConfig& input, const Profile& profile);

// The source and sink of the processed-input graph.
std::vector<graph::Node> build_processed_input_graph(const Profile& profile);

class ControllerInput {
 public:
  // For a validated profile.
  static ControllerInput create(const Profile& profile);

  // One refresh from the engine's raw input map; `reset` restarts every state (node states, the
  // trigger machine, the held-after-reset rule). The refresh's instant is the last one plus `dt`.
  void tick(const graph::InputSamples& inputs, float dt, bool reset);
  // The same for a map with a layout number (see MapLayout; 0: none), by which the map's entries
  // are kept from refresh to refresh.
  void tick(const graph::InputSamples& inputs, std::uint64_t layout, float dt, bool reset);
  // The entries of a numbered map written since this processor's last tick on it: the writer's
  // own numbers of them (nullptr: everything), each standing for the same entry from write to
  // write while the map's layout holds, and the writer's entries by those numbers, looked up the
  // first time a number is met.
  struct RawWrites {
    const graph::ChangeSet<std::uint8_t>* slots = nullptr;
    const PinSlots* entries = nullptr;
  };
  // The same, comparing only the written entries when they are named.
  void tick(const graph::InputSamples& inputs, std::uint64_t layout, float dt, bool reset,
            RawWrites writes);
  // The same at the instant `now_ns` (nanoseconds, on the caller's clock, not before the last
  // refresh's), which times the trigger stages; `dt` steps the graph.
  void tick(const graph::InputSamples& inputs, std::uint64_t layout, float dt, bool reset,
            RawWrites writes, std::uint64_t now_ns);
  void reset();
  // Off in tests only: every refresh compares every sample, ticks the graph in full, publishes
  // every entry anew and steps the trigger machine, sparing nothing it could tell unchanged.
  void set_shortcuts(bool on) { shortcuts_ = on; }
  // Takes another profile's conditioning: its graph nodes, trigger ranges and trigger settings;
  // the graph keeps its evaluation state.
  void reconfigure(const Profile& profile);

  // What decides a processor's conditioning: its source node's parameters (the sink is the same
  // in every processor) and its trigger settings and ranges. Two processors built alike and fed
  // alike stay alike as long as neither changes it.
  struct Conditioning {
    tavix::core::NodeParams source;
    tavix::graph::jsm::JsmStickSettings trigger_settings;
    std::uint64_t trigger_skip_ns = 0;
    std::array<float, 4> trigger_ranges{};
    bool operator==(const Conditioning&) const = default;
  };
  Conditioning conditioning() const;
  // A number renewed whenever the conditioning may have changed (its settings taken, the
  // processor copied or moved): while it stays, conditioning() returns the same.
  std::uint64_t conditioning_stamp() const { return conditioning_stamp_.value(); }
  // Goes on from `other`'s trigger machine, held-after-reset flags and processed map under its
  // own conditioning. Node states cannot be copied: they restart, as in a refresh that does not
  // keep state.
  void take_state_from(const ControllerInput& other);
  // Fed alike from now on, this processor publishes and stages what `other` does: both condition
  // alike, neither has a step that runs in time (so their node states follow from the samples
  // alone), and their trigger machines and clocks agree.
  bool runs_alike(const ControllerInput& other) const;

  // The processed two-float vector pin, or (0, 0).
  std::array<float, 2> processed_vec2(std::string_view pin) const;
  // processed_vec2 of "left_stick" or "right_stick", through the remembered entries.
  // Inline: the refresh asks after every event, and mostly finds the sticks known.
  std::array<float, 2> stick(bool left) {
    return sticks_known_ ? sticks_[left ? 0 : 1] : stick_of_entry(left);
  }
  // The same without remembering an entry not remembered yet.
  std::array<float, 2> stick_value(bool left) const;
  // Writes a pin the engine derives into the processed map through a remembered entry; `slot`
  // numbers the engine's pins from 0.
  void put_derived(std::size_t slot, std::string_view pin, tavix::core::Signal value);
  // Renewed whenever the entries put_derived wrote may no longer hold what it wrote (a reset, a
  // refresh that emptied every entry, state taken from another processor, a copy or a move):
  // while it stays, a derived pin that is not published holds the value last put, refresh after
  // refresh.
  std::uint64_t derived_stamp() const { return derived_stamp_.value(); }

  // Changes whenever entries of the processed map may have been dropped or replaced, so that
  // pointers to them must be looked up again. Between changes entries are only added.
  std::uint64_t layout() const { return layout_; }

  // The conditioned pins; an entry holding the empty signal was not published in the last
  // refresh and stands for an absent pin.
  const graph::InputSamples& processed() const { return processed_; }
  // For writing pins (entries are overwritten or added, never erased); the derived pins are
  // put_derived's alone.
  graph::InputSamples& processed() {
    sticks_known_ = false;
    added_put_.valid = false;
    written_.add_all();
    publication_.written_over = true;
    return processed_;
  }
  // The entries of the processed map written since forget_written(), each under a number that
  // stands for the same entry while layout() holds.
  const graph::ChangeSet<PinMirror::Written>& written() const { return written_; }
  void forget_written() { written_.clear(); }
  // A copy of the processed map was written over: its next copy takes every entry.
  void copy_written_over() { written_.add_all(); }
  const tavix::graph::jsm::JsmStickSettings& trigger_settings() const { return trigger_settings_; }
  // The conditioning graph's evaluation state after the last refresh.
  const graph::EvalState& evaluation() const { return graph_.eval; }

  // The graph has a device step that runs in time, whose state a restart must clear. Worked
  // out whenever the graph's nodes are set (its settings follow from them alone).
  bool steps_in_time() const { return steps_in_time_; }
  // A refresh at `now_ns` (not before the last one's) not taken, before the instant
  // next_trigger_change_ns tells: the clocks move as it would move them, the stages stay as it
  // would leave them, so that a re-run after the rest finds what a re-run at every poll left.
  void rest_until(std::uint64_t now_ns) { move_refresh_clock(now_ns); }
  // The instant (on the refreshes' clock) from which a refresh on the same trigger pulls may
  // leave the trigger stages otherwise than the last one did: a wait for the skip delay ends
  // then. UINT64_MAX when no such refresh would, 0 when the next one may (a tap's one step, a
  // pull history still filling). Before it, a refresh on the same pulls changes no stage.
  std::uint64_t next_trigger_change_ns() const;
  // The same for the whole processor: 0 while its graph steps in time (a refresh on the same
  // samples may change what it publishes), else next_trigger_change_ns.
  std::uint64_t next_change_ns() const { return steps_in_time_ ? 0 : next_trigger_change_ns(); }

 private:
  std::array<float, 2> stick_of_entry(bool left);
  void take_settings(const Profile& profile);

  bool steps_in_time_ = false;
  bool shortcuts_ = true;

  tavix::graph::jsm::JsmStickSettings trigger_settings_;
  // The skip delay as the profile gives it in milliseconds, in whole nanoseconds: the stages
  // step on the refreshes' instants in nanoseconds, so that the delay ends on the instant it
  // names (the seconds of `trigger_settings_` fall a hair beside it).
  std::uint64_t trigger_skip_ns_ = 0;
  EngineGraph graph_;
  // Its clock holds the instant in nanoseconds of the last step taken.
  tavix::graph::jsm::JsmAnalogState trigger_state_;
  std::uint64_t refreshed_ns_ = 0;  // the last refresh's instant, or the last rest's
  // How far the stages' clock lags the refreshes' (the pauses' time beyond a 50 ms step).
  std::uint64_t trigger_lag_ns_ = 0;
  static constexpr std::uint64_t kLongestStepNs = 50'000'000;
  // The refreshes' clock moved to `now_ns`, the lag taking what a pause beyond a step lost.
  void move_refresh_clock(std::uint64_t now_ns);
  // The last step of the trigger machine: its pulls, its stage buttons and the instant from
  // which a step on those pulls may change the stages (next_trigger_change_ns; 0 when the
  // machine restarted or took other settings since). A refresh on the same pulls before that
  // instant takes the stages as they are: the step would leave them so, and the machine's clock
  // is set by the next step taken.
  struct TriggerStep {
    std::array<float, 2> pulls{};
    tavix::graph::jsm::JsmTriggerButtons stages;
    std::uint64_t change_ns = 0;
  };
  TriggerStep trigger_step_;
  // The stage buttons at `now_ns` on the pulls; with `spare`, as the last step left them when
  // that step tells they stay.
  tavix::graph::jsm::JsmTriggerButtons trigger_stages_at(std::uint64_t now_ns, float left,
                                                         float right, bool spare);
  graph::InputSamples processed_;
  // The entries of `processed_` by the output bus's pin id, then the ten written after the
  // graph and those the engine derives (by their own ids).
  PinSlots published_;
  // The published bank's id on the output bus, found again whenever the bus's tables change
  // (generation 0: not looked up).
  std::uint64_t processed_bank_generation_ = 0;
  std::optional<tavix::core::BankId> processed_bank_;
  std::uint64_t published_generation_ = 0;  // of the output bus whose ids `published_` holds
  PinSlots added_;
  std::array<float, 4> trigger_ranges_{};  // left min, left max, right min, right max
  // Entries of `processed_` gathered for its size and `layout_`, to be gathered again whenever
  // either changed (entries are only added in between). A copied or moved processor gathers its
  // own.
  template <class Entries>
  struct Gathered {
    Entries entries{};
    std::size_t size = 0;
    std::uint64_t layout = 0;
    bool valid = false;
    // All three compared at once, without branches for a cold predictor to guess.
    bool holds(const graph::InputSamples& map, std::uint64_t map_layout) const {
      return valid & (size == map.size()) & (layout == map_layout);
    }
    void gathered(const graph::InputSamples& map, std::uint64_t map_layout) {
      size = map.size();
      layout = map_layout;
      valid = true;
    }
  };
  // Every entry.
  FreshOnCopy<Gathered<std::vector<graph::InputSamples::value_type*>>> processed_entries_;
  // The entries of the ten pins written after the graph, by their slots in `added_`.
  FreshOnCopy<Gathered<std::array<tavix::core::Signal*, 10>>> added_entries_;
  // Inline: every refresh asks, and mostly finds them gathered.
  const std::array<tavix::core::Signal*, 10>& added_entries() {
    return added_entries_.holds(processed_, layout_) ? added_entries_.entries
                                                     : gather_added_entries();
  }
  const std::array<tavix::core::Signal*, 10>& gather_added_entries();
  // The last refresh's published pins and their entries, and the entries of `processed_` not
  // among them: a refresh that publishes the same pins on the same tables writes the entries
  // straight, without clearing every entry first. A copied or moved processor finds its own.
  struct Publication {
    std::vector<tavix::core::PinId> ids;
    std::vector<tavix::core::Signal*> entries;  // one per id
    // The entries neither published nor derived, which a refresh empties.
    std::vector<tavix::core::Signal*> others;
    std::vector<std::int32_t> index;  // by pin id: its place in ids, or -1
    std::uint64_t generation = 0;
    std::uint64_t layout = 0;
    std::size_t size = 0;
    // The output bus's stamp when the entries were last written from it: while it holds, only
    // the slots a tick on changed samples rewrote can differ from the entries.
    std::uint64_t stamp = 0;
    // An entry was written since by the engine (put_derived), not from the bus.
    bool written_over = false;
    bool valid = false;
    // Per derived slot: whether its entry is a published one (0: not looked up yet, 1, 2).
    std::vector<std::uint8_t> derived;
    // Whether `others` holds stage or axis entries of added_entries(), and per id whether its
    // entry is one.
    bool others_added = false;
    std::vector<std::uint8_t> added;
  };
  FreshOnCopy<Publication> publication_;
  // Writes the published bank into `processed_`; false when the pins or tables differ from the
  // last refresh's (nothing is written then).
  bool publish_as_before(const tavix::core::BusMap& bus, const tavix::core::SignalBank& pins);
  // The same when the last tick rewrote only some slots of the bank since the last refresh
  // wrote every entry from it: only those are copied. False when that does not hold.
  bool publish_rewritten(const tavix::core::BusMap& bus, tavix::core::BankId bank,
                         const tavix::core::SignalBank& pins);
  // The entries hold what the last publication wrote from this bus, which has not been written
  // since (as far as its stamp tells), and none was written over.
  bool publication_holds(const tavix::core::BusMap& bus) const {
    const Publication& p = publication_;
    return p.valid && !p.written_over && p.stamp == bus.stamp() &&
           p.generation == bus.generation() && p.layout == layout_ && p.size == processed_.size();
  }
  // Empties the entries neither published nor derived (Publication::others).
  void empty_others();
  void remember_publication(const tavix::core::BusMap& bus, const tavix::core::SignalBank& pins);
  // The samples of the source node's own pins, refilled from the engine's raw map: the raw map
  // also holds the derived pins at rest, which the graph would otherwise condition for nothing.
  // Paired entry by entry, again whenever the raw map object, its layout or its size changes;
  // the sticks' single axes are taken as the pairs are made and left unpaired.
  struct SourceSamples {
    graph::InputSamples map;
    MapLayout layout;
    std::vector<std::pair<const tavix::core::Signal*, tavix::core::Signal*>> pairs;
    // The pair of each writer's number, as found the first time it was met: its place among the
    // pairs plus one (0: not looked up yet, -1: none). Forgotten whenever the pairs are made
    // again, as the numbers keep their entries while the raw map's layout and size hold.
    std::array<std::int16_t, 256> by_slot{};
    // What each pair's target holds, side by side: the raw entries are compared with these
    // rather than with the map's own entries, which lie apart.
    std::vector<tavix::core::Signal> values;
    // The entries of `map` that the last refill changed (everything, when it paired them anew).
    graph::ChangeSet<const tavix::core::Signal*> changed;
    const graph::InputSamples* from = nullptr;
    std::uint64_t from_layout = 0;
    std::size_t from_size = 0;
    SourceSamples() = default;
    SourceSamples(const SourceSamples& other) : map(other.map) {}
    SourceSamples& operator=(const SourceSamples& other) {
      map = other.map;
      layout.renew();
      pairs.clear();
      by_slot = {};
      values.clear();
      changed.add_all();
      from = nullptr;
      return *this;
    }
  };
  SourceSamples source_samples_;
  // The source samples for a raw map with a layout number (not 0); `changed` set when they
  // differ from the last call's.
  const graph::InputSamples& source_samples(const graph::InputSamples& inputs, std::uint64_t layout,
                                            RawWrites writes, bool& changed);
  // Pairs the raw map's entries with the samples anew, taking every value.
  void pair_source_samples(const graph::InputSamples& inputs, std::uint64_t layout);
  // The pairs of the written entries as bits into `pairs`; false when a number has no entry.
  bool written_pairs(const graph::InputSamples& inputs, RawWrites writes, std::uint64_t& pairs);
  // Takes the raw entry of pair `i` into the samples when it differs from the last one taken.
  void refill_sample(std::size_t i, bool& changed);
  MapLayout conditioning_stamp_;
  MapLayout derived_stamp_;
  // The graph's last tick ran on the source samples as they are now (unless they changed since).
  bool ticked_on_samples_ = false;
  // The raw trigger samples' entries (nullptr: missing) in the input map of the given layout.
  const graph::InputSamples* trigger_inputs_ = nullptr;
  std::uint64_t trigger_inputs_layout_ = 0;
  std::array<const tavix::core::Signal*, 2> trigger_samples_{};
  bool left_held_after_reset_ = false;
  bool right_held_after_reset_ = false;
  std::uint64_t layout_ = 0;
  // What the last refresh put into the ten entries written after the graph, and from what: the
  // trigger stages and both stick vectors as their entries held them. While `valid`, nothing but
  // those puts wrote the stage and axis entries, so a refresh on the same stages and vectors
  // would find them holding what it puts. A copied or moved processor starts without.
  struct AddedPut {
    tavix::graph::jsm::JsmTriggerButtons stages;
    std::array<tavix::core::Signal, 2> sticks{};
    bool valid = false;
  };
  FreshOnCopy<AddedPut> added_put_;
  // Whether an entry may be one of the stage or axis entries of added_entries() (the stick
  // vectors aside); true when those are not known.
  bool is_added_entry(const tavix::core::Signal* entry) const;
  // What written() tells. A copied or moved processor starts from everything.
  graph::ChangeSet<PinMirror::Written> written_;
  void note_written(std::size_t number, const tavix::core::Signal* entry) {
    written_.add({static_cast<std::uint16_t>(number), entry});
  }
  // What stick() reads of each stick (left, right), as the last refresh left the entries: valid
  // until anything else may write them.
  std::array<std::array<float, 2>, 2> sticks_{};
  bool sticks_known_ = false;

  // The refresh's rare parts, out of line so that the code a usual refresh runs stays together.
  [[gnu::cold]] [[gnu::noinline]] bool find_slot_pair(const graph::InputSamples& inputs,
                                                      RawWrites writes, std::size_t slot,
                                                      std::int16_t& known);
  [[gnu::cold]] [[gnu::noinline]] void follow_bus_tables(const tavix::core::BusMap& bus);
  [[gnu::cold]] [[gnu::noinline]] void publish_in_full(const tavix::core::BusMap& bus,
                                                       const tavix::core::SignalBank* pins);
  [[gnu::cold]] [[gnu::noinline]] void find_trigger_samples(const graph::InputSamples& inputs,
                                                            std::uint64_t layout);
  [[gnu::cold]] [[gnu::noinline]] void put_stages(
      const std::array<tavix::core::Signal*, 10>& added,
      const tavix::graph::jsm::JsmTriggerButtons& stages);
  // One of the ten entries written after the graph, written only when its value changes, so that
  // the copy of the map takes only those (numbered by their slots).
  void put_added(const std::array<tavix::core::Signal*, 10>& added, std::size_t slot,
                 tavix::core::Signal value) {
    tavix::core::Signal& entry = *added[slot];
    if (same_signal_bits(entry, value)) return;
    entry = value;
    note_written(slot, &entry);
  }
};

}  // namespace pivora::engine
