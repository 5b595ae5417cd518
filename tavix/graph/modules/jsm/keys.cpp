// The key queries of a tick: whether a key of a program is pressed, and how it reads as an
// analog value, from the input frame, the analog state and the touchpad and lean results.
#include <algorithm>
#include <cmath>

#include "tavix/graph/activation.h"
#include "tavix/graph/modules/jsm/node_tick.h"
#include "tavix/graph/modules/jsm/text.h"

namespace tavix::graph::jsm_node {

// Digital view of a key. The kind of source decides where the answer comes from: the frame's pins,
// the analog state's pressed set, the lean flags or the touch cells. Those results must already be
// up to date for this tick, since nothing is computed for them here.
bool key_pressed(const JsmTarget& key, const KeyInfo& info, const StepContext& c) {
  const JsmSource& src = info.src;
  const PinFrame& f = *c.frame;
  const JsmMacroInputs& m = *c.macros;
  // A pin without a signal reads as false here, and as 0 in the helper below.
  const auto truth = [&f, &m](const JsmFramePin& p) {
    const Signal* s = p.get(f, m);
    return s != nullptr && s->as_bool();
  };
  const auto number = [&f, &m](const JsmFramePin& p) {
    const Signal* s = p.get(f, m);
    return s != nullptr ? s->as_f32() : 0.0f;
  };
  switch (src.kind) {
    case Src::Pin:
      return truth(info.reads[0]);
    case Src::EitherPin:
      return truth(info.reads[0]) || truth(info.reads[1]);
    case Src::Trigger:
    case Src::FullPull:
    case Src::StickDirection:
    case Src::MotionStickDirection:
    case Src::TouchpadTouched:
      return c.analog->pressed.contains(key.code);
    case Src::Lean:
      return src.side == 0 ? c.lean_left : c.lean_right;
    case Src::TouchStick:
      // A cell above 0 is one cell of the touch grid, pressed while either finger is down in it.
      // Cell 0 falls back to the pressed set.
      if (src.cell > 0) {
        return (c.touch_down[0] && c.touch_cell[0] == src.cell) ||
               (c.touch_down[1] && c.touch_cell[1] == src.cell);
      }
      return c.analog->pressed.contains(key.code);
    case Src::MidiInput: {
      switch (key.midi.kind) {
        case jsm::JsmMidiKind::Controller:
        case jsm::JsmMidiKind::Controller14:
        case jsm::JsmMidiKind::Nrpn:
        case jsm::JsmMidiKind::Rpn:
        case jsm::JsmMidiKind::PitchBend:
        case jsm::JsmMidiKind::ChannelPressure: {
          float v = number(info.reads[2]);
          if (key.midi.kind == jsm::JsmMidiKind::PitchBend) {
            // Number 1 keeps the upward half of a bend, 2 the downward half, and 0 takes either
            // direction. A bend of -0.6 gives 0 for the first and 0.6 for the other two.
            v = key.midi.number == 1 ? std::max(v, 0.0f)
                                     : (key.midi.number == 2 ? std::max(-v, 0.0f) : std::fabs(v));
          }
          // An analog key counts as pressed from the smallest threshold on. For the others the
          // configured threshold applies, raised to kMinThreshold when it is lower, because the
          // setting accepts 0.
          const float t =
              info.analog ? kMinThreshold : std::max(c.midi->midi_in_threshold, kMinThreshold);
          return v >= t;
        }
        default:
          return truth(info.reads[2]);
      }
    }
    case Src::MacroPort: {
      const float w = number(info.reads[2]);
      if (key.number == 1) {
        // The threshold is a percentage, so 25 means pressed from 0.25. Zero needs its own test:
        // with >= a macro at rest would count as pressed.
        return key.threshold == 0 ? w > 0.0f : w >= static_cast<float>(key.threshold) / 100.0f;
      }
      return info.analog ? w > 0.0f : w >= 0.5f;
    }
    default:
      return false;
  }
}

// Analog view of a key: how to interpret the number, and the number itself. KeyAnalog::None tells
// the caller that the key has no analog reading, which differs from a reading of 0.
std::pair<KeyAnalog, float> key_analog(const JsmTarget& key, const KeyInfo& info, const PinFrame& f,
                                       const JsmMacroInputs& m) {
  const JsmSource& src = info.src;
  const auto number = [&f, &m](const JsmFramePin& p) {
    const Signal* s = p.get(f, m);
    return s != nullptr ? s->as_f32() : 0.0f;
  };
  switch (src.kind) {
    case Src::Trigger: {
      // The analog pin wins whenever it has a signal, even one that reads 0. Only when it is
      // absent does the digital pin stand in, as 0 or 1.
      if (const Signal* s = info.reads[0].get(f, m); s != nullptr) {
        return {KeyAnalog::Unipolar, std::clamp(s->as_f32(), 0.0f, 1.0f)};
      }
      if (const Signal* d = info.reads[1].get(f, m); d != nullptr) {
        return {KeyAnalog::Unipolar, d->as_bool() ? 1.0f : 0.0f};
      }
      return {KeyAnalog::Unipolar, 0.0f};
    }
    case Src::FullPull:
      return {KeyAnalog::Unipolar, std::clamp(number(info.reads[0]), 0.0f, 1.0f)};
    case Src::MidiInput:
      switch (key.midi.kind) {
        case jsm::JsmMidiKind::Note:
          return {KeyAnalog::Unipolar, read_midi_note_pressure(f, info.pin).second};
        case jsm::JsmMidiKind::Controller:
        case jsm::JsmMidiKind::Controller14:
        case jsm::JsmMidiKind::Nrpn:
        case jsm::JsmMidiKind::Rpn:
        case jsm::JsmMidiKind::ChannelPressure:
          return {KeyAnalog::Unipolar, number(info.reads[2])};
        case jsm::JsmMidiKind::PitchBend:
          return {key.midi.number == 0 ? KeyAnalog::Bipolar : KeyAnalog::Unipolar,
                  number(info.reads[2])};
        default:
          return {KeyAnalog::None, 0.0f};
      }
    case Src::MacroPort:
      return {KeyAnalog::Unipolar, number(info.reads[2])};
    default:
      return {KeyAnalog::None, 0.0f};
  }
}

// Finds the prepared info of a program key, or builds it for a key the program doesn't list. In
// the second case scratch receives the composed pin name, so keep it alive and unchanged while the
// result is in use.
KeyInfo key_info(const JsmRunProgram& rp, const JsmTarget& key, std::string& scratch) {
  const std::uint16_t k = rp.bind.key_index(key);
  if (k != jsm::kNoKey) return program_key_info(rp, k);
  // A key outside the program's keys (a gyro button): read the way a key would be.
  KeyInfo info{jsm::jsm_target_source(key), {}, false, {}};
  if (key.code == JsmButton::MacroPort) {
    scratch = jsm::format_macro_pin_name(key.macro_id);
    info.pin = scratch;
  } else if (key.code == JsmButton::Midi) {
    std::optional<std::uint8_t> ch;
    if (key.midi.channel_selector == jsm::JsmMidiChannelSelector::One) {
      // Names count channels from 1 and pins from 0, so channel 16 becomes 15. The clamp also
      // turns a stray 0 into the first channel.
      ch = static_cast<std::uint8_t>(std::clamp<int>(key.midi.channel, 1, 16) - 1);
    }
    // Without a single chosen channel, ch is empty and the name is the one for any channel.
    scratch = jsm::jsm_midi_pin_name(key.midi, ch);
    info.pin = scratch;
  }
  // Must follow the branches above, which fill info.pin. The positions are fixed: 0 and 1 are the
  // source's pins and 2 is the key's own MIDI or macro pin, as key_pressed and key_analog index
  // them.
  info.reads = {JsmFramePin::of(info.src.pin), JsmFramePin::of(info.src.pin2),
                JsmFramePin::of(info.pin)};
  return info;
}

}  // namespace tavix::graph::jsm_node
