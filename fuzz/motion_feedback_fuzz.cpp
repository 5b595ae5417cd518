// Sensor samples and device settings come from controllers and shared profiles. Two kinds of
// input:
// - a JSON object (the first byte is '{'): the parameters of a controller's device sink, run
//   through the feedback writers, the click-tone readers and a few ticks of the post passes
//   with routed feedback and a trigger that clicks;
// - anything else: the bytes as 32-bit floats (any bit pattern, so NaN and the infinities
//   too), fed as motion samples through the gyro auto-calibration, as the gyros of three
//   combiner inputs through the motion correlation, as touch frames through the trackpad and the
//   touchpad grid, and as levels through the rumble shaping.
// Nothing may crash or trip the sanitizers; the correlation's outputs must stay finite while
// its inputs are plausible rates.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/gamepad_motion.h"
#include "tavix/core/busmap.h"
#include "tavix/graph/alias_map.h"
#include "tavix/graph/combiner_motion.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/feedback.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/post_passes.h"
#include "tavix/graph/touchpad_grid.h"
#include "tavix/graph/trackpad.h"

namespace {

using tavix::core::BusMap;
using tavix::core::Signal;
namespace graph = tavix::graph;

// Reads the input as floats, wrapping around so that short inputs still fill every sample.
class Floats {
 public:
  Floats(const std::uint8_t* data, std::size_t size) : data_(data), count_(size / 4) {}
  bool empty() const { return count_ == 0; }
  float next() {
    float v = 0.0f;
    std::memcpy(&v, data_ + 4 * (i_++ % count_), 4);
    return v;
  }
  bool next_bool() { return std::signbit(next()); }
  std::size_t count() const { return count_; }

 private:
  const std::uint8_t* data_;
  std::size_t count_;
  std::size_t i_ = 0;
};

void correlation_discards_line(std::string_view) {}

bool finite(const std::array<float, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Rates a sensor can report: far from where squares and products overflow.
bool plausible(const std::array<float, 3>& v) {
  return std::fabs(v[0]) <= 1e4f && std::fabs(v[1]) <= 1e4f && std::fabs(v[2]) <= 1e4f;
}

void run_floats(Floats& in) {
  const std::size_t steps = std::min<std::size_t>(in.count(), 512);

  pivora::engine::GamepadMotion* motion = pivora::engine::gamepad_motion_create();
  if (motion == nullptr) std::abort();
  pivora::engine::MotionVec gyro{};
  pivora::engine::MotionVec gravity{};
  for (std::size_t i = 0; i < steps; ++i) {
    const pivora::engine::MotionVec g{in.next(), in.next(), in.next()};
    const pivora::engine::MotionVec a{in.next(), in.next(), in.next()};
    const float dt = in.next();
    pivora::engine::gamepad_motion_step(motion, g, a, dt, in.next_bool(), gyro, gravity);
    if (i % 97 == 96) pivora::engine::gamepad_motion_reset(motion);
  }
  pivora::engine::gamepad_motion_destroy(motion);

  std::vector<graph::MotionRecord> records(3);
  const std::vector<std::string> keys{"a|", "b|", "c|"};
  graph::Box<graph::CorrelationState> state;
  graph::MotionRecord out;
  bool all_finite = true;
  for (std::size_t i = 0; i < steps; ++i) {
    for (graph::MotionRecord& r : records) {
      const float kind = in.next();
      r.kind = kind > 0.5f ? 0 : kind < -0.9f ? 2 : 1;
      r.gyro_present = in.next_bool();
      r.gyro = {in.next(), in.next(), in.next()};
      r.accel_present = in.next_bool();
      r.accel = {in.next(), in.next(), in.next()};
      all_finite = all_finite && plausible(r.gyro) && plausible(r.accel);
    }
    const float gate = in.next();
    graph::correlate_motion(out, true, gate, records, keys, state, 1.0f / 128);
    if (all_finite && gate >= 0.0f && gate <= 1e6f && out.gyro_present && !finite(out.gyro)) {
      std::abort();
    }
  }

  graph::TrackpadState pad;
  graph::TouchpadGridState grid;
  for (std::size_t i = 0; i < steps; ++i) {
    graph::TrackpadFrame f;
    f.t0_active = in.next_bool();
    f.t0 = {in.next(), in.next()};
    f.t1_active = in.next_bool();
    f.t1 = {in.next(), in.next()};
    f.click = in.next_bool();
    f.two_pads = in.next_bool();
    f.click2 = in.next_bool();
    graph::TrackpadOutput o;
    const float dt = in.next();
    if (in.next() > 0.9f) {
      graph::trackpad_idle_step(o, pad, dt);
    } else {
      graph::trackpad_step(o, pad, f, dt, in.next_bool());
    }

    graph::TouchpadGridConfig config;
    config.sensitivity = {in.next(), in.next()};
    config.stick_radius = in.next();
    config.columns = static_cast<std::uint8_t>(i * 7);
    config.rows = static_cast<std::uint8_t>(i * 13);
    config.mode = static_cast<std::uint8_t>(i % 5);
    graph::TouchpadGridInput input;
    for (graph::TouchpadFinger& finger : input.fingers) {
      finger.position = {in.next(), in.next()};
      finger.down = in.next_bool();
    }
    (void)graph::touchpad_grid_step(grid, config, input,
                                    {std::uint8_t(i & 1), std::uint8_t(i & 2)});

    (void)graph::shape_rumble_amplitude(Signal::make_float(in.next()), in.next(), in.next(),
                                        in.next());
  }
}

// A controller sink with the given parameters, offering a mix of channels.
graph::Graph sink_graph(tavix::core::NodeParams params, bool hd) {
  std::vector<graph::Node> nodes;
  graph::Node pad = graph::Node::create(1, "device.sink", 0);
  pad.params = std::move(params);
  pad.binding = graph::make_box<graph::DeviceBinding>();
  graph::DeviceBinding& b = *pad.binding;
  b.device = "pad";
  b.feedback_channels = {"rumble_strong", "rumble_weak", "lightbar_r",
                         "tp_l_click",    "tp_r_click",  "grip_l_click"};
  if (hd) {
    b.feedback_channels.insert(b.feedback_channels.begin(),
                               {"hd_rumble_l", "hd_l_amp", "hd_l_freq", "hd_r_amp", "hd_r_freq"});
  }
  b.channel_wires.resize(b.feedback_channels.size());
  b.pins = b.feedback_channels;
  b.wiring.resize(b.pins.size());
  nodes.push_back(std::move(pad));
  return graph::Graph::from_nodes(std::move(nodes));
}

void run_params(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json doc = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!doc.is_object()) return;
  tavix::core::NodeParams params;
  for (const auto& [key, value] : doc.items()) params.emplace(key, value);

  const std::string_view keys[4] = {"ltrig_click_gain_db", "ltrig_click_hz", "ltrig_click_ms",
                                    "ltrig_click_soft"};
  for (int o = 0; o < 4; ++o) {
    const auto output = static_cast<graph::ToneOutput>(o);
    for (bool release : {false, true}) {
      const graph::ClickTone tone = graph::read_click_tone(params, keys, release, output);
      const float d = graph::tone_duration(tone, output);
      const float f = graph::normalize_tone_frequency(output, tone.hz);
      if (!(d >= 0.001f && d <= 0.2f) || !(f >= 0.0f && f <= 1.0f)) std::abort();
    }
  }

  for (bool hd : {false, true}) {
    const graph::Graph graph = sink_graph(params, hd);
    const std::vector<std::vector<Signal>> outs(1);
    const graph::AliasMap alias;
    graph::NodeStateTable table;
    BusMap working;
    BusMap node_bus;
    BusMap output;
    std::vector<std::string> new_keys;
    for (int tick = 0; tick < 6; ++tick) {
      working.clear();
      working.set("pad", "left_trigger", Signal::make_float(tick % 3 == 1 ? 1.0f : 0.0f));
      working.set("pad", "right_trigger", Signal::make_float(tick % 2 == 1 ? 0.7f : 0.0f));
      node_bus.clear();
      node_bus.set("feedback_net:pad", "rumble_weak", Signal::make_float(1.5f));
      node_bus.set("feedback_override:pad", "tp_l_click", Signal::make_bool(true));
      node_bus.set("feedback_inject:pad", "grip_r_click", Signal::make_float(0.5f));
      node_bus.set("feedback_click_tone:pad", "tp_l_click_ms", Signal::make_float(9.0f));
      output.clear();
      graph::run_post_passes(graph, outs, alias, table, working, node_bus, output, 1.0f / 128,
                             new_keys);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    graph::install_feedback_steps();
    graph::set_correlation_log_sink(correlation_discards_line);
    return true;
  }();
  (void)installed;
  if (size > 0 && data[0] == '{') {
    run_params(data, size);
    return 0;
  }
  Floats in(data, size);
  if (!in.empty()) run_floats(in);
  return 0;
}
