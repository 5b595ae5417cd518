#include "engine/touchpad.h"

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

std::vector<eval::Node> touchpad_graph_nodes(const TouchpadConfig& config) {
  std::vector<eval::Node> nodes;
  nodes.push_back(source_node(kTouchSourcePins));
  eval::Node sink = sink_node(1, "virtual.keymouse.pivora_touchpad", kPointerPins,
                              std::vector<std::vector<eval::WireSource>>(kPointerPins.size()));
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

std::vector<eval::Node> touch_swipe_graph_nodes() {
  std::vector<eval::Node> nodes;
  eval::Node zones = eval::Node::create(0, "module.touch_zones", 1);
  tavix::core::Json maps = tavix::core::Json::array();
  for (int finger = 0; finger < 2; ++finger) {
    SwipeZoneMaps gen(finger);
    while (auto entry = gen.next()) maps.push_back(std::move(*entry));
  }
  zones.params.emplace("zone_mode", "mapping");
  zones.params.emplace("swipe_hold_until_release", true);
  zones.params.emplace("_automap_device_id", std::string(kSelectedBank));
  zones.params.emplace("zone_maps", std::move(maps));
  nodes.push_back(std::move(zones));
  eval::Node sink = sink_node(1, "pivora.touch_swipes", kSwipePins,
                              std::vector<std::vector<eval::WireSource>>(kSwipePins.size()));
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

void TouchpadRuntime::clear_swipes() {
  swipe_graph.states.clear();
  last_swipe_ns.reset();
  swipe_armed = false;
}

void TouchpadRuntime::reset() {
  clear_swipes();
  pointer_graph.states.clear();
  held_outputs.clear();
  last_pointer_ns.reset();
  scroll_remainder = {};
  touchpad_armed = false;
}

}  // namespace pivora::engine
