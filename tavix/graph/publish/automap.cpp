/*
 * Publishes device and collector pins into banks on the node bus, and carries feedback and device
 * requests back towards the devices. A node is first prepared into parameters stamped with a
 * serial; the per-tick evaluators then combine these with bank and pin ids kept in the node's
 * state. Such ids hold while the serial and the bus generation they were found under still match,
 * so they are checked before use and looked up by name again otherwise. Overloads without kept ids
 * run the same steps with temporary ones.
 */
#include "tavix/graph/publish/automap.h"

#include "tavix/graph/feedback.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tavix/core/node_params.h"
#include "tavix/core/pin_id_cache.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/combiner_motion.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/module_catalog.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/publish/automap_curve.h"
#include "tavix/graph/publish/combiner.h"
#include "tavix/graph/publish/sink_routing.h"

namespace tavix::graph {

using core::BusMap;
using core::Json;
using core::Signal;

namespace {

// A string parameter, or the empty text for anything else.
std::string_view str_param(const Node& node, std::string_view name) {
  return core::param_str(node.params, name, "");
}

// The device pins of a present device bank; empty for an empty key or a missing bank.
std::span<const Signal> device_slots(const BusMap& working_bus, std::string_view device) {
  if (device.empty()) return {};
  return working_bus.bank_slots(device);
}

// Static pins (collector before device), the collector's dynamic pins, the device's prefixed
// pins: the three steps by which forks and selectors publish a bank. The banks go by id: the
// target, the collector's bank on the node bus and the device's on the working bus (device names
// it for the prefixed pins).
void publish_bank(core::BankId target, std::optional<core::BankId> collector,
                  std::string_view device, std::optional<core::BankId> device_bank,
                  core::BusView working_bus, core::MutableBusView node_bus, PassedPinIds& passed) {
  // Null when the device has no bank on the working bus; the merge then has the collector as its
  // one source, and the prefixed copy below does nothing.
  const core::SignalBank* fallback = device_bank ? &working_bus.bank_at(*device_bank) : nullptr;
  node_bus.merge_bank(target, collector, fallback);
  // The merge covers the static pins, so the collector's dynamic pins need their own copy. It
  // comes before the prefixed pins because that step skips pins the target already holds, which
  // lets the collector win over the device.
  if (collector) node_bus.copy_dynamic_pins(*collector, target);
  if (!device.empty()) copy_prefixed_pins(working_bus, device, fallback, target, node_bus, passed);
}

// A port beyond the node's inputs reads as empty, so callers can ask for optional ports without
// checking the count.
Signal input_at(std::span<const NodeLink> inputs, std::size_t port,
                std::span<const std::vector<Signal>> outs) {
  if (port >= inputs.size()) return Signal::empty();
  return read_link(inputs[port], outs);
}

// Feedback Control's accumulation: several nodes writing to one device add up.
Signal accumulate_feedback(const Signal* old, Signal v) {
  // The first writer on a bank has nothing to add to, and a value of another kind replaces the old
  // one, since the two have no common sum.
  if (old == nullptr || old->is_empty()) return v;
  if (old->kind() != v.kind()) return v;
  switch (v.kind()) {
    case core::SignalKind::Bool:
      // Bool requests combine with or: one node asking for true is enough, whatever order the
      // nodes run in.
      return Signal::make_bool(old->bool_value() || v.bool_value());
    case core::SignalKind::Vec2: {
      const core::Vec2 a = old->vec2_value();
      const core::Vec2 b = v.vec2_value();
      return Signal::make_vec2(a.x + b.x, a.y + b.y);
    }
    case core::SignalKind::Int:
      // Added as unsigned because signed overflow is undefined in C++; the sum wraps, so
      // 2147483647 + 1 gives -2147483648. There is no clamping here, for Int or for Float.
      return Signal::make_int(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(old->int_value()) +
                                    static_cast<std::uint32_t>(v.int_value())));
    case core::SignalKind::Float:
      return Signal::make_float(old->float_value() + v.float_value());
    default:
      return v;
  }
}

// Adds to links without clearing it, which lets the recursion into subpatches fill one map. The
// key is the feedback target and the value lists the virtual devices that name it, in node order,
// with a subpatch's nodes following the node that holds it.
void walk_links(std::span<const Node> nodes, VirtualFeedbackLinks& links) {
  for (const Node& node : nodes) {
    if (node.binding && node.binding->device.starts_with("virtual.") &&
        node.binding->feedback_target && !node.binding->feedback_target->empty()) {
      links[*node.binding->feedback_target].push_back(node.binding->device);
    }
    if (node.subpatch) walk_links(node.subpatch->graph.nodes(), links);
  }
}

// --- module evaluators for the registry ----------------------------------------------------

template <class T>
void prepare_as(const Node& node, PreparedParams& out) {
  out.emplace<T>(T::from_node(node));
}

void fork_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  eval_automap_fork(params.get_or_default<AutomapParams>(), key, call.outs, call.working_bus,
                    call.node_bus, automap_bank_ids(call.state(key)));
}

void selector_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  eval_automap_selector(params.get_or_default<AutomapParams>(), key, call.outs, call.working_bus,
                        call.node_bus, call.alias_map, automap_bank_ids(call.state(key)));
}

void feedback_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  const AutomapParams& p = params.get_or_default<AutomapParams>();
  // The serial goes along with the kept ids because positions in them stand for this preparation's
  // inlets and outlets; ids from an earlier preparation could belong to other names.
  route_feedback(p, call.outs, call.working_bus, call.node_bus, call.result,
                 module_bus_ids(call.state(key), p.serial));
}

void combiner_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  publish_automap_combiner(params.get_or_default<CombinerParams>(), key, call.working_bus,
                           call.node_bus, call.state(key), call.dt);
}

void curve_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  eval_automap_response_curve(params.get_or_default<AutomapCurveParams>(), key, call.working_bus,
                              call.node_bus, call.table, call.dt, call.display, call.result);
}

void sink_step(const PreparedParams& params, bool wires_deferred,
               std::span<const std::vector<Signal>> outs, core::BusView working_bus,
               core::MutableBusView node_bus, core::MutableBusView output_bus, NodeState& state,
               float dt) {
  // Parameters of another type give null here, and the step then does nothing.
  if (const SinkParams* p = params.get<SinkParams>()) {
    route_device_sink(*p, outs, working_bus, node_bus, output_bus, state, dt, wires_deferred);
  }
}

}  // namespace

BankKey::BankKey(std::string_view prefix, std::uint64_t key) {
  append(prefix);
  append(key);
}

// Builds prefix, key, colon and index, for example "forksel:", 12 and 3 into "forksel:12:3". The
// colon keeps key 1 with index 23 apart from key 12 with index 3.
BankKey::BankKey(std::string_view prefix, std::uint64_t key, std::uint64_t index) {
  append(prefix);
  append(key);
  append(":");
  append(index);
}

void BankKey::append(std::string_view text) {
  // Room is kept for a 20-digit number after the text.
  const std::size_t room = len_ + 21 < sizeof buf_ ? sizeof buf_ - 21 - len_ : 0;
  // A text too long for the room is cut rather than written past the buffer.
  const std::size_t n = std::min(text.size(), room);
  std::memcpy(buf_ + len_, text.data(), n);
  len_ += n;
}

void BankKey::append(std::uint64_t n) {
  // to_chars writes no terminator, so the length taken from its end pointer is what bounds the
  // key.
  const auto r = std::to_chars(buf_ + len_, buf_ + sizeof buf_, n);
  len_ = static_cast<std::size_t>(r.ptr - buf_);
}

// Compares prefixes alone, without looking for the bank: a key counts as internal whether or not
// its bank exists.
bool is_internal_bank_key(std::string_view key) {
  for (std::string_view p :
       {"collector:", "forksel:", "remap:", "combiner:", "lean:", "touchmap:", "menumap:"}) {
    if (key.starts_with(p)) return true;
  }
  return false;
}

namespace {

// The prefix of the pins a device's bank passes on as they are ("midi:" for MIDI inputs, "extra:"
// for raw controllers); empty for any other device.
std::string_view passed_pin_prefix(std::string_view device) {
  if (device.starts_with("midi_in:")) return "midi:";
  if (device.starts_with("sdl:raw:")) return "extra:";
  return {};
}

}  // namespace

void copy_prefixed_pins(const BusMap& working_bus, std::string_view device, std::string_view target,
                        BusMap& node_bus) {
  const std::string_view prefix = passed_pin_prefix(device);
  // Most kinds of device pass nothing on; leaving here avoids a walk over the bank.
  if (prefix.empty()) return;
  for (const core::BusPin& pin : working_bus.iter_bank(device)) {
    if (!pin.name.starts_with(prefix)) continue;
    // A pin the target already has is kept, so calling this last gives earlier sources priority.
    if (node_bus.get(target, pin.name) != nullptr) continue;
    node_bus.set(target, pin.name, pin.signal);
  }
}

void copy_prefixed_pins(core::BusView working_bus, std::string_view device,
                        const core::SignalBank* device_bank, core::BankId target,
                        core::MutableBusView node_bus, PassedPinIds& ids) {
  const std::string_view prefix = passed_pin_prefix(device);
  if (prefix.empty() || device_bank == nullptr) return;
  // The device bank's written pins in the order iter_bank gives them.
  const auto slots = device_bank->slots();
  for (const core::PinId id : device_bank->touched_list()) {
    // An id may lie beyond the slots or point at an empty one; neither carries a value to pass on.
    if (id >= slots.size() || slots[id].is_empty()) continue;
    if (!working_bus.pin_name(id).starts_with(prefix)) continue;
    // Pin ids belong to one bus. The same name can have another id on the node bus, so the id is
    // translated by name before it is used there.
    const core::PinId own = ids.own(id, working_bus, node_bus);
    // Looked up after the translation, which can add a pin to the node bus, so no bank reference
    // is held across that change.
    core::SignalBank& bank = node_bus.bank_at(target);
    if (bank.get(own) != nullptr) continue;
    bank.set(own, slots[id]);
  }
}

core::PinId PassedPinIds::own(core::PinId working_pin, core::BusView working_bus,
                              core::MutableBusView node_bus) {
  // A change of either generation makes the translation table worthless: one side gives the index,
  // the other the stored id. Generation 0 is not accepted as a match even when both sides are 0.
  if (working_generation_ != working_bus.generation() ||
      node_generation_ != node_bus.generation() || working_generation_ == 0 ||
      node_generation_ == 0) {
    working_generation_ = working_bus.generation();
    node_generation_ = node_bus.generation();
    ids_.assign(ids_.size(), kUnknown);
  }
  // Grows the table to the highest working pin met so far and marks the new entries unknown, so
  // they are resolved on first use.
  if (working_pin >= ids_.size()) ids_.resize(working_pin + 1, kUnknown);
  std::uint32_t& id = ids_[working_pin];
  if (id == kUnknown) {
    // The pins passed on vary per tick: a pin is named the first time it comes.
    const std::uint64_t before = node_bus.generation();
    id = core::BusNameResolver::pin_index(node_bus, working_bus.pin_name(working_pin));
    // Naming a pin changes the node bus's tables by that pin alone: the ids kept still hold.
    if (before == node_generation_) node_generation_ = node_bus.generation();
  }
  return id;
}

// Serials start at 1 and count up, which leaves 0 for ids that belong to no preparation. Relaxed
// order is enough because callers need distinct numbers, not ordering of other memory.
std::uint64_t next_preparation_serial() {
  static std::atomic<std::uint64_t> serials{1};
  return serials.fetch_add(1, std::memory_order_relaxed);
}

// Call this before asking for targets or sources. It drops what no longer fits: a new serial or
// target count clears everything, a new node bus generation clears the targets alone, as the
// sources keep generations of their own.
void AutomapBankIds::begin(std::uint64_t serial, std::size_t targets, core::BusView node_bus) {
  if (serial_ != serial || targets_.size() != targets) {
    serial_ = serial;
    targets_.assign(targets, std::nullopt);
    collectors_.clear();
    devices_.clear();
    // Zeroed generations make the next source lookup start over, even if the buses themselves have
    // not changed.
    node_generation_ = 0;
    working_generation_ = 0;
    target_generation_ = node_bus.generation();
  } else if (target_generation_ != node_bus.generation() || target_generation_ == 0) {
    // A reset hands out ids anew; creating banks would not, but the two are not told apart.
    std::fill(targets_.begin(), targets_.end(), std::nullopt);
    target_generation_ = node_bus.generation();
  }
}

GameFeedbackIds& AutomapBankIds::game_feedback() {
  // Made on first use, so nodes that do not merge game feedback do not carry the object.
  if (!game_feedback_) game_feedback_ = make_box<GameFeedbackIds>();
  return *game_feedback_;
}

namespace {

void find_banks(std::span<const std::string> keys, core::BusView bus, std::uint64_t& generation,
                std::vector<std::optional<core::BankId>>& ids) {
  ids.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // An empty key and a bank that does not exist both give no id, and the position is kept either
    // way, so index i still means source i.
    ids[i] = keys[i].empty() ? std::nullopt : core::BusNameResolver::find_bank(bus, keys[i]);
  }
  // Stored with the results, misses included: a missing bank is looked for again once the bus's
  // generation moves.
  generation = bus.generation();
}

}  // namespace

void AutomapBankIds::find_sources_again(std::span<const std::string> collectors,
                                        std::span<const std::string> devices,
                                        core::BusView node_bus, core::BusView working_bus) {
  // The two buses change independently, so each list is searched again on its own; a change on the
  // working bus does not cost a search of the collectors.
  if (!known(node_generation_, node_bus, collectors_.size(), collectors.size())) {
    find_banks(collectors, node_bus, node_generation_, collectors_);
  }
  if (!known(working_generation_, working_bus, devices_.size(), devices.size())) {
    find_banks(devices, working_bus, working_generation_, devices_);
  }
}

AutomapBankIds& automap_bank_ids(NodeStateTable& table, std::uint64_t key) {
  return automap_bank_ids(node_state_or_default(table, key));
}

AutomapBankIds& automap_bank_ids(NodeState& state) {
  Box<AutomapBankIds>& ids = state.automap_banks;
  // Created on the node's first evaluation and then kept in its state, which is what carries the
  // ids from tick to tick.
  if (!ids) ids = make_box<AutomapBankIds>();
  return *ids;
}

// Elements that are not strings become empty text instead of being skipped, because callers pair
// the result with ports by index. An absent parameter gives an empty list.
std::vector<std::string> string_elements(const Node& node, std::string_view name) {
  std::vector<std::string> out;
  if (const auto items = core::param_array(node.params, name)) {
    for (const Json& e : *items)
      out.push_back(e.is_string() ? e.get_ref<const std::string&>() : "");
  }
  return out;
}

AutomapParams AutomapParams::from_node(const Node& node) {
  AutomapParams p;
  p.device = str_param(node, "_automap_device_id");
  p.collector = str_param(node, "_automap_collector_id");
  p.output_count = node.output_count;
  p.inputs = node.inputs;
  p.input_devs = string_elements(node, "_automap_input_devs");
  p.input_collectors = string_elements(node, "_automap_input_collectors");

  const std::string_view source_dev = str_param(node, "_fb_source_dev");
  if (const auto inlets = core::param_array(node.params, "_fb_inlet_ids");
      inlets && !source_dev.empty()) {
    const bool override_ = core::param_bool(node.params, "fb_override", false);
    // The bank name stays empty unless there are inlet ids and a source device, and route_feedback
    // takes the empty name as nothing to write. With fb_override set, device "x" gives
    // "feedback_override:x", otherwise "feedback_inject:x".
    p.feedback_bank = override_ ? "feedback_override:" : "feedback_inject:";
    p.feedback_bank.append(source_dev);
    p.inlet_ids = string_elements(node, "_fb_inlet_ids");
  }
  if (const auto outlets = core::param_array(node.params, "_fb_outlet_ids")) {
    auto& ids = p.outlet_ids.emplace();
    for (const Json& e : *outlets) {
      if (e.is_string()) {
        ids.emplace_back(e.get_ref<const std::string&>());
      } else {
        // A non-string outlet keeps its place as an empty optional, so outlet k still belongs to
        // output k + 1.
        ids.emplace_back();
      }
    }
  }
  p.dest_dev = str_param(node, "_fb_dest_dev");
  p.collect_pin_ids = string_elements(node, "_collect_pin_ids");
  // Parsed here once per pin, in the same order as collect_pin_ids, so index k in one list goes
  // with index k in the other.
  for (const std::string& pin : p.collect_pin_ids) p.collect_midi.push_back(MidiOutput::of(pin));

  // Preparing a node again gives a new serial even if nothing in it changed, which makes ids kept
  // from the earlier parameters count as stale.
  p.serial = next_preparation_serial();
  return p;
}

void seed_collector_bank(const AutomapParams& p, std::uint64_t key, const BusMap& working_bus,
                         BusMap& node_bus) {
  seed_collector_bank(p.device, p.collector, key, working_bus, node_bus);
}

void seed_collector_bank(std::string_view device, std::string_view collector, std::uint64_t key,
                         const BusMap& working_bus, BusMap& node_bus) {
  const BankKey target("collector:", key);
  if (!collector.empty()) {
    node_bus.copy_written(collector, target);
    // Runs after the collector's pins are copied, so the device fills the static pins the
    // collector left open instead of overwriting them.
    node_bus.fill_static_pins(target, device_slots(working_bus, device));
  } else if (!device.empty()) {
    // With a device alone there is nothing to copy first. With neither name the function writes
    // nothing.
    node_bus.merge_bank(target, "", device_slots(working_bus, device));
  }
  if (!device.empty()) copy_prefixed_pins(working_bus, device, target, node_bus);
}

std::optional<core::BankId> CollectorSeedIds::seed(std::uint64_t serial, std::string_view device,
                                                   std::string_view collector, std::uint64_t key,
                                                   core::BusView working_bus,
                                                   core::MutableBusView node_bus) {
  // The ids depend on the names, which the serial stands for, on the node's key and on both buses;
  // a change in one of them sends the call through the name lookup again.
  if (serial != serial_ || key != key_ || node_generation_ != node_bus.generation() ||
      working_generation_ != working_bus.generation() || node_generation_ == 0 ||
      working_generation_ == 0) {
    find_again(serial, device, collector, key, working_bus, node_bus);
  }
  if (!sources_) return std::nullopt;
  const core::SignalBank* device_bank = device_ ? &working_bus.bank_at(*device_) : nullptr;
  // Tests the collector's name, not its id: a collector that is named but has no bank yet still
  // takes this branch, and the device fills the static pins.
  if (!collector.empty()) {
    if (collector_) node_bus.copy_written(*collector_, *target_);
    node_bus.fill_static_pins(*target_, device_bank);
  } else {
    node_bus.merge_bank(*target_, std::nullopt, device_bank);
  }
  if (!device.empty()) {
    copy_prefixed_pins(working_bus, device, device_bank, *target_, node_bus, passed_);
  }
  return target_;
}

void CollectorSeedIds::find_again(std::uint64_t serial, std::string_view device,
                                  std::string_view collector, std::uint64_t key,
                                  core::BusView working_bus, core::MutableBusView node_bus) {
  serial_ = serial;
  key_ = key;
  target_.reset();
  // Remembered so that a node with neither source makes no bank and seed returns no id on the
  // quick path too.
  sources_ = !collector.empty() || !device.empty();
  // Made before the sources are found: making a bank keeps every id handed out before it, and
  // the collector may be the node's own bank.
  using core::BusNameResolver;
  if (sources_) target_ = BusNameResolver::bank_index(node_bus, BankKey("collector:", key));
  collector_ = collector.empty() ? std::nullopt : BusNameResolver::find_bank(node_bus, collector);
  device_ = device.empty() ? std::nullopt : BusNameResolver::find_bank(working_bus, device);
  // Read after the bank is made, since making it can change the generation; an earlier reading
  // would look stale on the next call.
  node_generation_ = node_bus.generation();
  working_generation_ = working_bus.generation();
}

core::BankId CollectorSeedIds::own_bank(std::uint64_t key, core::MutableBusView node_bus) {
  // This id depends on the key and the node bus, so the working bus and the serial, which seed
  // also checks, are left out.
  if (target_ && key == key_ && node_generation_ == node_bus.generation()) return *target_;
  const std::uint64_t before = node_bus.generation();
  target_ = core::BusNameResolver::bank_index(node_bus, BankKey("collector:", key));
  // Making the bank changes the tables by that bank alone: the ids found before still hold.
  if (before == node_generation_ && key == key_) node_generation_ = node_bus.generation();
  return *target_;
}

CollectorSeedIds& collector_seed_ids(NodeState& state) {
  if (!state.collector_seed) state.collector_seed = make_box<CollectorSeedIds>();
  return *state.collector_seed;
}

// Borrows the two names from the node, so it allocates nothing either.
void seed_collector_bank(const Node& node, std::uint64_t key, const BusMap& working_bus,
                         BusMap& node_bus) {
  seed_collector_bank(str_param(node, "_automap_device_id"),
                      str_param(node, "_automap_collector_id"), key, working_bus, node_bus);
}

void eval_automap_fork(const AutomapParams& p, std::uint64_t key,
                       std::span<const std::vector<Signal>> outs, core::BusView working_bus,
                       core::MutableBusView node_bus) {
  AutomapBankIds ids;
  eval_automap_fork(p, key, outs, working_bus, node_bus, ids);
}

void eval_automap_fork(const AutomapParams& p, std::uint64_t key,
                       std::span<const std::vector<Signal>> outs, core::BusView working_bus,
                       core::MutableBusView node_bus, AutomapBankIds& ids) {
  // A fork without outputs has no bank to publish, and the count minus one used below would wrap
  // around at zero.
  if (p.output_count == 0) return;
  const double n = static_cast<double>(p.output_count);
  std::uint64_t index = 0;
  const Signal sel = input_at(p.inputs, 1, outs);
  if (sel.is_bool()) {
    index = sel.bool_value() ? 1 : 0;
  } else if (sel.is_float()) {
    // clamp lets NaN through, as both of its comparisons are false, so it has to be caught before
    // the cast to an integer.
    const float v = std::clamp(sel.float_value(), 0.0f, 1.0f);
    // A NaN select reads as 0.
    const double pos = std::isnan(v) ? 0.0 : std::floor(static_cast<double>(v) * (n - 0.5));
    index = std::min(p.output_count - 1, static_cast<std::uint64_t>(pos));
  }
  // A Bool select on a one-output fork still writes only an output the fork has.
  index = std::min(index, p.output_count - 1);
  ids.begin(p.serial, static_cast<std::size_t>(p.output_count), node_bus);
  // The bank of the chosen output is the one published on this tick. It is obtained before the
  // sources are looked up, because making it can change the node bus's generation.
  const core::BankId target = ids.target(static_cast<std::size_t>(index), node_bus,
                                         [&] { return BankKey("forksel:", key, index); });
  ids.find_sources({&p.collector, 1}, {&p.device, 1}, node_bus, working_bus);
  publish_bank(target, ids.collector(0), p.device, ids.device(0), working_bus, node_bus,
               ids.passed());
}

void eval_automap_fork(const Node& node, std::uint64_t key,
                       std::span<const std::vector<Signal>> outs, core::BusView working_bus,
                       core::MutableBusView node_bus) {
  eval_automap_fork(AutomapParams::from_node(node), key, outs, working_bus, node_bus);
}

void eval_automap_selector(const AutomapParams& p, std::uint64_t key,
                           std::span<const std::vector<Signal>> outs, core::BusView working_bus,
                           core::MutableBusView node_bus, AliasMap& alias_map) {
  AutomapBankIds ids;
  eval_automap_selector(p, key, outs, working_bus, node_bus, alias_map, ids);
}

void eval_automap_selector(const AutomapParams& p, std::uint64_t key,
                           std::span<const std::vector<Signal>> outs, core::BusView working_bus,
                           core::MutableBusView node_bus, AliasMap& alias_map,
                           AutomapBankIds& ids) {
  // Port 0 is the select, the rest are sources. The size is tested before subtracting to avoid
  // unsigned wrap, and at least one source is assumed so that m - 1 stays valid.
  const std::size_t m = std::max<std::size_t>(p.inputs.size() > 0 ? p.inputs.size() - 1 : 0, 1);
  std::size_t index = 0;
  const Signal sel = input_at(p.inputs, 0, outs);
  if (sel.is_bool()) {
    index = sel.bool_value() ? 1 : 0;
  } else if (sel.is_float()) {
    const float v = std::clamp(sel.float_value(), 0.0f, 1.0f);
    // Splits 0 to 1 into m equal steps: with three sources, 0.5 gives floor(1.5) = 1, while 1.0
    // gives 3, which the next line brings down to 2. The fork scales differently, so one select
    // value can choose different positions in the two modules.
    const double pos = std::isnan(v) ? 0.0 : std::floor(static_cast<double>(v) * m);
    index = std::min(m - 1, static_cast<std::size_t>(pos));
  }
  // A Bool select with a single input port still picks a source that has a port.
  index = std::min(index, m - 1);
  // The lists may be shorter than the number of ports; a source beyond their end has empty names
  // rather than being read out of range.
  const std::string_view device =
      index < p.input_devs.size() ? std::string_view(p.input_devs[index]) : "";
  const std::string_view collector =
      index < p.input_collectors.size() ? std::string_view(p.input_collectors[index]) : "";
  const BankKey target_key("forksel:", key, 0);
  // A collector stands in front of the device it draws on, so its name is used for the alias and
  // for feedback when both are given.
  const std::string_view source = !collector.empty() ? collector : device;
  ids.begin(p.serial, 1, node_bus);
  if (!source.empty()) {
    // Links this node's bank to the source chosen now, and is rewritten on each tick because the
    // select can move. With no source, no alias is written and no feedback is merged.
    alias_map.insert_or_assign(target_key.view(), source);
    // The feedback of the source the select input picks on this tick.
    ids.game_feedback().merge(node_bus, p.serial, index, source, target_key);
  }
  const core::BankId target = ids.target(0, node_bus, [&] { return target_key.view(); });
  // Looks up the banks of all inputs, not just the chosen one, so moving the select needs no new
  // search.
  ids.find_sources(p.input_collectors, p.input_devs, node_bus, working_bus);
  publish_bank(target, ids.collector(index), device, ids.device(index), working_bus, node_bus,
               ids.passed());
}

void eval_automap_selector(const Node& node, std::uint64_t key,
                           std::span<const std::vector<Signal>> outs, core::BusView working_bus,
                           core::MutableBusView node_bus, AliasMap& alias_map) {
  eval_automap_selector(AutomapParams::from_node(node), key, outs, working_bus, node_bus,
                        alias_map);
}

void route_feedback(const AutomapParams& p, std::span<const std::vector<Signal>> outs,
                    core::BusView working_bus, core::MutableBusView node_bus,
                    std::vector<Signal>& result) {
  ModuleBusIds ids;
  route_feedback(p, outs, working_bus, node_bus, result, ids);
}

void route_feedback(const AutomapParams& p, std::span<const std::vector<Signal>> outs,
                    core::BusView working_bus, core::MutableBusView node_bus,
                    std::vector<Signal>& result, ModuleBusIds& ids) {
  // Positions in ids: bank 0 is the feedback bank (node bus) or the destination (working bus);
  // pin k is inlet k (node bus) or outlet k (working bus).
  if (!p.feedback_bank.empty()) {
    for (std::size_t k = 0; k < p.inlet_ids.size(); ++k) {
      const std::string& pin = p.inlet_ids[k];
      // Inlet k reads port k + 1. An unnamed inlet is skipped, which keeps the numbering of the
      // ones after it.
      if (pin.empty() || k + 1 >= p.inputs.size()) continue;
      const Signal v = input_at(p.inputs, k + 1, outs);
      if (v.is_empty()) continue;
      // Resolved inside the loop, after the empty check: when no inlet has a value, the feedback
      // bank is not asked for at all.
      const core::BankId bank = ids.node.bank(node_bus, 0, p.feedback_bank);
      const core::PinId id = ids.node.pin(node_bus, k, pin);
      core::SignalBank& b = node_bus.bank_at(bank);
      // Adds to what other nodes have put on this pin, see accumulate_feedback, instead of
      // replacing it.
      b.set(id, accumulate_feedback(b.get(id), v));
    }
  }
  // Runs even without outlets, so values from an earlier tick do not remain in result. Output 0
  // stays empty in this function.
  result.assign(p.output_count, Signal::empty());
  if (!p.outlet_ids) return;
  const auto& outlets = *p.outlet_ids;
  for (std::size_t k = 0; k < outlets.size(); ++k) {
    if (k + 1 >= p.output_count) break;
    if (!outlets[k] || p.dest_dev.empty()) continue;
    // Looks up without creating: the working bus is just read here, and a destination that is not
    // present leaves the output empty.
    const std::optional<core::BankId> bank = ids.working.find_bank(working_bus, 0, p.dest_dev);
    if (!bank) continue;
    const std::optional<core::PinId> id = ids.working.find_pin(working_bus, k, *outlets[k]);
    if (!id) continue;
    if (const Signal* s = working_bus.bank_at(*bank).get(*id)) result[k + 1] = *s;
  }
}

void route_feedback(const Node& node, std::span<const std::vector<Signal>> outs,
                    core::BusView working_bus, core::MutableBusView node_bus,
                    std::vector<Signal>& result) {
  route_feedback(AutomapParams::from_node(node), outs, working_bus, node_bus, result);
}

namespace {

// The devices a node's requests go to: its non-empty "_upstream_device_ids", else its
// "_automap_device_id" when that is not empty.
std::vector<std::string_view> request_devices(const Node& node) {
  std::vector<std::string_view> devices;
  if (const auto ids = core::param_array(node.params, "_upstream_device_ids")) {
    for (const Json& e : *ids) {
      if (e.is_string() && !e.get_ref<const std::string&>().empty()) {
        devices.emplace_back(e.get_ref<const std::string&>());
      }
    }
  }
  // The fallback also applies when the list exists but holds nothing usable, such as empty
  // strings.
  if (devices.empty()) {
    const std::string_view dev = str_param(node, "_automap_device_id");
    if (!dev.empty()) devices.push_back(dev);
  }
  return devices;
}

// The pins a bank asks its devices with, in the order of DeviceRequests::banks, and the bank key
// prefix each request is sent on under.
constexpr std::string_view kRequestPins[2] = {"orient_neutral", "gyro_calibrate"};
// Index k pairs a pin with its prefix: "orient_neutral" for a device "x" is sent on under
// "__orient_neutral__:x". Changing the order of one array without the other would swap the two
// requests.
constexpr std::string_view kRequestPrefixes[2] = {"__orient_neutral__:", "__gyro_cal__:"};

}  // namespace

DeviceRequests DeviceRequests::from_node(const Node& node) {
  DeviceRequests r;
  for (const std::string_view device : request_devices(node)) {
    for (std::size_t k = 0; k < 2; ++k) {
      // Copies the device names into owned strings, so the requests can outlive the node they were
      // read from.
      r.banks[k].push_back(std::string(kRequestPrefixes[k]).append(device));
    }
  }
  return r;
}

void DeviceRequestIds::forward(const DeviceRequests& requests, core::BankId bank,
                               core::MutableBusView bus) {
  if (generation_ != bus.generation() || generation_ == 0) {
    for (std::size_t k = 0; k < 2; ++k) {
      // Finds without adding the pin: if the bus does not know the name, no bank on it can hold a
      // request, and the slot stays empty.
      pins_[k] = core::BusNameResolver::find_pin(bus, kRequestPins[k]);
      targets_[k].assign(requests.banks[k].size(), std::nullopt);
    }
    generation_ = bus.generation();
  }
  // Both requests are read before anything is written, so creating or setting a target bank cannot
  // alter what this call decides.
  bool active[2] = {false, false};
  for (std::size_t k = 0; k < 2; ++k) {
    const Signal* s = pins_[k] ? bus.bank_at(bank).get(*pins_[k]) : nullptr;
    active[k] = s != nullptr && s->as_bool();
  }
  for (std::size_t k = 0; k < 2; ++k) {
    if (!active[k]) continue;
    // The pin is known: the bank holds it.
    for (std::size_t d = 0; d < requests.banks[k].size(); ++d) {
      std::optional<core::BankId>& target = targets_[k][d];
      // A new bank renews the bus's tables; the ids found under the old ones still hold, and the
      // next call finds them all again.
      if (!target) target = core::BusNameResolver::bank_index(bus, requests.banks[k][d]);
      // Sent as Bool true whatever kind the source pin had; an inactive request writes nothing,
      // not even false.
      bus.bank_at(*target).set(*pins_[k], Signal::make_bool(true));
    }
  }
}

DeviceRequestIds& device_request_ids(NodeState& state) {
  if (!state.device_requests) state.device_requests = make_box<DeviceRequestIds>();
  return *state.device_requests;
}

void forward_device_requests(const Node& node, std::string_view bank, BusMap& bus) {
  const std::optional<core::BankId> own = bus.find_bank(bank);
  // A bank that does not exist cannot hold a request, so the device list is not even built.
  if (!own) return;
  DeviceRequestIds ids;
  ids.forward(DeviceRequests::from_node(node), *own, bus);
}

void mark_consumed(std::string_view bank, std::string_view name, BusMap& bus) {
  // Kept per thread so that its capacity is reused and repeated marking need not allocate for each
  // name.
  thread_local std::string marker;
  marker.assign("__consumed__:").append(name);
  bus.set(bank, marker, Signal::make_int(1));
}

namespace {

// Reports each name of both lists, followed, for a dpad or stick direction, by the axis behind it
// and that axis's parent vector pin where there is one. Consuming a direction thus covers the
// other pins that show the same movement. Names can be reported more than once, which does no harm
// to the markers, as they are set to the same 1 again.
template <class Fn>
void consumed_names(std::span<const std::string> first, std::span<const std::string> second,
                    Fn&& fn) {
  for (const auto list : {first, second}) {
    for (const std::string& name : list) {
      fn(std::string_view(name));
      const bool direction = name == "dpad_up" || name == "dpad_down" || name == "dpad_left" ||
                             name == "dpad_right" || stick_direction_axis(name).has_value();
      if (!direction) continue;
      const auto axis = direction_axis(name);
      if (!axis) continue;
      fn(std::string_view(axis->axis));
      if (const auto parent = parent_vec_pin(axis->axis)) fn(std::string_view(*parent));
    }
  }
}

}  // namespace

void mark_inputs_consumed(std::string_view bank, std::span<const std::string> first,
                          std::span<const std::string> second, BusMap& bus) {
  consumed_names(first, second, [&](std::string_view name) { mark_consumed(bank, name, bus); });
}

void mark_inputs_consumed(core::BankId bank, std::span<const std::string> first,
                          std::span<const std::string> second, core::MutableBusView bus) {
  const core::PinCatalog& catalog = core::pin_catalog();
  consumed_names(first, second, [&](std::string_view name) {
    const std::optional<core::PinId> pin = catalog.index_of(name);
    core::PinId marker = 0;
    if (pin && *pin < core::kDevicePinCount) {
      // Device pins have their marker ids in one block in the same order, so pin 5 has marker
      // consumed_base + 5 and no text is built. Other names go through the spelled-out marker
      // below.
      marker = catalog.consumed_base + *pin;
    } else {
      thread_local std::string text;
      text.assign("__consumed__:").append(name);
      marker = core::BusNameResolver::pin_index(bus, text);
    }
    bus.bank_at(bank).set(marker, Signal::make_int(1));
  });
}

void for_each_consumed_name(std::span<const std::string> first, std::span<const std::string> second,
                            const std::function<void(std::string_view)>& fn) {
  consumed_names(first, second, fn);
}

void collect_virtual_feedback_links(std::span<const Node> nodes, VirtualFeedbackLinks& links) {
  walk_links(nodes, links);
}

namespace {

// Prepares with AutomapParams and declares one bank per output, which matches the keys the fork
// builds with the output's index at the end.
constexpr ModuleEntry kForkModule{"module.automap_fork", prepare_as<AutomapParams>, fork_module,
                                  OutputShape::BankPerOutput};
// Declares a single bank: the selector publishes under index 0 whichever source it picks.
constexpr ModuleEntry kSelectorModule{"module.automap_selector", prepare_as<AutomapParams>,
                                      selector_module, OutputShape::Bank};
// Delivers through the result vector instead of a bank, so its outputs are the plain signals that
// route_feedback fills in.
constexpr ModuleEntry kFeedbackControlModule{"module.feedback_control", prepare_as<AutomapParams>,
                                             feedback_module, OutputShape::Result};
constexpr ModuleEntry kCombinerModule{"module.automap_combiner", prepare_as<CombinerParams>,
                                      combiner_module, OutputShape::Bank};
constexpr ModuleEntry kCurveModule{"module.automap_response_curve", prepare_as<AutomapCurveParams>,
                                   curve_module, OutputShape::Curve};
// Shares preparation and evaluation with the one-way curve; the entry differs in its name and
// output shape.
constexpr ModuleEntry kTwowayCurveModule{"module.automap_twoway_response_curve",
                                         prepare_as<AutomapCurveParams>, curve_module,
                                         OutputShape::TwowayCurve};

}  // namespace

// Registers the module evaluators, then the sink routing and feedback steps, and last starts the
// writer for the correlation log.
void install_publish_evaluators() {
  for (const ModuleEntry* e : {&kForkModule, &kSelectorModule, &kFeedbackControlModule,
                               &kCombinerModule, &kCurveModule, &kTwowayCurveModule}) {
    install_module(*e);
  }
  // Static because its address is handed over and must stay valid after this function returns.
  static constexpr SinkRoutingEntry kSinkRouting{prepare_as<SinkParams>, sink_step};
  install_sink_routing(&kSinkRouting);
  install_feedback_steps();
  // The combiner's correlation queues its lock lines on the tick; this passes them on.
  start_correlation_log_writer();
}

}  // namespace tavix::graph
