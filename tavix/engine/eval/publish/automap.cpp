/*
 * Publishes controller banks on the node bus for AutoMap nodes, carries feedback and device
 * requests between banks, and installs the matching evaluators. Nodes name their upstream device
 * and collector in string parameters; fork, selector and collector seeding combine the two into a
 * bank whose key is a prefix plus the node key. A device is read from the working bus and a
 * collector from the node bus, so a collector must be published before the node that reads it. The
 * registered evaluators are thin wrappers that fetch the node from its prepared parameters and
 * pass the call on.
 */
#include "tavix/engine/eval/publish/automap.h"

#include "tavix/engine/eval/feedback.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tavix/core/node_params.h"
#include "tavix/engine/eval/activation.h"
#include "tavix/engine/eval/device_binding.h"
#include "tavix/engine/eval/module_catalog.h"
#include "tavix/engine/eval/node_state.h"
#include "tavix/engine/eval/publish/automap_curve.h"
#include "tavix/engine/eval/publish/combiner.h"
#include "tavix/engine/eval/publish/sink_routing.h"

namespace tavix::engine::eval {

using core::BusMap;
using core::Json;
using core::Signal;

namespace {

// A string parameter, or the empty text for anything else.
std::string_view str_param(const Node& node, std::string_view name) {
  return core::param_str(node.params, name, "");
}

// Element i of an array parameter when it is a string; the empty text otherwise.
std::string_view str_element(const Node& node, std::string_view name, std::size_t i) {
  const auto items = core::param_array(node.params, name);
  if (!items || i >= items->size()) return {};
  const Json& e = (*items)[i];
  return e.is_string() ? std::string_view(e.get_ref<const std::string&>()) : std::string_view();
}

// The device pins of a present device bank; empty for an empty key or a missing bank.
std::span<const Signal> device_slots(const BusMap& working_bus, std::string_view device) {
  if (device.empty()) return {};
  return working_bus.bank_slots(device);
}

// Static pins (collector before device), the collector's dynamic pins, the device's prefixed
// pins: the three steps by which forks and selectors publish a bank.
void publish_bank(std::string_view target, std::string_view collector, std::string_view device,
                  const BusMap& working_bus, BusMap& node_bus) {
  node_bus.merge_bank(target, collector, device_slots(working_bus, device));
  if (!collector.empty()) node_bus.copy_dynamic_pins(collector, target);
  // The device's prefixed pins must come last: copy_prefixed_pins skips pins the target already
  // has, so a dynamic pin from the collector wins over the device's pin of the same name.
  if (!device.empty()) copy_prefixed_pins(working_bus, device, target, node_bus);
}

Signal input_at(const Node& node, std::size_t port, std::span<const std::vector<Signal>> outs) {
  // A port the node does not have reads like an unconnected one, so a missing select input leaves
  // fork and selector at index 0.
  if (port >= node.inputs.size()) return Signal::empty();
  return read_link(node.inputs[port], outs);
}

// Feedback Control's accumulation: several nodes writing to one device add up.
Signal accumulate_feedback(const Signal* old, Signal v) {
  if (old == nullptr || old->is_empty()) return v;
  // A value of another kind replaces the old one, since the two cannot be added.
  if (old->kind() != v.kind()) return v;
  switch (v.kind()) {
    case core::SignalKind::Bool:
      return Signal::make_bool(old->bool_value() || v.bool_value());
    case core::SignalKind::Vec2: {
      const core::Vec2 a = old->vec2_value();
      const core::Vec2 b = v.vec2_value();
      return Signal::make_vec2(a.x + b.x, a.y + b.y);
    }
    case core::SignalKind::Int:
      // Adding as unsigned makes overflow wrap instead of being undefined: 2147483647 + 1 becomes
      // -2147483648.
      return Signal::make_int(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(old->int_value()) +
                                    static_cast<std::uint32_t>(v.int_value())));
    case core::SignalKind::Float:
      return Signal::make_float(old->float_value() + v.float_value());
    default:
      return v;
  }
}

void walk_links(std::span<const Node> nodes, VirtualFeedbackLinks& links) {
  // Goes down into subpatches, so a virtual device nested in a child graph is linked as well.
  // Devices that name the same target are listed in the order they are met.
  for (const Node& node : nodes) {
    if (node.binding && node.binding->device.starts_with("virtual.") &&
        node.binding->feedback_target && !node.binding->feedback_target->empty()) {
      links[*node.binding->feedback_target].push_back(node.binding->device);
    }
    if (node.subpatch) walk_links(node.subpatch->graph.nodes(), links);
  }
}

// --- module evaluators for the registry ----------------------------------------------------

// The node itself, for the evaluators that still read it while they run.
struct NodeRef {
  // Not owned: the node must stay at its address for as long as the prepared parameters are used.
  const Node* node = nullptr;
};

void prepare_ref(const Node& node, PreparedParams& out) {
  out.emplace<NodeRef>().node = &node;
}

const Node* ref(const PreparedParams& params) {
  const NodeRef* r = params.get<NodeRef>();
  return r != nullptr ? r->node : nullptr;
}

void fork_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  if (const Node* node = ref(params)) {
    eval_automap_fork(*node, key, call.outs, call.working_bus, call.node_bus);
  }
}

void selector_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  if (const Node* node = ref(params)) {
    eval_automap_selector(*node, key, call.outs, call.working_bus, call.node_bus, call.alias_map);
  }
}

void feedback_module(const PreparedParams& params, std::uint64_t, ModuleCall& call) {
  if (const Node* node = ref(params)) {
    route_feedback(*node, call.outs, call.working_bus, call.node_bus, call.result);
  }
}

void combiner_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  if (const Node* node = ref(params)) {
    publish_automap_combiner(*node, key, call.working_bus, call.node_bus, call.table, call.dt);
  }
}

void curve_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  if (const Node* node = ref(params)) {
    // display and result have the same type, so swapping them would still compile and exchange the
    // two lists.
    eval_automap_response_curve(*node, key, call.working_bus, call.node_bus, call.table, call.dt,
                                call.display, call.result);
  }
}

void sink_step(const PreparedParams& params, std::uint64_t,
               std::span<const std::vector<Signal>> outs, const BusMap& working_bus,
               BusMap& node_bus, BusMap& output_bus, NodeStateTable& table, float dt) {
  if (const Node* node = ref(params)) {
    route_device_sink(*node, outs, working_bus, node_bus, output_bus, table, dt);
  }
}

}  // namespace

BankKey::BankKey(std::string_view prefix, std::uint64_t key) {
  append(prefix);
  append(key);
}

// Prefix "forksel:" with key 12 and index 3 gives "forksel:12:3". The colon keeps it apart from
// key 1 with index 23.
BankKey::BankKey(std::string_view prefix, std::uint64_t key, std::uint64_t index) {
  append(prefix);
  append(key);
  append(":");
  append(index);
}

void BankKey::append(std::string_view text) {
  // Room is kept for a 20-digit number after the text.
  const std::size_t room = len_ + 21 < sizeof buf_ ? sizeof buf_ - 21 - len_ : 0;
  // A longer text is cut without notice, so prefixes must be short enough to stay distinct.
  const std::size_t n = std::min(text.size(), room);
  std::memcpy(buf_ + len_, text.data(), n);
  len_ += n;
}

void BankKey::append(std::uint64_t n) {
  const auto r = std::to_chars(buf_ + len_, buf_ + sizeof buf_, n);
  len_ = static_cast<std::size_t>(r.ptr - buf_);
}

bool is_internal_bank_key(std::string_view key) {
  // Only the start of the key is compared. A new bank prefix counts as internal only once it is
  // listed here; the feedback and request banks written below are not in the list.
  for (std::string_view p :
       {"collector:", "forksel:", "remap:", "combiner:", "lean:", "touchmap:", "menumap:"}) {
    if (key.starts_with(p)) return true;
  }
  return false;
}

void copy_prefixed_pins(const BusMap& working_bus, std::string_view device, std::string_view target,
                        BusMap& node_bus) {
  std::string_view prefix;
  if (device.starts_with("midi_in:")) {
    prefix = "midi:";
  } else if (device.starts_with("sdl:raw:")) {
    prefix = "extra:";
  } else {
    return;
  }
  for (const core::BusPin& pin : working_bus.iter_bank(device)) {
    if (!pin.name.starts_with(prefix)) continue;
    if (node_bus.get(target, pin.name) != nullptr) continue;
    node_bus.set(target, pin.name, pin.signal);
  }
}

void seed_collector_bank(const Node& node, std::uint64_t key, const BusMap& working_bus,
                         BusMap& node_bus) {
  seed_collector_bank(str_param(node, "_automap_device_id"),
                      str_param(node, "_automap_collector_id"), key, working_bus, node_bus);
}

void seed_collector_bank(std::string_view device, std::string_view collector, std::uint64_t key,
                         const BusMap& working_bus, BusMap& node_bus) {
  // With both names empty nothing is written. A collector is copied before the device's static
  // pins are filled in, and the prefixed pins come last because they yield to pins already there.
  const BankKey target("collector:", key);
  if (!collector.empty()) {
    node_bus.copy_written(collector, target);
    node_bus.fill_static_pins(target, device_slots(working_bus, device));
  } else if (!device.empty()) {
    node_bus.merge_bank(target, "", device_slots(working_bus, device));
  }
  if (!device.empty()) copy_prefixed_pins(working_bus, device, target, node_bus);
}

void eval_automap_fork(const Node& node, std::uint64_t key,
                       std::span<const std::vector<Signal>> outs, const BusMap& working_bus,
                       BusMap& node_bus) {
  // Without outputs, the bound output_count - 1 used below would wrap to a huge unsigned number.
  if (node.output_count == 0) return;
  const double n = static_cast<double>(node.output_count);
  std::uint64_t index = 0;
  const Signal sel = input_at(node, 1, outs);
  if (sel.is_bool()) {
    index = sel.bool_value() ? 1 : 0;
  } else if (sel.is_float()) {
    const float v = std::clamp(sel.float_value(), 0.0f, 1.0f);
    // A NaN select reads as 0.
    const double pos = std::isnan(v) ? 0.0 : std::floor(static_cast<double>(v) * (n - 0.5));
    index = std::min(node.output_count - 1, static_cast<std::uint64_t>(pos));
  }
  // A Bool select on a one-output fork still writes only an output the fork has.
  index = std::min(index, node.output_count - 1);
  const BankKey target("forksel:", key, index);
  publish_bank(target, str_param(node, "_automap_collector_id"),
               str_param(node, "_automap_device_id"), working_bus, node_bus);
}

void eval_automap_selector(const Node& node, std::uint64_t key,
                           std::span<const std::vector<Signal>> outs, const BusMap& working_bus,
                           BusMap& node_bus, AliasMap& alias_map) {
  // Port 0 is the select, so the sources are the remaining ports. The minimum of 1 keeps m - 1
  // valid for a node with no source port.
  const std::size_t m =
      std::max<std::size_t>(node.inputs.size() > 0 ? node.inputs.size() - 1 : 0, 1);
  std::size_t index = 0;
  const Signal sel = input_at(node, 0, outs);
  if (sel.is_bool()) {
    index = sel.bool_value() ? 1 : 0;
  } else if (sel.is_float()) {
    const float v = std::clamp(sel.float_value(), 0.0f, 1.0f);
    // Here the scale is m itself: with 4 sources, 0.5 gives 2, 0.99 gives 3, and 1.0 gives 4,
    // which the next line limits to 3.
    const double pos = std::isnan(v) ? 0.0 : std::floor(static_cast<double>(v) * m);
    index = std::min(m - 1, static_cast<std::size_t>(pos));
  }
  // A Bool select with a single input port still picks a source that has a port.
  index = std::min(index, m - 1);
  const std::string_view device = str_element(node, "_automap_input_devs", index);
  const std::string_view collector = str_element(node, "_automap_input_collectors", index);
  const BankKey target("forksel:", key, 0);
  // The collector is preferred here as it is in publish_bank. The alias leads from the selector's
  // bank back to the bank it shows; with neither name set, no alias is written.
  const std::string_view source = !collector.empty() ? collector : device;
  if (!source.empty()) {
    alias_map.insert_or_assign(target.view(), source);
    merge_game_feedback(node_bus, source, target);
  }
  publish_bank(target, collector, device, working_bus, node_bus);
}

void route_feedback(const Node& node, std::span<const std::vector<Signal>> outs,
                    const BusMap& working_bus, BusMap& node_bus, std::vector<Signal>& result) {
  const std::string_view source_dev = str_param(node, "_fb_source_dev");
  const auto inlets = core::param_array(node.params, "_fb_inlet_ids");
  if (!source_dev.empty() && inlets) {
    const bool override_ = core::param_bool(node.params, "fb_override", false);
    const std::string_view prefix = override_ ? "feedback_override:" : "feedback_inject:";
    thread_local std::string bank;
    bank.assign(prefix).append(source_dev);
    for (std::size_t k = 0; k < inlets->size(); ++k) {
      const Json& e = (*inlets)[k];
      if (!e.is_string() || e.get_ref<const std::string&>().empty()) continue;
      // Inlet k is fed by input k + 1, so inlet 0 reads port 1 and port 0 is left out.
      if (k + 1 >= node.inputs.size()) continue;
      const Signal v = input_at(node, k + 1, outs);
      // Without this test an empty value, being of another kind, would replace what earlier nodes
      // accumulated on the pin.
      if (v.is_empty()) continue;
      const std::string& pin = e.get_ref<const std::string&>();
      node_bus.set(bank, pin, accumulate_feedback(node_bus.get(bank, pin), v));
    }
  }
  // The list gets its full size before the early return, so a node without outlets still has one
  // empty signal per output.
  result.assign(node.output_count, Signal::empty());
  const auto outlets = core::param_array(node.params, "_fb_outlet_ids");
  const std::string_view dest = str_param(node, "_fb_dest_dev");
  if (!outlets) return;
  for (std::size_t k = 0; k < outlets->size(); ++k) {
    // Outlet k goes to output k + 1 and output 0 stays empty. With output_count 3, outlets 0 and 1
    // fill outputs 1 and 2, and outlet 2 ends the loop.
    if (k + 1 >= node.output_count) break;
    const Json& e = (*outlets)[k];
    if (!e.is_string() || dest.empty()) continue;
    if (const Signal* s = working_bus.get(dest, e.get_ref<const std::string&>())) {
      result[k + 1] = *s;
    }
  }
}

std::vector<std::string_view> request_devices(const Node& node) {
  // The views point into the node's parameters and are valid only while those stay unchanged.
  std::vector<std::string_view> devices;
  if (const auto ids = core::param_array(node.params, "_upstream_device_ids")) {
    for (const Json& e : *ids) {
      if (e.is_string() && !e.get_ref<const std::string&>().empty()) {
        devices.emplace_back(e.get_ref<const std::string&>());
      }
    }
  }
  // The single device is a fallback for a list that is missing or holds no usable name.
  if (devices.empty()) {
    const std::string_view dev = str_param(node, "_automap_device_id");
    if (!dev.empty()) devices.push_back(dev);
  }
  return devices;
}

void forward_device_requests(std::span<const std::string_view> devices, std::string_view bank,
                             BusMap& bus) {
  struct Request {
    std::string_view prefix;
    std::string_view pin;
  };
  static constexpr Request kRequests[] = {{"__orient_neutral__:", "orient_neutral"},
                                          {"__gyro_cal__:", "gyro_calibrate"}};
  bool active[2] = {false, false};
  // Both flags are read out before the first set, so no pointer from get is held while the bus
  // changes.
  for (std::size_t r = 0; r < 2; ++r) {
    const Signal* s = bus.get(bank, kRequests[r].pin);
    active[r] = s != nullptr && s->as_bool();
  }
  if (!active[0] && !active[1]) return;
  thread_local std::string key;
  for (std::size_t r = 0; r < 2; ++r) {
    if (!active[r]) continue;
    for (std::string_view dev : devices) {
      // For a device "pad", an active gyro_calibrate sets that pin in the bank "__gyro_cal__:pad".
      // A request is only raised here, never set to false.
      key.assign(kRequests[r].prefix).append(dev);
      bus.set(key, kRequests[r].pin, Signal::make_bool(true));
    }
  }
}

void forward_device_requests(const Node& node, std::string_view bank, BusMap& bus) {
  const Signal* a = bus.get(bank, "orient_neutral");
  const Signal* b = bus.get(bank, "gyro_calibrate");
  // Testing first avoids building the device list when nothing is requested. The two pin names
  // must match those in kRequests.
  if ((a == nullptr || !a->as_bool()) && (b == nullptr || !b->as_bool())) return;
  forward_device_requests(request_devices(node), bank, bus);
}

void mark_consumed(std::string_view bank, std::string_view name, BusMap& bus) {
  thread_local std::string marker;
  marker.assign("__consumed__:").append(name);
  bus.set(bank, marker, Signal::make_int(1));
}

void mark_inputs_consumed(std::string_view bank, std::span<const std::string> first,
                          std::span<const std::string> second, BusMap& bus) {
  for (const auto list : {first, second}) {
    for (const std::string& name : list) {
      mark_consumed(bank, name, bus);
      // Consuming a direction also marks its axis and that axis's parent pin, so a reader that
      // checks either of them finds the mark. A name that is not a direction marks only itself,
      // and a repeated name just writes 1 again.
      const bool direction = name == "dpad_up" || name == "dpad_down" || name == "dpad_left" ||
                             name == "dpad_right" || stick_direction_axis(name).has_value();
      if (!direction) continue;
      const auto axis = direction_axis(name);
      if (!axis) continue;
      mark_consumed(bank, axis->axis, bus);
      if (const auto parent = parent_vec_pin(axis->axis)) mark_consumed(bank, *parent, bus);
    }
  }
}

void collect_virtual_feedback_links(std::span<const Node> nodes, VirtualFeedbackLinks& links) {
  walk_links(nodes, links);
}

namespace {
// Entry i here belongs to entry i of kPublishEvaluators. The loops below count to 5, so they must
// change along with both arrays.
constexpr ModuleKind kPublishKinds[5] = {ModuleKind::AutomapFork, ModuleKind::AutomapSelector,
                                         ModuleKind::FeedbackControl, ModuleKind::AutomapCombiner,
                                         ModuleKind::AutomapResponseCurve};
constexpr ModuleEvaluator kPublishEvaluators[5] = {{prepare_ref, fork_module},
                                                   {prepare_ref, selector_module},
                                                   {prepare_ref, feedback_module},
                                                   {prepare_ref, combiner_module},
                                                   {prepare_ref, curve_module}};
}  // namespace

void install_publish_evaluators() {
  for (std::size_t i = 0; i < 5; ++i) {
    install_module_evaluator(kPublishKinds[i], kPublishEvaluators[i]);
  }
  // The entries left null keep whatever step was installed before.
  DeviceSteps steps;
  steps.prepare_device_sink = prepare_ref;
  steps.route_device_sink = sink_step;
  install_device_steps(steps);
  install_feedback_steps();
}

ScopedPublishEvaluators::ScopedPublishEvaluators() : saved_steps_(device_steps()) {
  for (std::size_t i = 0; i < 5; ++i) saved_[i] = module_evaluator(kPublishKinds[i]);
  // Must follow the saving above, since it overwrites the evaluators and steps being saved.
  install_publish_evaluators();
}

ScopedPublishEvaluators::~ScopedPublishEvaluators() {
  for (std::size_t i = 0; i < 5; ++i) install_module_evaluator(kPublishKinds[i], saved_[i]);
  // install_device_steps skips null entries, so without clearing first, a step that was absent
  // when this object was created would stay installed. Nested scopes must end in reverse order to
  // restore the right set.
  clear_device_steps();
  install_device_steps(saved_steps_);
}

}  // namespace tavix::engine::eval
