// Running programs: a tab's text compiled once per tab set, its runtime form (the keys it reads,
// the outputs it drives, joined to the node's output-name set), and tab switches, which retire
// the running program with its held keys.
#include <algorithm>
#include <atomic>

#include "tavix/core/midi_pin.h"
#include "tavix/graph/modules/jsm/node_tick.h"

namespace tavix::graph::jsm_node {

namespace {

// Limit on programs kept after tab switches; switch_tab drops the oldest before adding one that
// would exceed it.
constexpr std::size_t kMaxRetired = 4;

// The pressed and released values of an output pin by its catalogue kind.
void jsm_output_values(JsmNodeOutput& o) {
  // A name the catalogue does not know, such as a macro's, is treated as a plain on/off pin.
  const core::DevicePin* row = core::find_device_pin(o.name);
  const core::PinKind kind = row != nullptr ? row->kind : core::PinKind::Bool;
  switch (kind) {
    case core::PinKind::Number:
      o.pressed = Signal::make_float(1.0f);
      o.released = Signal::make_float(0.0f);
      break;
    case core::PinKind::Int:
      o.pressed = Signal::make_int(1);
      o.released = Signal::make_int(0);
      break;
    case core::PinKind::Vec2:
      o.pressed = Signal::make_bool(true);
      o.released = Signal::make_vec2(0.0f, 0.0f);
      break;
    default:
      o.pressed = Signal::make_bool(true);
      o.released = Signal::make_bool(false);
      break;
  }
}

// Returns the index of an output name, adding it on first use. Programs store these indices in
// node_outputs, so entries must not be reordered or removed while a program that refers to them is
// kept.
std::uint16_t intern_jsm_output(JsmNodeState& st, const std::string& name) {
  for (std::size_t i = 0; i < st.outputs.size(); ++i) {
    if (st.outputs[i].name == name) return static_cast<std::uint16_t>(i);
  }
  JsmNodeOutput o;
  o.name = name;
  const JsmFramePin read = JsmFramePin::of(name);
  o.catalog_id = read.id;
  o.read = read.kind;
  // The field has two uses: for a MIDI pin it holds the slot in the node's MIDI reads, otherwise
  // the value the frame pin supplied.
  o.macro = read.kind == JsmFramePin::Kind::Midi ? st.midi_reads.slot_of(name) : read.macro;
  jsm_output_values(o);
  // Once a d-pad direction has joined, the flag stays set for later names too; publish_dpad
  // composes the axes only when it is set.
  st.dpad_output = st.dpad_output || name == "dpad_right" || name == "dpad_left" ||
                   name == "dpad_up" || name == "dpad_down";
  o.trigger = name == "left_trigger" || name == "right_trigger";
  if (const auto pin = core::MidiPin::parse(name)) {
    o.route = JsmNodeOutput::Route::Midi;
    o.midi_tag = static_cast<std::uint8_t>(pin->tag);
    if (pin->tag == core::MidiPinTag::Note) {
      // A note also drives a velocity and a pressure pin. Both names come from the parsed note
      // with only its tag changed, so its other fields carry over.
      core::MidiPin vel = *pin;
      vel.tag = core::MidiPinTag::Velocity;
      o.vel_pin = vel.name();
      vel.tag = core::MidiPinTag::PolyAftertouch;
      o.pat_pin = vel.name();
    }
  } else if (name.starts_with("macro:") || name.starts_with("flick:") ||
             (name.starts_with("menu:") && name.size() > 5)) {
    o.route = JsmNodeOutput::Route::Macro;
  }
  st.outputs.push_back(std::move(o));
  // The active flags run parallel to the outputs, and publish_outputs indexes both with one
  // counter. A new entry starts at 0, released.
  st.active.resize(st.outputs.size(), 0);
  return static_cast<std::uint16_t>(st.outputs.size() - 1);
}

// The runtime form of a compiled program; its outputs join the node's output-name set.
std::unique_ptr<JsmRunProgram> make_run_program(JsmNodeState& st, jsm::JsmProgram program) {
  static std::atomic<std::uint64_t> next_serial{0};
  auto rp = std::make_unique<JsmRunProgram>();
  // The counter is shared by all nodes, hence atomic; only uniqueness matters, so relaxed order is
  // enough. Serials start at 1.
  rp->serial = next_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  rp->program = std::move(program);
  rp->bind = jsm::prepare_jsm_bind_program(rp->program);
  const jsm::JsmSettings& s = rp->program.settings;
  const std::size_t n = rp->bind.keys.size();
  // These arrays, and key_reads below, are parallel to bind.keys: index k means the same key in
  // each.
  rp->sources.resize(n);
  rp->key_pins.resize(n);
  rp->analog.resize(n, 0);
  auto add_read = [&](std::string_view pin) {
    if (pin.empty()) return;
    // Keeps each pin once, in order of first use. publish_claims hands this set to the
    // pass-through copy.
    if (std::find(rp->read_set.begin(), rp->read_set.end(), pin) == rp->read_set.end()) {
      rp->read_set.emplace_back(pin);
    }
  };
  for (std::size_t k = 0; k < n; ++k) {
    const JsmTarget& key = rp->bind.keys[k];
    const JsmSource src = jsm::jsm_target_source(key);
    rp->sources[k] = src;
    rp->analog[k] = JsmTarget::contained_in(key, rp->program.analog_keys) ? 1 : 0;
    switch (src.kind) {
      case Src::Pin:
        add_read(src.pin);
        break;
      case Src::EitherPin:
      case Src::Trigger:
        // A trigger source adds only pin2 to the read set, while an either-pin source adds both.
        add_read(src.pin2);
        if (src.kind == Src::EitherPin) add_read(src.pin);
        break;
      case Src::MidiInput: {
        const std::optional<std::uint8_t> in = s.midi.midi_in_channel;
        // Zero-based channel, left empty when the key names none and no default input channel
        // applies. Settings count from 1, so 10 becomes 9, while 0 and 20 are clamped to 0 and 15.
        std::optional<std::uint8_t> ch;
        if (key.midi.channel_selector == jsm::JsmMidiChannelSelector::One) {
          ch = static_cast<std::uint8_t>(std::clamp<int>(key.midi.channel, 1, 16) - 1);
        } else if (key.midi.channel_selector == jsm::JsmMidiChannelSelector::Default && in) {
          ch = static_cast<std::uint8_t>(std::min<int>(std::max<int>(*in, 1), 16) - 1);
        }
        // The key keeps one composed name, but the read set takes every pin that
        // jsm_midi_input_pins lists for it.
        rp->key_pins[k] = jsm::jsm_midi_pin_name(key.midi, ch);
        for (const std::string& pin :
             jsm::jsm_midi_input_pins(key.midi, in.has_value(), in.value_or(0))) {
          add_read(pin);
        }
        break;
      }
      case Src::MacroPort:
        rp->key_pins[k] = jsm::format_macro_pin_name(key.macro_id);
        break;
      case Src::TouchpadTouched:
      case Src::TouchStick:
        rp->touch_keys = true;
        break;
      case Src::MotionStickDirection:
      case Src::Lean:
        rp->motion_keys = true;
        break;
      default:
        break;
    }
  }
  rp->key_reads.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Resolves the names once, when the program is built, in the fixed order pin, pin2, key pin.
    rp->key_reads[k] = {JsmFramePin::of(rp->sources[k].pin), JsmFramePin::of(rp->sources[k].pin2),
                        JsmFramePin::of(rp->key_pins[k])};
    for (JsmFramePin& read : rp->key_reads[k]) {
      // The slot belongs to this node's MIDI reads, which ties the finished program to the state
      // it was built with.
      if (read.kind == JsmFramePin::Kind::Midi) read.macro = st.midi_reads.slot_of(read.name);
    }
  }
  for (const jsm::JsmBinding& b : rp->program.bindings) {
    for (const jsm::JsmAction& a : b.actions) {
      // One flick action in any binding is enough for publish_mouse to write mouse motion on every
      // tick.
      if (a.target.kind == jsm::JsmOutput::Kind::Flick) rp->has_flick = true;
    }
  }
  // Translates the program's output indices to the node's, so the running and retired programs can
  // be matched on the same output when publishing.
  rp->node_outputs.resize(rp->bind.outputs.size());
  for (std::size_t o = 0; o < rp->bind.outputs.size(); ++o) {
    // Gyro actions are not pins; they still get an entry so the map stays parallel.
    rp->node_outputs[o] =
        rp->bind.output_gyro[o] ? jsm::kNoKey : intern_jsm_output(st, rp->bind.outputs[o]);
  }
  return rp;
}

// Leaves the gravity tracker alone: a tab switch keeps its estimate, and only create_or_recompile
// replaces it.
void reset_jsm_motion_state(JsmNodeState& st) {
  st.analog = jsm::JsmAnalogState{};
  st.touch = TouchpadGridState{};
  st.wind = jsm::WindState{};
  st.rotation = StickRotationState{};
  st.aim.restart();
}

void install_jsm_program(JsmNodeState& st, std::shared_ptr<const JsmRunProgram> rp) {
  // The program goes in first because the bind state is built from it. The two must change
  // together, since bind state is read against its own program's keys and bindings.
  st.program = std::move(rp);
  st.bind = jsm::JsmBindState::new_for_program(st.program->bind, {}, {});
}

jsm::JsmProgram compile_jsm_tab_text(const jsm::JsmTabs& tabs, std::string_view name) {
  // Stays empty when no tab has the name, so an unknown tab compiles as empty text; among
  // duplicate names the first tab wins.
  std::string_view text;
  for (const jsm::JsmTab& t : tabs.tabs) {
    if (t.name == name) {
      text = t.text;
      break;
    }
  }
  return jsm::compile_jsm_tab(text, tabs.tabs, tabs.ports);
}

// A tab's running form, built once per tab set: a tab switch, and a reset request (which a held
// binding sends on every tick), would otherwise compile the tab's text and build its runtime
// form again each time. The node's output-name set and MIDI reads already hold the names a
// kept program brings, so reusing it joins nothing new.
std::shared_ptr<const JsmRunProgram> tab_program(JsmNodeState& st, const jsm::JsmTabs& tabs,
                                                 std::string_view name) {
  for (const auto& [tab, program] : st.compiled_tabs) {
    if (tab == name) return program;
  }
  std::shared_ptr<const JsmRunProgram> rp = make_run_program(st, compile_jsm_tab_text(tabs, name));
  // Ownership is shared with the running and retired programs, so clearing this list never frees
  // one that is still in use.
  st.compiled_tabs.emplace_back(std::string(name), rp);
  return rp;
}

}  // namespace

void create_or_recompile(JsmNodeState& st, const jsm::JsmTabs& tabs) {
  // Unchanged tabs cost only this comparison; the null check makes the first call build a program
  // whatever the fingerprint is.
  if (st.program != nullptr && st.fingerprint == tabs.fingerprint) return;
  st.fingerprint = tabs.fingerprint;
  st.current_tab = tabs.active;
  // Must come before tab_program, which looks up by name alone and would otherwise return the
  // program built from the old text.
  st.compiled_tabs.clear();
  install_jsm_program(st, tab_program(st, tabs, tabs.active));
  // Unlike a tab switch, a recompile carries no held keys over and drops the retired programs with
  // theirs.
  st.retired.clear();
  st.overrides.clear();
  ++st.overrides_version;
  reset_jsm_motion_state(st);
  st.gravity = jsm::GravityTracker{};
}

void switch_tab(JsmNodeState& st, const jsm::JsmTabs& tabs, const std::string& target) {
  st.current_tab = target;
  // Asking for the tab that already runs returns the same kept program; it is then both retired
  // and current, each time with its own bind state.
  std::shared_ptr<const JsmRunProgram> next = tab_program(st, tabs, target);
  // The pressed keys and held modifiers are read from the old bind state, and the new state is
  // built from them, before the old state is moved away below.
  std::vector<JsmTarget> pressed = jsm::sorted_keys(st.bind, st.program->bind);
  std::vector<JsmTarget> held;
  jsm::jsm_held_modifiers(st.bind, st.program->bind, held);
  jsm::JsmBindState next_state = jsm::JsmBindState::new_for_program(next->bind, pressed, held);
  if (st.retired.size() >= kMaxRetired) st.retired.erase(st.retired.begin());
  // Leaves st.program null until the next assignment, so nothing that reads the running program
  // may come between the two.
  st.retired.push_back(JsmRetired{std::move(st.program), std::move(st.bind), std::move(pressed)});
  st.program = std::move(next);
  st.bind = std::move(next_state);
  st.overrides.clear();
  ++st.overrides_version;
  reset_jsm_motion_state(st);
}

}  // namespace tavix::graph::jsm_node
