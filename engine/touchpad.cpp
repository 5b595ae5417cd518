#include "engine/touchpad.h"

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace pivora::engine {

namespace {

constexpr std::array<std::string_view, 4> kSwipeDirections = {"up", "down", "left", "right"};
constexpr std::array<std::string_view, 4> kSwipePins = {"dpad_up", "dpad_down", "dpad_left",
                                                        "dpad_right"};
constexpr std::array<std::string_view, 9> kTouchSourcePins = {
    "touch1_active", "touch1_x",     "touch1_y",  "touch2_active", "touch2_x",
    "touch2_y",      "btn_touchpad", "btn_misc2", "__touch_pads"};
constexpr std::array<std::string_view, 6> kPointerPins = {
    "mouse_move", "scroll_move_x", "scroll_move_y", "mouse_left", "mouse_right", "mouse_middle"};

TouchPoint first_active(const TouchPoint& a, const TouchPoint& b) {
  if (a.active) return a;
  if (b.active) return b;
  return TouchPoint{};
}

}  // namespace

std::optional<tavix::core::Json> SwipeZoneMaps::next() {
  if (position_ >= kSwipeDirections.size()) return std::nullopt;
  const std::string_view dir = kSwipeDirections[position_];
  tavix::core::Json entry = tavix::core::Json::object();
  entry["f"] = finger_;
  entry["z"] = 0;
  entry["in"] = {"tz_swipe_" + std::string(dir)};
  entry["out"] = {std::string(kSwipePins[position_])};
  entry["mode"] = "down";
  ++position_;
  return entry;
}

std::array<std::string, 6> owned_pin_names(const std::array<std::string_view, 6>& names) {
  std::array<std::string, 6> out;
  for (std::size_t i = 0; i < names.size(); ++i) out[i] = std::string(names[i]);
  return out;
}

void write_touch_pins(graph::InputSamples& map, PinSlots& slots,
                      const std::array<TouchPoint, 2>& touch) {
  static constexpr std::array<std::array<std::string_view, 3>, 2> kTouchPins = {{
      {"touch1_active", "touch1_x", "touch1_y"},
      {"touch2_active", "touch2_x", "touch2_y"},
  }};
  for (std::size_t i = 0; i < 2; ++i) {
    slots.at(map, 3 * i, kTouchPins[i][0]) = tavix::core::Signal::make_bool(touch[i].active);
    slots.at(map, 3 * i + 1, kTouchPins[i][1]) =
        tavix::core::Signal::make_float(2.0f * touch[i].x - 1.0f);
    slots.at(map, 3 * i + 2, kTouchPins[i][2]) =
        tavix::core::Signal::make_float(1.0f - 2.0f * touch[i].y);
  }
}

std::int32_t take_scroll_notches(float amount, float& remainder) {
  const float total = amount + remainder;
  // Short of half a notch either way: no notch, and all of it stays. Most calls come here, with
  // the pad idle, and rounding goes through the library.
  if (std::fabs(total) < 0.5f) {
    remainder = total - 0.0f;
    return 0;
  }
  const double rounded = std::round(static_cast<double>(total));
  std::int32_t n = 0;
  if (rounded >= 2147483647.0) {
    n = std::numeric_limits<std::int32_t>::max();
  } else if (rounded <= -2147483648.0) {
    n = std::numeric_limits<std::int32_t>::min();
  } else if (!std::isnan(rounded)) {
    n = static_cast<std::int32_t>(rounded);
  }
  // A non-finite amount would stick in the remainder and silence the wheel for good.
  remainder = std::isfinite(total) ? total - static_cast<float>(n) : 0.0f;
  return n;
}

std::vector<graph::Node> touchpad_graph_nodes(const TouchpadConfig& config) {
  std::vector<graph::Node> nodes;
  nodes.push_back(source_node(kTouchSourcePins));
  graph::Node sink = sink_node(1, "virtual.keymouse.pivora_touchpad", kPointerPins,
                               std::vector<std::vector<graph::WireSource>>(kPointerPins.size()));
  sink.binding->upstream =
      std::pair(std::string(kSelectedBank),
                std::vector<std::string>(kTouchSourcePins.begin(), kTouchSourcePins.end()));
  sink.params.emplace("route_touchpad", true);
  sink.params.emplace("touchpad_speed", config.pointer_speed);
  sink.params.emplace("touchpad_scroll_speed", config.scroll_speed);
  sink.params.emplace("touchpad_reverse_scroll", !config.natural_scroll);
  nodes.push_back(std::move(sink));
  return nodes;
}

EngineGraph build_touchpad_graph(const TouchpadConfig& config) {
  return build_engine_graph(touchpad_graph_nodes(config));
}

bool same_touchpad_graph(const TouchpadConfig& a, const TouchpadConfig& b) {
  return std::bit_cast<std::uint32_t>(a.pointer_speed) ==
             std::bit_cast<std::uint32_t>(b.pointer_speed) &&
         std::bit_cast<std::uint32_t>(a.scroll_speed) ==
             std::bit_cast<std::uint32_t>(b.scroll_speed) &&
         a.natural_scroll == b.natural_scroll;
}

std::vector<graph::Node> touch_swipe_graph_nodes() {
  std::vector<graph::Node> nodes;
  graph::Node zones = graph::Node::create(0, "module.touch_zones", 1);
  tavix::core::Json maps = tavix::core::Json::array();
  for (int finger = 0; finger < 2; ++finger) {
    SwipeZoneMaps gen(finger);
    while (auto entry = gen.next()) {
      // The touch-zone node finds a card's field and zone under "fz" and "tz"; without them
      // every card would sit on field 0 and the second touchpad's swipes (field 1 in split
      // mode) would match none.
      (*entry)["fz"] = (*entry)["f"];
      (*entry)["tz"] = (*entry)["z"];
      maps.push_back(std::move(*entry));
    }
  }
  zones.params.emplace("zone_mode", "mapping");
  zones.params.emplace("swipe_hold_until_release", true);
  zones.params.emplace("_automap_device_id", std::string(kSelectedBank));
  zones.params.emplace("zone_maps", std::move(maps));
  nodes.push_back(std::move(zones));
  graph::Node sink = sink_node(1, "pivora.touch_swipes", kSwipePins,
                               std::vector<std::vector<graph::WireSource>>(kSwipePins.size()));
  sink.binding->upstream = std::pair(
      std::string("touchmap:0"), std::vector<std::string>(kSwipePins.begin(), kSwipePins.end()));
  nodes.push_back(std::move(sink));
  return nodes;
}

std::array<TouchPoint, 2> select_touch_points(const std::array<TouchPoint, 4>& points, bool split) {
  if (!split) return {points[0], points[1]};
  return {first_active(points[0], points[1]), first_active(points[2], points[3])};
}

TouchpadRuntime TouchpadRuntime::create(const TouchpadConfig& config) {
  TouchpadRuntime t;
  t.swipe_graph = build_engine_graph(touch_swipe_graph_nodes());
  t.pointer_graph = build_touchpad_graph(config);
  t.config = config;
  return t;
}

void TouchpadRuntime::clear_hold() {
  swipe_graph.states.clear();
  last_swipe_ns.reset();
  swipe_armed = false;
  swipe_idle = false;
}

void TouchpadRuntime::reset() {
  clear_hold();
  pointer_graph.states.clear();
  held_outputs.clear();
  held_buttons = 0;
  for (auto& entry : touch_bus) entry.second = tavix::core::Signal::empty();
  last_pointer_ns.reset();
  scroll_remainder = {};
  touchpad_armed = false;
  pointer_idle = false;
}

}  // namespace pivora::engine
