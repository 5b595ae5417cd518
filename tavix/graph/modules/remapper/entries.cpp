/*
 * Turns one JSON mapping item into a record of classified names, and answers whether that record's
 * inputs are on in a frame. Reading runs in stages: the names are collected, the settings are
 * parsed from the same object, each name is classified, and the hold-back class is derived last
 * from those results. Names are views into the JSON text, so the item has to outlive the record.
 * The frame tests read only the record and the frame, and take a shortcut past the shaping for
 * plain inputs.
 */
#include "tavix/graph/modules/remapper/entries.h"

#include <algorithm>

#include "tavix/core/menu.h"
#include "tavix/core/midi_pin.h"
#include "tavix/graph/bus_kinds.h"
#include "tavix/graph/modules/shared/input_helpers.h"

namespace tavix::graph {

using core::Json;

namespace {

// An empty result means the name is no trigger. The results are literals, so the view kept in the
// output never dangles.
std::string_view trigger_of(std::string_view name) {
  if (name == "left_trigger" || name == "btn_lt_dig") return "left_trigger";
  if (name == "right_trigger" || name == "btn_rt_dig") return "right_trigger";
  return {};
}

RemapStick stick_of(std::string_view name) {
  if (name == "left_stick") return RemapStick::Left;
  if (name == "right_stick") return RemapStick::Right;
  return RemapStick::None;
}

// The lookup is dereferenced unchecked, so pass only names the catalogue holds.
core::PinId catalogue_id(std::string_view name) {
  return *core::pin_catalog().index_of(name);
}

// The first matching test decides the role, so the order matters. Some conditions also assign
// their field; a failed one leaves it empty, and a name that matches nothing stays Plain.
RemapOutput read_output(std::string_view name) {
  RemapOutput o;
  o.name = name;
  if (const core::DevicePin* pin = core::find_device_pin(name)) o.kind = pin->kind;
  if (touch_pin_kind(name) < 3) {
    o.role = OutputRole::TouchGesture;
    o.gesture = touch_gesture_of(name);
  } else if (core::macro_pin_id(name) || core::MenuPin::parse(name) || core::is_flick_pin(name)) {
    o.role = OutputRole::Macro;
  } else if ((o.stick = stick_of(name)) != RemapStick::None) {
    o.role = OutputRole::WholeStick;
    const bool left = o.stick == RemapStick::Left;
    o.axis = catalogue_id(left ? "left_stick_x" : "right_stick_x");
    o.axis_y = catalogue_id(left ? "left_stick_y" : "right_stick_y");
  } else if ((o.direction = stick_direction_axis(name))) {
    o.role = OutputRole::StickDirection;
    o.axis = catalogue_id(o.direction->axis);
  } else if (!(o.trigger = trigger_of(name)).empty()) {
    o.role = OutputRole::Trigger;
    o.axis = catalogue_id(o.trigger);
  } else if (core::is_midi_pin(name)) {
    // Set before parsing, so a MIDI name that does not parse, or whose tag is not handled below,
    // keeps this role.
    o.role = OutputRole::MidiOther;
    if (const auto pin = core::MidiPin::parse(name)) {
      if (pin->tag == core::MidiPinTag::Note) {
        o.role = OutputRole::MidiNote;
        // Only the tag of the copy changes, so both derived names address the same note as the
        // output.
        core::MidiPin rel = *pin;
        rel.tag = core::MidiPinTag::Velocity;
        o.velocity_pin = rel.name();
        rel.tag = core::MidiPinTag::PolyAftertouch;
        o.pressure_pin = rel.name();
      } else if (is_continuous_midi(pin->tag) || pin->tag == core::MidiPinTag::Tempo) {
        o.role = OutputRole::MidiContinuous;
        o.pitch_bend = pin->tag == core::MidiPinTag::PitchBend;
      }
    }
  }
  return o;
}

// The length counts every item while names take only text: ["a", 5, "b"] gives length 3 and two
// names. Without the array both stay untouched.
void read_names(const Json& entry, std::string_view key, std::vector<std::string_view>& names,
                std::size_t* length) {
  const auto items = core::param_array(entry, key);
  if (!items) return;
  if (length != nullptr) *length = items->size();
  for (const Json& e : *items) {
    if (e.is_string()) names.emplace_back(e.get_ref<const std::string&>());
  }
}

// Takes a copy, so the entry's own list keeps the order of the JSON.
std::vector<std::string_view> sorted(std::vector<std::string_view> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool plain_input_on(const RemapInput& in, const core::PinFrame& frame) {
  const std::span<const core::Signal> slots = frame.slots();
  // An id past the end of the frame's slots falls back to the lookup by name.
  const core::Signal* s = in.id && *in.id < slots.size() ? &slots[*in.id] : frame.get(in.name);
  return s != nullptr && s->as_bool();
}

bool plain_chord_on(const RemapEntry& entry, const core::PinFrame& frame) {
  return std::all_of(entry.inputs.begin(), entry.inputs.end(),
                     [&](const RemapInput& in) { return plain_input_on(in, frame); });
}

bool input_active(const RemapEntry& entry, const RemapInput& in, const core::PinFrame& frame) {
  return in.plain ? plain_input_on(in, frame) : entry.shaping.active(frame, in.name);
}

RemapEntry read_remap_entry(const Json& item) {
  RemapEntry e;
  if (item.is_object()) {
    e.json = &item;
    read_names(item, "in", e.input_names, &e.in_length);
    read_names(item, "out", e.output_names, nullptr);
    e.config = ActivationConfig::from_params(item);
    e.shaping = InputShaping::from_params(item);
    e.midi = MidiVelocity::from_params(item);
    e.plan = OutputPlan::from_params(item, e.output_names);
    e.has_schedule = e.plan.schedule.has_value();
    // Left unset unless the value is a boolean, because the classification treats an explicit
    // false differently from no value.
    if (const Json* o = core::find_param(item, "in_order"); o != nullptr && o->is_boolean()) {
      e.in_order = o->get<bool>();
    }
  }
  e.kind = PressKind::parse(e.config.mode);
  e.analog = e.config.mode == "analog";
  for (std::string_view name : e.input_names) {
    RemapInput& in = e.inputs.emplace_back();
    in.name = name;
    in.direction = stick_direction_axis(name);
    in.imu = core::imu_pin_spec(name);
    in.special = is_special_input_name(name);
    in.plain = !in.special && !core::is_midi_pin(name) && !touch_pressure_pin(name) &&
               name != "left_stick" && name != "right_stick";
    in.id = core::pin_catalog().index_of(name);
    in.stick = stick_of(name);
    in.identity =
        std::find(e.output_names.begin(), e.output_names.end(), name) != e.output_names.end();
    // An input listed twice is flagged both times but enters the identity list once.
    if (in.identity && std::find(e.identity.begin(), e.identity.end(), name) == e.identity.end()) {
      e.identity.push_back(name);
    }
  }
  for (std::string_view name : e.output_names) {
    e.outputs.push_back(read_output(name));
    e.touch_output = e.touch_output || e.outputs.back().role == OutputRole::TouchGesture;
  }
  e.sorted_inputs = sorted(e.input_names);
  e.sorted_outputs = sorted(e.output_names);
  e.masks = chord_masks(e.input_names);
  // True for an entry without inputs too.
  e.plain_chord =
      std::all_of(e.inputs.begin(), e.inputs.end(), [](const RemapInput& in) { return in.plain; });
  // Must come last: it reads the kind, the analog and touch flags, the inputs and in_order.
  e.hold_back = classify_hold_back_entry(e);
  return e;
}

// A long press on two inputs with in_order true becomes Timed with InOrderChord; a plain press
// with the same inputs becomes OrderedOnly. With in_order false, that plain press stays Excluded.
HoldBackClass classify_hold_back_entry(const RemapEntry& e) {
  HoldBackClass c;
  if (e.analog || e.touch_output) return c;
  const bool sequence = e.kind == PressKind::kSequence;
  const std::size_t n = e.inputs.size();
  // A single special input counts as several only in a sequence.
  const bool multi = n >= 2 || (n == 1 && sequence && e.inputs[0].special);
  if (multi && e.in_order) {
    if (sequence) {
      c.order = HoldBackOrder::Sequence;
      c.in_order = *e.in_order;
    } else if (*e.in_order) {
      c.order = HoldBackOrder::InOrderChord;
      c.in_order = true;
    }
  } else if (sequence) {
    // Reached when in_order is unset or the entry is not multi; the in_order flag then stays
    // false, whatever the entry says.
    c.order = HoldBackOrder::Sequence;
  }
  if (e.kind == PressKind::kShort || e.kind == PressKind::kLong || e.kind == PressKind::kDouble) {
    c.participation = HoldBackParticipation::Timed;
  } else if (c.order != HoldBackOrder::Plain) {
    c.participation = HoldBackParticipation::OrderedOnly;
  }
  return c;
}

}  // namespace tavix::graph
