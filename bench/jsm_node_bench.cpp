// The "module.jsm" node: compiling tabs and ticking the node.
//  - A realistic 300-line tab (settings, comments, every binding form, chord settings).
//  - The worst 512 KB tab sets: reference chains against the include budget, a tab of nothing
//    but references to a tiny tab, and 512 KB of dense binding lines.
//  - One node tick on a realistic tab with gyro aim, flick stick and a held chord setting, from
//    input bank to published outputs; a tick that allocates after warm-up fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "bench/steady_ticks.h"
#include "tavix/graph/modules/jsm/eval.h"
#include "tavix/graph/modules/jsm/parse.h"

namespace {

using namespace tavix::graph;
using tavix::core::Json;
using tavix::core::Signal;

constexpr std::size_t kProfileLimit = 512 * 1024;

// 300 lines as people write them: a commented header, aim settings, stick and trigger modes,
// plain, tap-hold, double, chord, simultaneous and star bindings, modeshifts and MIDI.
std::string realistic_tab() {
  static const std::vector<std::string> head{
      "# Shooter profile: gyro aim with flick stick",
      "RESET_MAPPINGS",
      "",
      "GYRO_SENS = 2.5",
      "IN_GAME_SENS = 1.2",
      "REAL_WORLD_CALIBRATION = 5.3",
      "COUNTER_OS_MOUSE_SPEED",
      "RIGHT_STICK_MODE = FLICK",
      "FLICK_TIME = 0.1",
      "FLICK_SNAP_MODE = FOUR",
      "LEFT_STICK_MODE = NO_MOUSE",
      "STICK_DEADZONE_INNER = 0.1",
      "STICK_DEADZONE_OUTER = 0.1",
      "GYRO_SMOOTH_THRESHOLD = 5",
      "GYRO_SMOOTH_TIME = 0.125",
      "GYRO_CUTOFF_SPEED = 1",
      "ZL_MODE = NO_SKIP",
      "ZR_MODE = MAY_SKIP",
      "TRIGGER_THRESHOLD = 0.5",
      "HOLD_PRESS_TIME = 0.2",
      "LIGHT_BAR = x00FF80",
  };
  static const std::vector<std::string> body{
      "S = SPACE",
      "E = R LCONTROL       # tap reloads, hold crouches",
      "W = F",
      "N = E G_",
      "L = Q",
      "R = LMOUSE",
      "ZL = RMOUSE",
      "ZR = LMOUSE",
      "ZLF = V",
      "UP = 1",
      "DOWN = 2",
      "LEFT = 3",
      "RIGHT = 4",
      "L3 = LSHIFT",
      "R3 = GYRO_OFF",
      "+ = ESC",
      "- = TAB M_",
      "HOME = \"SET_MOTION_STICK_NEUTRAL\"",
      "CAPTURE = F12",
      "LUP = W",
      "LDOWN = S",
      "LLEFT = A",
      "LRIGHT = D",
      "N,N = H",
      "E,E = T",
      "L,S = Z",
      "L,E = X",
      "L,W = C",
      "L+R = B",
      "ZL*ZR = MMOUSE",
      "ZL,GYRO_SENS = 1.5",
      "ZL,RIGHT_STICK_MODE = AIM",
      "L,GYRO_SENS = 3",
      "UP,DOWN = SCROLLUP",
      "S = SPACE ^CAPS_LOCK'",
      "R = LMOUSE+",
      "W = !F5/",
      "N = FLICK_R90",
      "MIDI_CC1 = X_LT",
      "E = MIDI_C4",
      "",
      "# weapon wheel",
      "RIGHT,LEFT = 5 6_",
  };
  std::string text;
  for (const std::string& l : head) text += l + "\n";
  for (std::size_t i = 0; head.size() + i < 300; ++i) text += body[i % body.size()] + "\n";
  return text;
}

void BM_JsmCompileRealistic300Lines(benchmark::State& state) {
  const std::string text = realistic_tab();
  const std::vector<jsm::JsmTab> tabs{{"Main", text}};
  for (auto _ : state) {
    jsm::JsmProgram p = jsm::compile_jsm_tab(text, tabs, {});
    benchmark::DoNotOptimize(p.bindings.data());
  }
  state.counters["lines"] = static_cast<double>(jsm::compile_jsm_tab(text, tabs, {}).lines.size());
}
BENCHMARK(BM_JsmCompileRealistic300Lines)->Unit(benchmark::kMicrosecond);

// A tab set of at most 512 KB in all, compiled as the node compiles its active tab.
void compile_set(benchmark::State& state, const std::vector<jsm::JsmTab>& tabs) {
  std::size_t total = 0;
  for (const jsm::JsmTab& t : tabs) total += t.name.size() + t.text.size();
  if (total > kProfileLimit) {
    state.SkipWithError("the tab set is larger than a profile can be");
    return;
  }
  for (auto _ : state) {
    jsm::JsmProgram p = jsm::compile_jsm_tab(tabs[0].text, tabs, {});
    benchmark::DoNotOptimize(p.lines.data());
  }
  state.counters["bytes"] = static_cast<double>(total);
}

// Half the budget in binding lines, referenced by every line of the other half: each reference
// compiles that tab again until the include budget stops it.
void BM_JsmCompileWorstReferenceChain(benchmark::State& state) {
  std::string big;
  while (big.size() < kProfileLimit / 2 - 64) big += "S = A B C' D_ E+\n";
  std::string active;
  while (active.size() < kProfileLimit / 2 - 64) active += "b.txt\n";
  compile_set(state, {{"Main", active}, {"B", big}});
}
BENCHMARK(BM_JsmCompileWorstReferenceChain)->Unit(benchmark::kMillisecond);

// Every line a reference to a small tab: the budget is never reached, every reference compiles.
void BM_JsmCompileWorstManyReferences(benchmark::State& state) {
  std::string active;
  while (active.size() < kProfileLimit - 256) active += "b.txt\n";
  compile_set(state, {{"Main", active}, {"B", "S = A B C' D_ E+\nL,GYRO_SENS = 2\nN,N = X"}});
}
BENCHMARK(BM_JsmCompileWorstManyReferences)->Unit(benchmark::kMillisecond);

// 512 KB of binding lines, each replacing the one before.
void BM_JsmCompileWorstDenseBindings(benchmark::State& state) {
  std::string active;
  while (active.size() < kProfileLimit - 64) active += "L+R = A B C' D_ E+ \"GYRO_SENS = 2\"\n";
  compile_set(state, {{"Main", active}});
}
BENCHMARK(BM_JsmCompileWorstDenseBindings)->Unit(benchmark::kMillisecond);

// One node tick. The pad turns the gyro and rolls the right stick for flicks; ZL is held the
// whole time (its chord setting stays applied), S and E are tapped now and then.
constexpr const char* kMidiPins[] = {"midi:note:1:60", "midi:note:1:62", "midi:note:1:64",
                                     "midi:cc:1:1",    "midi:cc:1:7",    "midi:cc:2:10",
                                     "midi:pb:1",      "midi:note:2:36"};

void jsm_node_tick(benchmark::State& state, bool midi) {
  Node node = Node::create(7, "module.jsm", 1);
  Json tabs = Json::array();
  tabs.push_back(Json{{"name", "Main"}, {"text", realistic_tab()}});
  node.params["jsm_tabs"] = tabs;
  node.params["_automap_device_id"] = "pad";
  node.params["_jsm_dest_dev"] = "pad";
  PreparedParams prepared;
  prepare_jsm_node(node, prepared);
  tavix::core::BusMap device;
  tavix::core::BusMap bus;
  NodeStateTable table;
  std::vector<Signal> out;
  constexpr float dt = 1.0f / 1000.0f;
  std::uint64_t n = 0;
  device.set("pad", "left_trigger", Signal::make_float(1.0f));
  device.set("pad", "btn_lt_dig", Signal::make_bool(true));
  // The samples are written by ids, as the tick's preprocessing writes them, so that the figure
  // is the node's and not the bus's name lookups.
  tavix::core::SignalBank& pad = device.bank_at(device.bank_index("pad"));
  auto pin = [&](std::string_view name) { return device.pin_index(name); };
  const tavix::core::PinId gyro[3] = {pin("gyro_x"), pin("gyro_y"), pin("gyro_z")};
  const tavix::core::PinId accel[3] = {pin("accel_x"), pin("accel_y"), pin("accel_z")};
  const tavix::core::PinId sticks[2] = {pin("right_stick"), pin("left_stick")};
  const tavix::core::PinId buttons[2] = {pin("btn_south"), pin("btn_east")};
  tavix::core::PinId midi_pins[std::size(kMidiPins)];
  for (std::size_t m = 0; m < std::size(kMidiPins); ++m) midi_pins[m] = pin(kMidiPins[m]);
  auto tick = [&] {
    const float t = static_cast<float>(++n) * dt;
    pad.set(gyro[0], Signal::make_float(0.01f * std::sin(2.0f * t)));
    pad.set(gyro[1], Signal::make_float(0.02f * std::cos(3.0f * t)));
    pad.set(gyro[2], Signal::make_float(0.005f));
    pad.set(accel[0], Signal::make_float(0.1f * std::sin(t)));
    pad.set(accel[1], Signal::make_float(-1.0f));
    pad.set(accel[2], Signal::make_float(0.05f));
    pad.set(sticks[0], Signal::make_vec2(0.9f * std::cos(t), 0.9f * std::sin(t)));
    pad.set(sticks[1], Signal::make_vec2(0.0f, 0.6f));
    pad.set(buttons[0], Signal::make_bool((n / 200) % 2 == 0));
    pad.set(buttons[1], Signal::make_bool((n / 350) % 3 == 0));
    if (midi) {
      for (std::size_t m = 0; m < std::size(midi_pins); ++m) {
        pad.set(midi_pins[m], m % 3 == 0 ? Signal::make_bool((n / (100 + 10 * m)) % 2 == 0)
                                         : Signal::make_float(0.5f + 0.5f * std::sin(t + m)));
      }
    }
    bus.clear();
    eval_jsm_node(out, prepared, 7, device, bus, table, dt);
  };
  // Settling runs every press, flick and window once.
  pivora::bench::measure_steady_ticks(
      state,
      [&] {
        tick();
        benchmark::DoNotOptimize(out.data());
      },
      5000, !midi);
}

void BM_JsmNodeTick(benchmark::State& state) {
  jsm_node_tick(state, false);
}
BENCHMARK(BM_JsmNodeTick);

// The same with MIDI pins on the pad's bank, passed through to the node's bank.
void BM_JsmNodeTickMidi(benchmark::State& state) {
  jsm_node_tick(state, true);
}
BENCHMARK(BM_JsmNodeTickMidi);

}  // namespace

BENCHMARK_MAIN();
