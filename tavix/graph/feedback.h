// What each physical controller receives as feedback in a tick: routed feedback merged from the
// graph's routing banks with network, override and inject precedence, game feedback gathered for
// the streaming modules, the device's pad-click, trackpad and grip settings pins, and the click
// tone helpers of the tick's tone generator. The layer keeps no state between ticks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// Merges the routed feedback of one non-virtual device into its bank of the output bus.
void apply_feedback_routing(const DeviceBinding& device, const core::BusMap& node_bus,
                            core::BusMap& output_bus);

// Whether the nodes (child graphs included) hold a feedback streaming module.
bool graph_has_feedback_stream_module(std::span<const Node> nodes);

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
  static constexpr std::uint8_t kNoRow = 0xFF;

  void find_again(core::BusView bus, std::uint64_t serial);

  std::uint64_t generation_ = 0;
  std::uint64_t serial_ = 0;
  bool any_game_bank_ = false;
  std::vector<std::uint8_t> rows_;      // by pin id: its feedback channel row, or kNoRow
  std::vector<std::uint32_t> sources_;  // by slot: the source's bank id, kUnknown or kAbsent
  std::uint32_t target_ = kUnknown;
};

// The device settings a sink writes every tick, read once from its parameters.
struct SinkFeedbackSettings {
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
