// What each physical controller receives as feedback in a tick: routed feedback merged from the
// graph's routing banks with network, override and inject precedence, game feedback gathered for
// the streaming modules, the device's pad-click, trackpad and grip settings pins, and the click
// tone helpers of the tick's tone generator. Between ticks the layer keeps only the ids it found
// on the buses (in the graph's and the sinks' states).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/feedback.h"
#include "tavix/core/node_params.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_id_cache.h"
#include "tavix/core/signal.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/graph.h"

namespace tavix::graph {

// The feedback catalogue: the module catalogue's feedback rows, in order, each a level or a
// click (the Bool rows).
enum class FeedbackChannelKind : std::uint8_t { Level, Click };
std::span<const core::DevicePin> feedback_catalog();
FeedbackChannelKind feedback_channel_kind(const core::DevicePin& row);

// The level of a Float or Bool shaped into an amplitude between floor and ceiling with an
// exponent; zero, negative and false give Float 0; other kinds pass unchanged.
core::Signal shape_rumble_amplitude(core::Signal signal, float floor, float ceiling,
                                    float exponent);

// Whether any "feedback_net:", "feedback_override:" or "feedback_inject:" bank holds a value.
bool has_feedback_routing(core::BusView node_bus);
// Whether the bus has a bank of one of those prefixes at all, empty or not.
bool has_feedback_banks(core::BusView bus);

// The device channel a routed pin lands on, and its value: the pin itself, else its first
// fallback the device offers; nothing for a wired target. A channel other than the pin that is
// an HD amplitude takes the shaped amplitude.
std::optional<std::pair<std::string_view, core::Signal>> map_routed_feedback(
    std::string_view pin, const core::Signal& value, std::span<const std::string> channels,
    std::span<const std::vector<WireSource>> channel_wires);

// At most this many feedback channels are told apart (the catalogue has fewer).
inline constexpr std::size_t kMaxFeedbackRows = 64;

// The feedback catalogue's rows by the pin ids of one bus (a feedback channel is no catalogue
// pin, so its id is the bus's own).
class FeedbackRowIds {
 public:
  static constexpr std::uint8_t kNoRow = 0xFF;
  // Finds the ids on bus.
  void build(core::BusView bus);
  // The same, only when the bus's tables are not the ones they were found on.
  void follow(core::BusView bus) {
    if (generation_ == 0 || generation_ != bus.generation()) build(bus);
  }
  std::uint8_t row(core::PinId pin) const { return pin < rows_.size() ? rows_[pin] : kNoRow; }

 private:
  std::uint64_t generation_ = 0;
  std::vector<std::uint8_t> rows_;  // by pin id
};

// The feedback channels a bank holds a value in: a bit per row, with their pins. The values are
// read from the bank, which must not be written or moved meanwhile.
struct FeedbackRowPins {
  const core::SignalBank* bank = nullptr;
  std::uint64_t present = 0;
  std::array<core::PinId, kMaxFeedbackRows> pins;  // of the present rows

  void read(const core::SignalBank& from, const FeedbackRowIds& rows);
  // Calls fn(row, value) for each present row, in catalogue order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (std::uint64_t left = present; left != 0; left &= left - 1) {
      const auto row = static_cast<std::size_t>(std::countr_zero(left));
      fn(row, *bank->get(pins[row]));
    }
  }
};

// What a device's routed feedback lands on, worked out from its binding when its sink is
// prepared: the keys of its routing banks, per feedback channel the device channel it lands on,
// the channels an override clears, and the click tone pins the device takes.
struct FeedbackRouting {
  static constexpr std::uint8_t kNone = 0xFF;
  std::string device;
  std::array<std::string, 4> banks;  // "feedback_net:", "_override:", "_inject:", "_click_tone:"
  // Per feedback catalogue row: its target's position in targets (kNone: it lands nowhere), its
  // class (core::FeedbackClass; kNone for Other), and a bit when the value is shaped into an HD
  // amplitude.
  std::array<std::uint8_t, kMaxFeedbackRows> target;
  std::array<std::uint8_t, kMaxFeedbackRows> row_class;
  std::uint64_t shaped = 0;
  std::vector<std::string_view> targets;  // texts of static lifetime
  // The device's unwired channels of a class an override clears, with their classes.
  std::vector<std::string> clear_channels;
  std::vector<std::uint8_t> clear_classes;
  std::uint8_t tone_clicks = 0;  // a bit per click the device offers (kClickTonePins' groups)

  static FeedbackRouting of(const DeviceBinding& device);
};

// The ids the routing of one device finds on the buses, kept in its sink's state from tick to
// tick and found again when a bus's tables change.
struct FeedbackRoutingIds {
  std::uint64_t node_generation = 0;
  std::array<std::optional<core::BankId>, 4> banks;  // FeedbackRouting::banks on the node bus
  FeedbackRowIds rows;                               // on the node bus
  core::BankIdCache device;                          // on the output bus
  core::PinIdCache targets;                          // on the output bus
  std::uint64_t clear_generation = 0;
  std::vector<std::optional<core::PinId>> clear_ids;  // on the output bus
  core::PinIdCache tone_in;                           // on the node bus
  core::PinIdCache tone_out;                          // on the output bus
};

// Merges the routed feedback of one non-virtual device into its bank of the output bus.
void apply_feedback_routing(const FeedbackRouting& routing, FeedbackRoutingIds& ids,
                            core::BusView node_bus, core::MutableBusView output_bus);
// The same, working the routing and the ids out on the call.
void apply_feedback_routing(const DeviceBinding& device, const core::BusMap& node_bus,
                            core::BusMap& output_bus);

// Whether the nodes (child graphs included) hold a feedback streaming module.
bool graph_has_feedback_stream_module(std::span<const Node> nodes);

// The game feedback a graph carries to its physical devices' "feedback_game:" banks, from their
// feedback sources and from the virtual devices whose feedback goes to them (largest value per
// channel): the routes are worked out from the nodes once per preparation of the graph, their
// banks and the channels' pins found once per generation of the buses' tables.
class GameFeedbackRoutes {
 public:
  // Works the routes out from nodes, unless they were for serial (0: never kept).
  void plan(std::span<const Node> nodes, std::uint64_t serial);
  void merge(core::BusView working_bus, core::MutableBusView node_bus);

 private:
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFEu;
  struct Route {
    std::string source;  // a bank of the working bus
    std::string target;  // "feedback_game:" and the device's key, on the node bus
    std::uint32_t source_bank = kUnknown;
    std::uint32_t target_bank = kUnknown;
  };
  void follow(core::BusView working_bus, core::BusView node_bus);

  std::uint64_t serial_ = 0;
  std::vector<Route> routes_;
  std::uint64_t working_generation_ = 0;
  std::uint64_t node_generation_ = 0;
  FeedbackRowIds rows_;                                    // on the working bus
  std::array<std::uint32_t, kMaxFeedbackRows> node_pins_;  // by row, on the node bus
};

// Fills the "feedback_game:" banks of the physical devices from their feedback sources and from
// the virtual devices whose feedback goes to them (largest value per channel).
void collect_game_feedback(std::span<const Node> nodes, const core::BusMap& working_bus,
                           core::BusMap& node_bus);
// The same without the test for a streaming module (the caller knows the graph has one).
void collect_streamed_feedback(std::span<const Node> nodes, const core::BusMap& working_bus,
                               core::BusMap& node_bus);

// Merges "feedback_game:<from>" into "feedback_game:<to>" of the bus, the largest value per
// channel.
void merge_game_feedback(core::BusMap& bus, std::string_view from, std::string_view to);

// The same merge by ids, for a node that merges from one of a fixed list of sources each tick
// (the AutoMap selector): whether the bus has a game feedback bank, the feedback channels' pin
// ids, each source's bank and the target bank are found once per generation of the bus's tables
// and kept here from tick to tick.
class GameFeedbackIds {
 public:
  // Merges "feedback_game:<from>" into "feedback_game:<to>" as merge_game_feedback does. from is
  // source slot's text and to the target's: the caller passes the same texts for a slot and for
  // the target under one serial.
  void merge(core::MutableBusView bus, std::uint64_t serial, std::size_t slot,
             std::string_view from, std::string_view to);

 private:
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFEu;

  void find_again(core::BusView bus, std::uint64_t serial);

  std::uint64_t generation_ = 0;
  std::uint64_t serial_ = 0;
  bool any_game_bank_ = false;
  FeedbackRowIds rows_;
  std::vector<std::uint32_t> sources_;  // by slot: the source's bank id, kUnknown or kAbsent
  std::uint32_t target_ = kUnknown;
};

// The device settings a sink writes every tick, read once from its parameters, and its routed
// feedback.
struct SinkFeedbackSettings {
  FeedbackRouting routing;
  std::string device;
  bool pad_click = false;  // the device offers "tp_l_click"
  bool pad_click_off = false;
  std::array<std::array<float, 5>, 2> pad_click_values{};  // mode, gain, hz, ms, soft; l and r
  std::array<float, 4> trackpad{};  // tp_stabilize, tp_click_force_l and _r, tp_click_hold
  std::optional<float> grip_touch;
  std::optional<float> grip_release;
};
SinkFeedbackSettings read_sink_feedback_settings(const Node& node);

// The output bus's ids of the device bank and the settings pins a sink writes, kept in the sink's
// state from tick to tick and found again when the bus's tables change.
struct SinkSettingsIds {
  core::BankIdCache device;
  std::array<core::PinIdCache, 2> pad_click;  // left, right
  core::PinIdCache trackpad;
  core::PinIdCache grip;
  FeedbackRoutingIds routing;
};

void write_pad_click_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus,
                              SinkSettingsIds& ids);
void write_trackpad_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus,
                             SinkSettingsIds& ids);
void write_grip_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus,
                         SinkSettingsIds& ids);
// The same, finding the ids on the call.
void write_pad_click_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus);
void write_trackpad_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus);
void write_grip_settings(const SinkFeedbackSettings& s, core::MutableBusView output_bus);

// The haptic output the tick chose for a device's click tones.
enum class ToneOutput : std::uint8_t { Actuator = 0, HdAmp = 1, HdRumble = 2, Motors = 3 };

struct ClickTone {
  float gain_db = 0.0f;
  float hz = 0.0f;
  float ms = 0.0f;
  float soft = 0.0f;
};

// keys: gain, frequency, duration and softness parameter keys.
ClickTone read_click_tone(const core::NodeParams& params, std::span<const std::string_view, 4> keys,
                          bool release, ToneOutput output);
float tone_duration(const ClickTone& tone, ToneOutput output);
float normalize_tone_frequency(ToneOutput output, float hz);
// side 0 left, 1 right.
void write_hd_tone(const DeviceBinding& device, int side, float amplitude, float frequency,
                   core::BusMap& output_bus);

// Installs the feedback layer's device steps into the tick's registry.
void install_feedback_steps();

}  // namespace tavix::graph
