// The engine's evaluation graphs: a node list built in code, made runnable once, and ticked with
// the engine's pin maps as the source bus. Shared by the chord graph, the processed-input graph
// and the other engine graphs.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/record_names.h"
#include "records/pad_state.h"
#include "tavix/core/node_params.h"
#include "tavix/graph/change_set.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/incremental_tick.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/preprocess.h"

namespace pivora::engine {

namespace graph = tavix::graph;

// The bank of the selected controller's pins in every engine pin map.
inline constexpr std::string_view kSelectedBank = "sdl:selected";

// A graph with its own evaluation state and node states.
struct EngineGraph {
  graph::Graph graph;
  graph::NodeStateTable states;
  graph::EvalState eval;
};

// The node list made runnable, with empty buses and node states.
EngineGraph build_engine_graph(std::vector<graph::Node> nodes);
// A built graph taken again as it is: its node states and buses emptied, as building it leaves
// them.
void restart_engine_graph(EngineGraph& graph);

// Node 0 of an engine graph: a "device.source" of the selected controller whose outputs are
// `pins` in order, with no deadzone of its own (the inputs are conditioned already).
graph::Node source_node(std::span<const std::string_view> pins);

// A "device.sink" of the given id publishing `pins` on the bank `device`, pin i fed by the
// wires of wiring[i].
graph::Node sink_node(std::uint64_t id, std::string_view device,
                      std::span<const std::string_view> pins,
                      std::vector<std::vector<graph::WireSource>> wiring);

// A setting as a node parameter: the number widened to 64 bits, or null when not finite.
tavix::core::Json json_number(float value);

// Writes a pin of the selected controller in place, inserting it when missing.
void put_selected_pin(graph::InputSamples& map, std::string_view pin, tavix::core::Signal value);

// The entries of one engine pin map remembered by a small number (a bus pin id, a fixed index),
// so that a steady writer hashes no names. A number must always stand for the same name (the
// debug build checks it): clear() when it may stand for another one, as a bus pin id does after
// the bus's tables changed. All are forgotten when another map object (a moved one) is given.
// The map's entries must not be erased while remembered: clear() whenever the map is cleared or
// replaced.
class PinSlots {
 public:
  // The entry of `pin` (bank "sdl:selected") in `map`, inserted holding the empty signal when
  // missing.
  // Inline: a steady writer takes the remembered entry without a call.
  tavix::core::Signal& at(graph::InputSamples& map, std::size_t id, std::string_view pin) {
    if (&map == map_ && id < slots_.size()) [[likely]] {
      if (graph::InputSamples::value_type* entry = slots_[id]) [[likely]] {
        assert(entry->first.pin == pin && entry->first.bank == kSelectedBank);
        return entry->second;
      }
    }
    return find_or_add(map, id, pin);
  }
  // The remembered entry of id in `map`, or nullptr (nothing is looked up or added).
  tavix::core::Signal* remembered(const graph::InputSamples& map, std::size_t id) const {
    if (&map != map_ || id >= slots_.size() || slots_[id] == nullptr) return nullptr;
    return &slots_[id]->second;
  }
  void clear() { slots_.clear(); }

 private:
  tavix::core::Signal& find_or_add(graph::InputSamples& map, std::size_t id, std::string_view pin);

  const graph::InputSamples* map_ = nullptr;
  std::vector<graph::InputSamples::value_type*> slots_;
};

// The entries of a fixed list of pins (bank "sdl:selected") in one engine pin map, found again
// whenever the map object, its layout number or its size changed: between changes of the layout
// entries are only added, so the entries found stay what a lookup by name would find.
template <std::size_t N>
class PinLookups {
 public:
  // The entry of each of the first N of `pins` in order, nullptr for a pin the map lacks; `pins`
  // must be the same list on every call.
  const std::array<const tavix::core::Signal*, N>& all(const graph::InputSamples& map,
                                                       std::uint64_t layout,
                                                       std::span<const std::string_view> pins) {
    if (&map != map_ || layout != layout_ || map.size() != size_) find_all(map, layout, pins);
    return found_;
  }
  // The same for a list given by a function, called only when the entries are found again.
  using PinList = std::span<const std::string_view> (*)();
  const std::array<const tavix::core::Signal*, N>& all(const graph::InputSamples& map,
                                                       std::uint64_t layout, PinList pins) {
    if (&map != map_ || layout != layout_ || map.size() != size_) find_all(map, layout, pins());
    return found_;
  }

 private:
  // Out of line, so that a steady reader saves no registers for the lookups it does not make.
  [[gnu::noinline]] void find_all(const graph::InputSamples& map, std::uint64_t layout,
                                  std::span<const std::string_view> pins) {
    found_ = {};
    for (std::size_t k = 0; k < N && k < pins.size(); ++k) {
      const auto it = map.find(tavix::core::PinKeyView{kSelectedBank, pins[k]});
      found_[k] = it == map.end() ? nullptr : &it->second;
    }
    map_ = &map;
    layout_ = layout;
    size_ = map.size();
  }

  const graph::InputSamples* map_ = nullptr;
  std::uint64_t layout_ = 0;
  std::size_t size_ = 0;
  std::array<const tavix::core::Signal*, N> found_{};
};

// A cache of what its owner found in its own maps (their entries, layouts and pins): a copy or a
// move of the owner holds other maps, so the cache comes out of either as a new one, as T() is,
// which finds everything again. Being a T, it reads and writes as one.
template <class T>
struct FreshOnCopy : T {
  FreshOnCopy() = default;
  FreshOnCopy(const FreshOnCopy&) : T() {}
  FreshOnCopy& operator=(const FreshOnCopy&) {
    static_cast<T&>(*this) = T();
    return *this;
  }
};

// The layout number of one engine pin map, which the graph tick keeps the map's resolution by:
// a number no map has had before, renewed whenever entries of the map may have been added,
// dropped or replaced, and on every copy or move of its owner (which then holds another map
// object or another map's entries).
class MapLayout {
 public:
  MapLayout() : value_(next()) {}
  MapLayout(const MapLayout&) : value_(next()) {}
  MapLayout& operator=(const MapLayout&) {
    value_ = next();
    return *this;
  }
  void renew() { value_ = next(); }
  // The number of a map whose entries are never dropped or replaced, only added: renewed when
  // its size differs from the last call's. Whatever drops or replaces entries must renew().
  std::uint64_t of_growing(const graph::InputSamples& map) {
    if (map.size() != size_) {
      renew();
      size_ = map.size();
    }
    return value_;
  }
  std::uint64_t value() const { return value_; }

 private:
  static std::uint64_t next();
  std::uint64_t value_;
  std::size_t size_ = 0;
};

// The entries of one engine pin map written since its reader last looked, as every writer of
// the map names them (see ChangeSet).
using MapWrites = graph::ChangeSet<const tavix::core::Signal*>;

// Keeps one engine pin map a copy of another through remembered pairs of entries, so that a
// steady copy hashes no names. The pairs are looked up again whenever either map object, the
// number of entries of either map or the source's `layout` number changes. The source must
// change `layout` whenever it may have dropped or replaced entries; the copy must never drop
// any.
class PinMirror {
 public:
  // Entries of `to` that the caller writes again after every copy, named by pin.
  using KeptPins = bool (*)(std::string_view pin);

  // Replaces the content of `to` by that of `from` in place: entries of `to` that `from` lacks
  // hold the empty signal, which every reader takes as absent; those of pins that `kept` names
  // are left as they are, unless the copy paired the entries anew, which empties them too. True
  // when it did.
  // Either copy notes the entries of `to` it wrote in `noted`.
  bool copy(graph::InputSamples& to, const graph::InputSamples& from, std::uint64_t layout,
            KeptPins kept, MapWrites& noted);
  // An entry of `from` that its writer wrote, under a number (below 256) that stands for the
  // same entry while the map's layout holds.
  struct Written {
    std::uint16_t number = 0;
    const tavix::core::Signal* entry = nullptr;
  };
  // The same when, since the last copy, `from` changed in the `written` entries alone and the
  // paired entries of `to` still hold what that copy wrote: only those are copied (all of them
  // when everything was written).
  bool copy_written(graph::InputSamples& to, const graph::InputSamples& from, std::uint64_t layout,
                    KeptPins kept, const graph::ChangeSet<Written>& written, MapWrites& noted);

 private:
  bool pairs_hold(const graph::InputSamples& to, const graph::InputSamples& from,
                  std::uint64_t layout, KeptPins kept) const;
  void pair_up(graph::InputSamples& to, const graph::InputSamples& from, KeptPins kept);

  std::vector<std::pair<const graph::InputSamples::value_type*, graph::InputSamples::value_type*>>
      pairs_;
  std::vector<graph::InputSamples::value_type*> others_;  // entries of `to` that `from` lacks
  const graph::InputSamples* from_ = nullptr;
  const graph::InputSamples* to_ = nullptr;
  std::size_t from_size_ = 0;
  std::size_t to_size_ = 0;
  std::uint64_t layout_ = 0;
  KeptPins kept_ = nullptr;
  // By a writer's number: the source entry last seen under it and its pair's target (nullptr:
  // unpaired). Forgotten whenever the entries are paired anew.
  std::vector<std::pair<const tavix::core::Signal*, tavix::core::Signal*>> by_number_;
};

// The same kind and payload bits (a NaN is the same as itself, -0 is not 0). Both halves are
// taken without a branch: the engine meets these comparisons after each sleep, when the branch
// predictors have forgotten them.
inline bool same_signal_bits(const tavix::core::Signal& a, const tavix::core::Signal& b) {
  static_assert(std::is_trivially_copyable_v<tavix::core::Signal> &&
                std::is_standard_layout_v<tavix::core::Signal>);
  // A signal's payload words come first, its kind after them. Loaded as two words, which the
  // compiler keeps inline where it would call memcmp.
  std::uint64_t x[2];
  std::uint64_t y[2];
  static_assert(sizeof(x) == 4 * sizeof(std::uint32_t));
  std::memcpy(x, &a, sizeof(x));
  std::memcpy(y, &b, sizeof(y));
  return (a.kind() == b.kind()) & (((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0);
}

// Zero of the signal's own kind (false, 0, (0, 0)); the empty signal stays empty.
tavix::core::Signal zero_of_kind(tavix::core::Signal s);

enum class HiddenStick : std::uint8_t { right = 0, left = 1, none = 2 };

// What a graph last ticked on: the values of the entries of its source map that it reads, the
// map's layout and the stick it hid. For a graph whose tick is a function of those inputs alone
// (no state that steps in time, each source pin published on its own), a tick on the same inputs
// would publish exactly what the last one left on the output bus, so it can be spared; the
// entries it does not read may change as they like. Values compare bit for bit (a NaN is the same
// input as itself, -0 is not 0). forget() whenever the graph, its node states or its output bus
// may have changed otherwise.
class TickInputs {
 public:
  TickInputs() = default;
  // A copy watches nothing yet: what it would have copied points into the other object.
  TickInputs(const TickInputs&) {}
  TickInputs& operator=(const TickInputs&) {
    forget();
    return *this;
  }
  // True when the entries of `pins` (bank "sdl:selected") in `map` hold exactly what the last
  // call that returned false saw; false otherwise, and then they are remembered. `pins` must be
  // the same list object on every call (another one is taken as a change). Allocates only when
  // the list has grown. `written` (nullptr: everything): the entries of `map` written since the
  // last call, so that only those among the watched ones are compared when map, layout, stick
  // and list are the last call's.
  // Inline: on most calls nothing was written since the last one.
  bool same_as_last(const graph::InputSamples& map, std::uint64_t layout, HiddenStick hidden,
                    std::span<const std::string_view> pins, const MapWrites* written = nullptr) {
    if (written != nullptr && written->none() && holds(map, layout, hidden, pins)) {
      changed_.clear();
      places_.clear();
      return true;
    }
    return compare(map, layout, hidden, pins, written);
  }
  void forget() { valid_ = false; }
  // After a call: the entries among `pins` whose values changed, in the order of `pins`, and
  // their places in `pins`; everything when the map is not the last call's with only values
  // changed.
  const MapWrites& changed() const { return changed_; }
  const graph::ChangeSet<std::uint16_t>& changed_places() const { return places_; }

 private:
  // Whether the entries found last time are all of this call's.
  bool holds(const graph::InputSamples& map, std::uint64_t layout, HiddenStick hidden,
             std::span<const std::string_view> pins) const {
    return valid_ && &map == map_ && layout != 0 && layout == layout_ && hidden == hidden_ &&
           pins.data() == pins_ && pins.size() == pin_count_;
  }
  bool compare(const graph::InputSamples& map, std::uint64_t layout, HiddenStick hidden,
               std::span<const std::string_view> pins, const MapWrites* written);
  // Out of line, so that a comparison of the entries written saves no registers for them: every
  // watched entry compared, and the entries of `pins` found and watched anew.
  [[gnu::noinline]] bool compare_all();
  [[gnu::noinline]] bool watch(const graph::InputSamples& map, std::uint64_t layout,
                               HiddenStick hidden, std::span<const std::string_view> pins);

  // An entry of the map, its place in `pins` and its value at the last call that returned false,
  // side by side so that a steady comparison walks one array.
  struct Watched {
    const tavix::core::Signal* entry;
    std::uint32_t place;
    tavix::core::Signal value;
  };
  std::vector<Watched> watched_;
  // The watched entries by their places (see make_place_table).
  std::vector<std::uint32_t> watched_table_;
  MapWrites changed_;
  graph::ChangeSet<std::uint16_t> places_;
  const graph::InputSamples* map_ = nullptr;
  const std::string_view* pins_ = nullptr;
  std::size_t pin_count_ = 0;
  std::uint64_t layout_ = 0;
  HiddenStick hidden_ = HiddenStick::none;
  bool watched_unique_ = false;  // no entry watched twice
  bool valid_ = false;
};

// One tick of the graph with `inputs` as its source bus, the seven pins of `hidden` reading zero
// of their kind; `inputs` is left exactly as it was.
void tick_graph_masking_stick(EngineGraph& graph, graph::InputSamples& inputs, HiddenStick hidden,
                              float dt);
// The same for a map with a layout number (0: none).
void tick_graph_masking_stick(EngineGraph& graph, graph::InputSamples& inputs, std::uint64_t layout,
                              HiddenStick hidden, float dt);
// The same for a caller that knows which entries of `inputs` changed since the graph's last tick,
// through the graph tick (or the masking wrapper, with a stick hidden).
void tick_graph_told_changes(EngineGraph& graph, graph::InputSamples& inputs, std::uint64_t layout,
                             graph::ChangedSamples changed, HiddenStick hidden, float dt);
// The same, straight to the incremental tick on nearly every event that moves what the chord
// graph reads, when no stick is hidden. A tick the incremental one cannot take it leaves as it
// found it or with its plan dropped, for the graph tick to find again. Inline: the call cost
// about as much as the test.
inline void tick_graph_masking_stick(EngineGraph& graph, graph::InputSamples& inputs,
                                     std::uint64_t layout, graph::ChangedSamples changed,
                                     HiddenStick hidden, float dt) {
  if (hidden == HiddenStick::none &&
      graph::incremental_tick(graph.graph, graph.states, inputs, layout, changed, dt, graph.eval)) {
    return;
  }
  tick_graph_told_changes(graph, inputs, layout, changed, hidden, dt);
}

}  // namespace pivora::engine
