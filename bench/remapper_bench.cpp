// One tick of a remapper node of fifty entries (twenty single buttons, ten chords, ten analog
// entries, ten hold-back gestures: long, short and double presses, in-order chords and
// sequences) over a full controller, whose buttons and sticks move through a repeating pattern.
// Reports ns per tick and the heap allocations per tick in steady state; a tick that allocates
// fails the benchmark. The MIDI variant adds MIDI pins to the controller's bank, which the node
// passes through to its own bank (and two entries read); its frame holds them by name, so its
// allocations are reported, not failed.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/remapper/remapper.h"
#include "tavix/graph/testing/node_list.h"

namespace {

using namespace tavix::graph;
using tavix::core::BusMap;
using tavix::core::PinKind;
using tavix::core::Signal;

// The order matters: mappings() pairs each button with its neighbour to form chords, and the tick
// derives each button's period and phase from its index.
constexpr std::array<const char*, 10> kButtons = {"btn_south", "btn_east", "btn_west", "btn_north",
                                                  "btn_lb",    "btn_rb",   "btn_ls",   "btn_rs",
                                                  "btn_start", "btn_back"};
constexpr std::array<const char*, 10> kKeys = {
    "key_shift",   "key_ctrl",  "key_alt",    "key_win", "mouse_left",
    "mouse_right", "scroll_up", "key_escape", "dpad_up", "dpad_left"};

// Adds quotes without escaping anything, so it suits only names that hold no quote or backslash.
std::string q(const std::string& s) {
  return "\"" + s + "\"";
}

// Collects the entries as separate JSON texts, then joins them into one array. The result ends in
// "]", which remapper_tick relies on when it appends the MIDI entries.
std::string mappings() {
  std::vector<std::string> e;
  for (int i = 0; i < 20; ++i) {
    // Both indices wrap at 10, so entries i and i + 10 are identical: 3 and 13 both map btn_north
    // to mouse_left. Each button thus drives two equal single entries.
    e.push_back("{\"in\": [" + q(kButtons[i % 10]) + "], \"out\": [" + q(kKeys[(i + 1) % 10]) +
                "]}");
  }
  for (int i = 0; i < 10; ++i) {
    // Each chord joins neighbouring buttons and wraps at the end: i = 9 pairs btn_back with
    // btn_south and sends key_alt (12 % 10 = 2).
    e.push_back("{\"in\": [" + q(kButtons[i]) + ", " + q(kButtons[(i + 1) % 10]) + "], \"out\": [" +
                q(kKeys[(i + 3) % 10]) + "]}");
  }
  const char* analog[] = {
      R"({"in": ["left_trigger"], "out": ["right_trigger"], "mode": "analog"})",
      R"({"in": ["right_stick"], "out": ["left_stick"], "mode": "analog"})",
      R"({"in": ["left_stick_up"], "out": ["right_stick_down"], "mode": "analog",
                              "curve": [[0, 0], [1, 0.5]]})",
      R"({"in": ["right_trigger"], "out": ["macro:boost"], "mode": "analog"})",
      R"({"in": ["left_stick_left"], "out": ["midi:pb:1"], "mode": "analog"})",
      R"({"in": ["right_trigger"], "out": ["mouse_left"], "mode": "analog",
                              "threshold": 0.5})",
      R"({"in": ["left_trigger"], "out": ["btn_rt_dig"], "mode": "analog"})",
      R"({"in": ["touch1_pressure"], "out": ["key_alt"], "mode": "analog"})",
      R"({"in": ["right_stick_right"], "out": ["left_stick_right"],
                              "mode": "analog"})",
      R"({"in": ["left_trigger"], "out": ["midi:cc:1:7"], "mode": "analog"})"};
  for (const char* a : analog) e.push_back(a);
  // The gestures listen to inputs that the entries above also use, so one press has to be weighed
  // by several entries at once.
  const char* gestures[] = {
      R"({"in": ["btn_south"], "out": ["key_escape"], "mode": "long", "window_ms": 150})",
      R"({"in": ["btn_east"], "out": ["key_win"], "mode": "short", "window_ms": 150})",
      R"({"in": ["btn_west"], "out": ["scroll_up"], "mode": "double", "window_ms": 150})",
      R"({"in": ["btn_lb", "btn_south"], "out": ["key_ctrl"], "in_order": true})",
      R"({"in": ["btn_rb", "btn_east"], "out": ["key_alt"], "in_order": true, "mode": "short",
          "turbo": true})",
      R"({"in": ["btn_north", "btn_west"], "out": ["mouse_right"], "mode": "sequence",
          "in_order": true, "window_ms": 300})",
      R"({"in": ["left_stick_up"], "out": ["key_shift"], "mode": "short"})",
      R"({"in": ["btn_ls"], "out": ["key_escape"], "mode": "long"})",
      R"({"in": ["btn_start", "btn_back"], "out": ["mouse_left"], "mode": "double",
          "in_order": true})",
      R"({"in": ["btn_rs", "btn_rs", "btn_ls"], "out": ["key_win"], "mode": "sequence"})"};
  for (const char* g : gestures) e.push_back(g);
  std::string out = "[";
  for (std::size_t i = 0; i < e.size(); ++i) out += (i > 0 ? "," : "") + e[i];
  return out + "]";
}

constexpr std::array<const char*, 8> kMidiPins = {
    "midi:note:1:60", "midi:note:1:62", "midi:note:1:64", "midi:cc:1:1",
    "midi:cc:1:7",    "midi:cc:2:10",   "midi:pb:1",      "midi:note:2:36"};

// Shared body of both benchmarks. The midi flag adds the two entries, feeds the MIDI pins on each
// tick and lifts the failure on allocation; everything else is the same, so the two timings can be
// compared.
void remapper_tick(benchmark::State& state, bool midi) {
  Node node = Node::create(9, "module.remapper", 1);
  std::string entries = mappings();
  if (midi) {
    // Drops the closing bracket so that the array can be extended; the appended text starts with a
    // comma and closes the array again.
    entries.pop_back();
    entries += R"(,{"in": ["midi:note:1:60"], "out": ["key_f1"]},)"
               R"({"in": ["midi:cc:1:1"], "out": ["left_trigger"], "mode": "analog"}])";
  }
  node.params = tavix::graph::testing::params(
      ("{\"_automap_device_id\": \"pad\", \"mappings\": " + entries + "}").c_str());
  PreparedParams prepared;
  // Preparation runs once, outside the tick, so the cost of turning the parameters into their
  // prepared form is not measured.
  prepare_remapper(node, prepared);
  BusMap working;
  BusMap node_bus;
  NodeStateTable table;
  std::vector<Signal> result;
  std::vector<Signal> display;
  AliasMap alias;
  // Gives the bank every catalogue pin at a resting value of its own kind, including pins the tick
  // never writes. There is no default case, so a pin of an unlisted kind would be left out.
  for (const tavix::core::DevicePin& pin : tavix::core::device_pins()) {
    switch (pin.kind) {
      case PinKind::Number:
        working.set("pad", pin.name, Signal::make_float(0.0f));
        break;
      case PinKind::Bool:
        working.set("pad", pin.name, Signal::make_bool(false));
        break;
      case PinKind::Vec2:
        working.set("pad", pin.name, Signal::make_vec2(0.0f, 0.0f));
        break;
      case PinKind::Int:
        working.set("pad", pin.name, Signal::make_int(0));
        break;
      case PinKind::Orientation:
        working.set("pad", pin.name, Signal::make_quat(0.0f, 0.0f, 0.0f, 1.0f));
        break;
    }
  }
  const float dt = 1.0f / 1000.0f;
  // A 1024-tick pattern: each button is held for a stretch of its own length and phase, the
  // sticks and triggers turn slowly, so gestures start, wait, fire and fail over the cycle.
  std::uint64_t n = 0;
  const auto tick = [&] {
    // The pattern restarts after 1024 ticks. Button periods that do not divide 1024, such as 96,
    // jump in phase at that point, but the whole cycle still repeats exactly.
    const std::uint64_t t = n++ % 1024;
    for (std::size_t b = 0; b < kButtons.size(); ++b) {
      // Button 2 has period 128 and is down while (t + 34) % 128 < 42: it starts the cycle held,
      // is released at t = 8 and pressed again at t = 94.
      const std::uint64_t period = 64 + 32 * b;
      working.set("pad", kButtons[b], Signal::make_bool((t + 17 * b) % period < period / 3));
    }
    // One full turn per 1024 ticks. The triggers use whole multiples of this angle, 3 and 2, so
    // their curves join smoothly where t wraps.
    const float a = static_cast<float>(t) * (6.2831853f / 1024.0f);
    working.set("pad", "left_stick_x", Signal::make_float(0.8f * std::cos(a)));
    working.set("pad", "left_stick_y", Signal::make_float(0.8f * std::sin(a)));
    working.set("pad", "right_stick", Signal::make_vec2(0.5f * std::sin(a), 0.5f * std::cos(a)));
    working.set("pad", "left_trigger", Signal::make_float(0.5f + 0.5f * std::sin(3.0f * a)));
    working.set("pad", "right_trigger", Signal::make_float(0.5f + 0.5f * std::cos(2.0f * a)));
    if (midi) {
      for (std::size_t m = 0; m < kMidiPins.size(); ++m) {
        // Note pins carry a bool and the other MIDI pins a float from 0 to 1. A note is on for 96
        // of every 256 ticks, shifted by 40 ticks per pin.
        const bool note = std::string_view(kMidiPins[m]).starts_with("midi:note:");
        working.set("pad", kMidiPins[m],
                    note ? Signal::make_bool((t + 40 * m) % 256 < 96)
                         : Signal::make_float(0.5f + 0.5f * std::sin(a + static_cast<float>(m))));
      }
    }
    // Only the node's output bus is emptied between ticks. The state table must survive, since
    // gestures span many ticks, and result and display are handed back in with the storage they
    // already have.
    node_bus.clear();
    ModuleCall call{working, node_bus, table, dt, {}, {}, alias, result, display};
    // The 9 repeats the id the node was created with.
    eval_remapper(prepared, 9, call);
  };
  // Two whole cycles of warm-up, run before the counter exists, let banks, state and buffers reach
  // their working size. As 2048 is a multiple of 1024, the measured loop starts at t = 0.
  for (int i = 0; i < 2048; ++i) tick();
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) {
    tick();
    benchmark::DoNotOptimize(node_bus.bank_count());
  }
  // The count is read before the result is stored in state.counters, whose map may itself allocate
  // on insertion.
  const double per_tick =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = per_tick;
  // The exact comparison with zero is intended: a single allocation anywhere in the run makes the
  // quotient non-zero.
  if (per_tick != 0.0 && !midi) state.SkipWithError("the tick allocated in steady state");
}

void BM_RemapperTick(benchmark::State& state) {
  remapper_tick(state, false);
}
BENCHMARK(BM_RemapperTick);

void BM_RemapperTickMidi(benchmark::State& state) {
  remapper_tick(state, true);
}
BENCHMARK(BM_RemapperTickMidi);

}  // namespace

BENCHMARK_MAIN();
