/*
 * Turns a list of actions and a profile's virtual gamepad settings into a node graph. Node 0
 * supplies the input signals, compare and AND nodes reduce an action's chord to one output, and
 * two sinks, "pivora.actions" and "pivora.pad", take the results. compile_action_graph builds that
 * graph, then scans its nodes for the source pins they read, works out timings shared between
 * actions on the same chord, and stores the key next to them. Plain indexes tie the steps
 * together: a pin's place in kSourcePins is its port on node 0, a node's place in the list is its
 * id, and an action's place in the span names its sink pins and its timings entry.
 */
#include "engine/action_graph.h"

#include <algorithm>
#include <array>
#include <string>

#include "codec/utf8.h"
#include "engine/bindings.h"
#include "engine/chord_wait.h"
#include "engine/gamepad_bindings.h"
#include "engine/internal_fault.h"
#include "tavix/core/node_params.h"

namespace pivora::engine {

namespace {

// The order is part of the graph's wiring: an entry's index is the output port of node 0, and
// read_source_pins turns ports back into names through the same table. Keep the size in step with
// the list, because a size that is too large would leave empty names at the end.
constexpr std::array<std::string_view, 62> kSourcePins = {"btn_south",
                                                          "btn_east",
                                                          "btn_west",
                                                          "btn_north",
                                                          "btn_back",
                                                          "btn_guide",
                                                          "btn_start",
                                                          "btn_ls",
                                                          "btn_rs",
                                                          "btn_lb",
                                                          "btn_rb",
                                                          "dpad_up",
                                                          "dpad_down",
                                                          "dpad_left",
                                                          "dpad_right",
                                                          "btn_misc1",
                                                          "btn_rp1",
                                                          "btn_lp1",
                                                          "btn_rp2",
                                                          "btn_lp2",
                                                          "btn_touchpad",
                                                          "btn_misc2",
                                                          "btn_misc3",
                                                          "btn_misc4",
                                                          "btn_misc5",
                                                          "btn_misc6",
                                                          "left_stick_x",
                                                          "left_stick_y",
                                                          "right_stick_x",
                                                          "right_stick_y",
                                                          "left_trigger",
                                                          "right_trigger",
                                                          "left_stick_left",
                                                          "left_stick_right",
                                                          "left_stick_up",
                                                          "left_stick_down",
                                                          "right_stick_left",
                                                          "right_stick_right",
                                                          "right_stick_up",
                                                          "right_stick_down",
                                                          "left_stick_inner",
                                                          "left_stick_outer",
                                                          "left_stick_outer_up",
                                                          "left_stick_outer_right",
                                                          "left_stick_outer_down",
                                                          "left_stick_outer_left",
                                                          "right_stick_inner",
                                                          "right_stick_outer",
                                                          "right_stick_outer_up",
                                                          "right_stick_outer_right",
                                                          "right_stick_outer_down",
                                                          "right_stick_outer_left",
                                                          "touch1_active",
                                                          "touch2_active",
                                                          "touch_swipe_up",
                                                          "touch_swipe_down",
                                                          "touch_swipe_left",
                                                          "touch_swipe_right",
                                                          "left_trigger_soft",
                                                          "left_trigger_full",
                                                          "right_trigger_soft",
                                                          "right_trigger_full"};

// Accepts only names that are in kSourcePins; a miss is an internal fault, not a user error, and
// the dereference after it counts on that call not returning.
std::uint64_t source_index(std::string_view signal) {
  const std::optional<std::size_t> index = chord_source_index(signal);
  if (!index) engine_internal_fault("source pin");
  return *index;
}

// Returns pins.size() when the name is absent, so the caller has to compare the result with the
// size before indexing.
std::size_t pad_index(std::span<const std::string_view> pins, std::string_view name) {
  return static_cast<std::size_t>(std::find(pins.begin(), pins.end(), name) - pins.begin());
}

// Compares length as well as content, and is sensitive to order. Two chords with the same parts
// match only because both lists were sorted beforehand.
bool same_parts(const ChordParts& a, const ChordParts& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The source pins that the nodes and sinks of a chord graph read, in source order.
std::vector<std::string_view> read_source_pins(std::span<const graph::Node> nodes) {
  // One flag per source port, so a pin read by several nodes is reported once and the result
  // follows table order whatever the node order.
  std::array<bool, kSourcePins.size()> read{};
  const auto mark = [&](std::uint64_t node, std::uint64_t port) {
    // Ports of other nodes number their own outputs, so only links to node 0 count as source pins.
    if (node == 0 && port < read.size()) read[port] = true;
  };
  for (const graph::Node& n : nodes) {
    for (const graph::NodeLink& l : n.inputs) {
      if (l.present == 1) mark(l.node, l.port);
    }
    // Sinks carry their links in the binding's wiring. Gamepad passthrough wires run straight from
    // node 0 to the pad sink, so without this pass their pins would be missed.
    if (!n.binding) continue;
    for (const std::vector<graph::WireSource>& wires : n.binding->wiring) {
      for (const graph::WireSource& w : wires) mark(w.node, w.port);
    }
  }
  std::vector<std::string_view> pins;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i]) pins.push_back(kSourcePins[i]);
  }
  return pins;
}

// An empty slot takes the first value as it is, so no sentinel is needed. After that, 200 followed
// by 300 leaves 300 with take_max and 200 without it.
void widen(std::optional<std::uint32_t>& slot, std::uint32_t value, bool take_max) {
  if (!slot) {
    slot = value;
  } else {
    slot = take_max ? std::max(*slot, value) : std::min(*slot, value);
  }
}

}  // namespace

std::span<const std::string_view> chord_source_pins() {
  return kSourcePins;
}

std::optional<std::size_t> chord_source_index(std::string_view pin) {
  const auto it = std::find(kSourcePins.begin(), kSourcePins.end(), pin);
  if (it == kSourcePins.end()) return std::nullopt;
  return static_cast<std::size_t>(it - kSourcePins.begin());
}

// Pins are a prefix of one shared list, so an index means the same pin for either length. Any
// target other than xbox_360 gets 24, including none, which action_graph_nodes rules out before
// calling.
std::span<const std::string_view> pad_sink_pins(GamepadTarget target) {
  return std::span<const std::string_view>(pad_pin_names())
      .first(target == GamepadTarget::xbox_360 ? 21 : 24);
}

std::vector<SiblingTimings> sibling_timings(std::span<const Action> actions) {
  return sibling_timings(actions, sorted_chord_parts_of(actions));
}

// For each action, gathers the longest short press, the shortest long press and the longest double
// press among the actions on the same chord, itself included. chords must run parallel to actions
// and hold sorted parts. Shorts of 200 and 250 with longs of 500 and 400 on one chord give all
// four actions max_short_ms 250 and min_long_ms 400, and leave max_double_ms empty.
std::vector<SiblingTimings> sibling_timings(std::span<const Action> actions,
                                            std::span<const ChordParts> chords) {
  std::vector<SiblingTimings> out(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const bool analog = chord_has_analog_part(chords[i].view());
    for (std::size_t j = 0; j < actions.size(); ++j) {
      if (!same_parts(chords[i], chords[j])) continue;
      // One flag on either side is enough to separate a pair. The j != i test keeps an action's
      // own timing in its entry even when it allows simultaneous use.
      if (j != i && (actions[i].allow_simultaneous || actions[j].allow_simultaneous)) continue;
      // With an analog part, different thresholds count as different chords; for purely digital
      // chords the threshold is ignored here.
      if (analog && !(actions[j].threshold == actions[i].threshold)) continue;
      switch (actions[j].trigger) {
        case Trigger::short_:
          widen(out[i].max_short_ms, actions[j].trigger_ms, true);
          break;
        case Trigger::long_:
          widen(out[i].min_long_ms, actions[j].trigger_ms, false);
          break;
        case Trigger::double_:
          widen(out[i].max_double_ms, actions[j].trigger_ms, true);
          break;
        default:
          break;
      }
    }
  }
  return out;
}

// Appends nodes so that links point only to earlier ones. If the first action has three parts, its
// constant is node 1, the compares are 2, 3 and 5, the ANDs are 4 and 6, and node 6 stands for the
// chord.
std::vector<graph::Node> action_graph_nodes(const Profile& profile,
                                            std::span<const Action> actions) {
  std::vector<graph::Node> nodes;
  nodes.push_back(source_node(kSourcePins));
  // The id is the list size before the append, which keeps id and position equal. The returned
  // reference is good only until the next append may reallocate the list, so use it within the
  // same statement.
  auto add = [&](std::string_view type, std::uint64_t outputs) -> graph::Node& {
    nodes.push_back(graph::Node::create(nodes.size(), type, outputs));
    return nodes.back();
  };

  std::vector<std::uint64_t> chord_nodes;
  chord_nodes.reserve(actions.size());
  for (const Action& action : actions) {
    const ChordParts parts = sorted_chord_parts(action.input);
    // Taken before the append, when the size is the id the constant is about to get. All compares
    // of this action share that one constant.
    const std::uint64_t constant = nodes.size();
    add("module.constant", 1).params.emplace("value", tavix::core::Json(action.threshold));
    std::optional<std::uint64_t> chord;
    for (std::string_view part : parts) {
      const auto signal = lookup_input_name(part);
      if (!signal) engine_internal_fault("validated input");
      const std::uint64_t compare = nodes.size();
      add("logic.greater_than", 1).inputs = {graph::NodeLink::to(0, source_index(*signal)),
                                             graph::NodeLink::to(constant, 0)};
      // Folds the parts from left to right: the first compare stands alone, and each later one is
      // ANDed with the result so far. A chord with one part therefore gets no AND node.
      if (chord) {
        const std::uint64_t both = nodes.size();
        add("logic.and", 1).inputs = {graph::NodeLink::to(*chord, 0),
                                      graph::NodeLink::to(compare, 0)};
        chord = both;
      } else {
        chord = compare;
      }
    }
    // The first part sets chord, so an action's input must yield at least one part.
    chord_nodes.push_back(*chord);
  }

  if (!actions.empty()) {
    std::vector<std::string> names;
    names.reserve(actions.size() * 2);
    std::vector<std::vector<graph::WireSource>> wiring;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      names.push_back(std::to_string(i));
      // Action i owns pins 2i and 2i+1, both fed by the same chord output; action 3 has "3" at pin
      // 6 and "raw:3" at pin 7. The names and wiring must be pushed in the same order.
      names.push_back("raw:" + std::to_string(i));
      wiring.push_back({{chord_nodes[i], 0}});
      wiring.push_back({{chord_nodes[i], 0}});
    }
    // Taken once names is complete, since the views point into its strings.
    std::vector<std::string_view> views(names.begin(), names.end());
    nodes.push_back(sink_node(nodes.size(), "pivora.actions", views, std::move(wiring)));
  }

  if (profile.virtual_gamepad != GamepadTarget::none) {
    const auto pins = pad_sink_pins(profile.virtual_gamepad);
    // One list per pin: a pin without a binding keeps an empty list, and several bindings to one
    // output add up as several sources.
    std::vector<std::vector<graph::WireSource>> wiring(pins.size());
    auto feed = [&](std::string_view pin, std::string_view source) {
      const std::size_t at = pad_index(pins, pin);
      // A pin that the chosen target does not have is skipped silently.
      if (at < pins.size()) wiring[at].push_back({0, source_index(source)});
    };
    for (const GamepadBinding& b :
         profile.gamepad_bindings.value_or(std::vector<GamepadBinding>{})) {
      // input views a string in the copy made by value_or, which lives only as long as the loop.
      const std::string_view input = codec::trim_white_space(b.input);
      if (b.output == "left_stick" || b.output == "right_stick") {
        if (input != "left_stick" && input != "right_stick") {
          engine_internal_fault("validated stick binding");
        }
        // A whole stick expands into its two axes, and sticks may be crossed: output left_stick
        // with input right_stick wires right_stick_x to left_stick_x and right_stick_y to
        // left_stick_y.
        feed(b.output == "left_stick" ? "left_stick_x" : "right_stick_x",
             input == "left_stick" ? "left_stick_x" : "right_stick_x");
        feed(b.output == "left_stick" ? "left_stick_y" : "right_stick_y",
             input == "left_stick" ? "left_stick_y" : "right_stick_y");
      } else if (is_analog_binding(b)) {
        // Bindings that are neither whole sticks nor analog never get here and add no wire to the
        // graph.
        const auto source = lookup_input_name(input);
        if (!source) engine_internal_fault("validated analog trigger");
        feed(b.output, *source);
        // The same analog source also drives the matching digital pin, so one binding feeds two
        // pins where the target has both.
        feed(b.output == "left_trigger" ? "btn_lt_dig" : "btn_rt_dig", *source);
      }
    }
    nodes.push_back(sink_node(nodes.size(), "pivora.pad", pins, std::move(wiring)));
  }
  return nodes;
}

// Holds the inputs that shape the nodes: chord text, thresholds, pad target and bindings, in
// action order. Trigger kinds and times are left out because they affect only the timings, so a
// graph setting added to action_graph_nodes needs a place here too.
ChordGraphKey chord_graph_key(const Profile& profile, std::span<const Action> actions) {
  ChordGraphKey key;
  key.chords.reserve(actions.size());
  for (const Action& a : actions) {
    // The threshold is stored as raw bits, so 0.0 and -0.0 give different keys.
    key.chords.emplace_back(a.input, std::bit_cast<std::uint32_t>(a.threshold));
  }
  key.pad = profile.virtual_gamepad;
  key.bindings = profile.gamepad_bindings;
  return key;
}

ActionGraph compile_action_graph(const Profile& profile, std::span<const Action> actions) {
  return compile_action_graph(profile, actions, sorted_chord_parts_of(actions),
                              chord_graph_key(profile, actions));
}

// For callers that already hold the chords and key, both of which must come from these same
// actions and this profile. The chords serve only the timings, as the nodes are built from each
// action's input again, and the key is stored unchecked.
ActionGraph compile_action_graph(const Profile& profile, std::span<const Action> actions,
                                 std::span<const ChordParts> chords, ChordGraphKey key) {
  ActionGraph out;
  out.graph = build_engine_graph(action_graph_nodes(profile, actions));
  // Scans the nodes held by the built graph, so the graph has to be assigned first.
  out.read_pins = read_source_pins(out.graph.graph.nodes());
  out.timings = sibling_timings(actions, chords);
  out.key = std::move(key);
  return out;
}

}  // namespace pivora::engine
