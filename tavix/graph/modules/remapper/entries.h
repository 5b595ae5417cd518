// The remapper's mapping entries as the tick reads them: every entry of the node's "mappings"
// parameter read once, when the node is prepared, with its input and output names classified,
// its activation and shaping settings and its hold-back class decided. The node's parameters
// outlive the record (a changed node is prepared again), so names are borrowed from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/imu_pins.h"
#include "tavix/core/node_params.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_frame.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/modules/remapper/passthrough.h"
#include "tavix/graph/modules/shared/automap_sources.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/publish/device_requests.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

// A whole stick named as an input or output.
enum class RemapStick : std::uint8_t { None, Left, Right };

struct RemapInput {
  std::string_view name;
  std::optional<AxisSign> direction;      // a stick direction
  const core::ImuPinSpec* imu = nullptr;  // an IMU direction pin
  bool special = false;                   // a stick, trigger, pressure, MIDI or IMU source
  // A button-like name that no shaping can judge: it is on when the frame reads it true. Read
  // through its catalogue id when it has one.
  bool plain = false;
  std::optional<core::PinId> id;
  bool identity = false;                // also an output of its entry: never consumed
  std::uint32_t nid = 0;                // the node's number for the name (RemapperParams::names)
  RemapStick stick = RemapStick::None;  // "left_stick" / "right_stick": the whole stick
};

// Whether a plain input is on in the frame.
bool plain_input_on(const RemapInput& in, const core::PinFrame& frame);

struct RemapEntry;
// The chord test of an entry whose inputs are all plain: every input on (an empty chord is on).
bool plain_chord_on(const RemapEntry& entry, const core::PinFrame& frame);
// The input's flag under the entry's shaping, undecided inputs read from the frame.
bool input_active(const RemapEntry& entry, const RemapInput& in, const core::PinFrame& frame);

// What an output name does.
enum class OutputRole : std::uint8_t {
  TouchGesture,    // "touch_left" .. "touch_swipe_y": a synthetic touch point
  Macro,           // macro, menu and flick pins, into the bank "macro"
  WholeStick,      // "left_stick", "right_stick"
  StickDirection,  // adds to its stick axis
  Trigger,         // "left_trigger", "btn_lt_dig" and the right ones: adds to the trigger
  MidiNote,
  MidiContinuous,  // controllers, pressure, pitch bend and tempo
  MidiOther,       // program change, transport, system exclusive
  Plain,           // everything else, the d-pad directions and device requests included
};

struct RemapOutput {
  std::string_view name;
  OutputRole role = OutputRole::Plain;
  core::PinKind kind = core::PinKind::Bool;  // catalogue kind; Bool outside the catalogue
  std::optional<AxisSign> direction;         // StickDirection
  std::string_view trigger;                  // Trigger: "left_trigger" or "right_trigger"
  // The catalogue pin the output adds to: the stick axis (StickDirection), the trigger
  // (Trigger), the x axis of the stick (WholeStick, its y axis follows as axis_y).
  core::PinId axis = 0;
  core::PinId axis_y = 0;
  RemapStick stick = RemapStick::None;        // WholeStick
  TouchGesture gesture = TouchGesture::None;  // TouchGesture
  bool pitch_bend = false;                    // MidiContinuous
  std::string velocity_pin;                   // MidiNote: "midi:vel:" of the same note
  std::string pressure_pin;                   // MidiNote: "midi:pat:" of the same note
  std::uint32_t nid = 0;                      // the node's number for the name
};

enum class HoldBackParticipation : std::uint8_t { Excluded, Timed, OrderedOnly };
enum class HoldBackOrder : std::uint8_t { Plain, InOrderChord, Sequence };

struct HoldBackClass {
  HoldBackParticipation participation = HoldBackParticipation::Excluded;
  HoldBackOrder order = HoldBackOrder::Plain;
  bool in_order = false;
  friend bool operator==(const HoldBackClass&, const HoldBackClass&) = default;
};

struct RemapEntry {
  const core::Json* json = nullptr;  // the entry object; nothing for an entry of another type
  std::size_t in_length = 0;         // items of "in", text or not (the entry order counts them)
  std::vector<RemapInput> inputs;    // the text items of "in"
  std::vector<std::string_view> input_names;
  std::vector<std::string_view> sorted_inputs;  // by byte order
  std::vector<std::uint32_t> sorted_input_ids;  // the inputs' numbers, ascending
  std::vector<RemapOutput> outputs;             // the text items of "out"
  std::vector<std::string_view> output_names;
  std::vector<std::string_view> sorted_outputs;
  std::vector<std::string_view> identity;  // input names that are also outputs of the entry
  ActivationConfig config;
  std::uint8_t kind = PressKind::kDown;
  bool analog = false;  // mode "analog"
  InputShaping shaping;
  ChordMasks masks;
  bool plain_chord = false;  // every input is plain: the chord is on when all of them read true
  MidiVelocity midi;
  bool has_schedule = false;  // "out_gap" / "out_dur" make a timed output sequence
  OutputPlan plan;            // that sequence
  bool touch_output = false;  // an output is a touch gesture
  std::optional<bool> in_order;
  HoldBackClass hold_back;
};

// The node's parameters, read once per parameter change.
struct RemapperParams : AutomapSources {
  std::uint64_t serial = 0;              // of this preparation (the bus ids it keeps)
  DeviceRequests requests;               // where device requests are forwarded
  std::vector<MidiOutput> midi_outputs;  // by name number: the pins a MIDI output writes
  bool raw_device = false;               // the device is a raw device ("sdl:raw:"), with extra pins
  std::vector<RemapEntry> entries;       // one per "mappings" item, in order
  bool imu_inputs = false;               // some entry reads an IMU direction pin
  bool touch_outputs = false;            // some entry drives a touch gesture
  bool hold_back = false;                // some entry takes part in the hold-back stage
  // The entry order of the winner search. It depends on the input counts and on whether an entry
  // is ordered, which its hold-back class fixes, so it is decided here once.
  std::vector<std::size_t> order;
  // The plain output names of digital entries and of analog entries, each once, with their
  // catalogue kinds.
  struct PlainOutput {
    std::string_view name;
    core::PinKind kind = core::PinKind::Bool;
    std::optional<core::PinId> id;  // its catalogue id
    std::uint32_t nid = 0;
  };
  std::vector<PlainOutput> digital_plain;
  std::vector<PlainOutput> analog_plain;
  // A digital plain output is a d-pad direction; the name numbers of the analog plain outputs
  // that are d-pad directions.
  bool dpad_digital = false;
  std::vector<std::uint32_t> dpad_analog;
  // Every input and output name of the node, each once; entries refer to them by number, so the
  // tick's sets compare numbers instead of texts.
  std::vector<std::string_view> names;
  // What each name claims of the controller when it is consumed, by name number.
  std::vector<PassthroughClaims::OfName> claims;
  // The name numbers of the four directions of each stick (up, down, left, right), which a whole
  // stick consumes with it.
  std::array<std::array<std::uint32_t, 4>, 2> stick_direction_nids{};
  // The "__consumed__:" markers consuming a name writes (its own and, for a direction, its
  // axis's and that axis's parent's), in the order they are written; the marks of name number n
  // are consumed_marks[consumed_marks_of[n] .. consumed_marks_of[n + 1]).
  struct ConsumedMark {
    std::optional<core::PinId> id;  // a device pin's marker, fixed in the catalogue
    std::string text;               // any other marker, found on the bus by this text
  };
  std::vector<ConsumedMark> consumed_marks;
  std::vector<std::uint32_t> consumed_marks_of;
};

// The entry as the tick reads it; an item that is not an object reads as an empty entry.
RemapEntry read_remap_entry(const core::Json& item);

// The hold-back class of an entry.
HoldBackClass classify_hold_back_entry(const RemapEntry& entry);

}  // namespace tavix::graph
