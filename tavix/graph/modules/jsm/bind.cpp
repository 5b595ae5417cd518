/*
 * Turns the up or down state of a program's keys into outputs, tick by tick.
 * prepare_jsm_bind_program resolves keys and output names to indices, and jsm_bind_tick runs on
 * those. A press becomes an item in JsmBindState, at once or after a simultaneous window, and the
 * item holds its outputs until it ends or is cancelled. Within a tick the order matters: old timed
 * outputs expire, all keys are sampled, releases run before presses, then waiting presses, delayed
 * taps, holds and turbos follow. Last, the held, toggled and timed outputs are gathered into the
 * result.
 */
#include "tavix/graph/modules/jsm/bind.h"

#include <algorithm>

namespace tavix::graph::jsm {

namespace {

using OK = JsmOutput::Kind;

constexpr double kMomentary = 0.04;     // seconds an instant, tap or turbo output stays on
constexpr double kGyroMomentary = 0.5;  // the same for a gyro action tapped without modifier
constexpr std::size_t kTimedReserve = 64;
constexpr std::size_t kItemReserve = 16;

// The kinds whose actions carry an interned output index. The other kinds leave `output` at 0,
// which is a valid index of something else, so it must not be read for them.
bool has_output(OK kind) {
  return kind == OK::Pin || kind == OK::PinValue || kind == OK::Scroll || kind == OK::GyroAction;
}

// The steps of one tick on a shared state; it holds only references, so it must not outlive the
// call. start_item can grow the item list, so a reference to an item must not be used after it.
class Tick {
 public:
  Tick(JsmBindState& s, const JsmBindProgram& p, const JsmTimingSettings& timing)
      : s_(s), p_(p), t_(timing) {}

  void release_key(std::uint16_t k) {
    JsmKeyState& ks = s_.key_states[k];
    std::erase(s_.held_modifiers, k);
    const std::uint8_t phase = ks.phase;
    ks.pressed = false;
    ks.phase = 0;
    if (phase == 1) {
      // Released while still waiting for a partner. The press is resolved now and ended at once,
      // with a duration of 0, so a quick tap inside the window is not lost.
      if (resolve_press(k)) {
        end_item(s_.key_states[k].item, k);
        s_.key_states[k].phase = 0;
      }
    } else if (phase == 2 || phase == 3) {
      const std::uint32_t index = ks.item;
      // Releasing either key of a two-key item ends it for both.
      end_item(index, k);
      const JsmPressItem& item = s_.items[index];
      const std::uint16_t other = item.key1 == k ? item.key2 : item.key1;
      if (other != kNoKey) {
        s_.key_states[other].phase = 0;
        const bool star = p_.bindings[item.binding].chord == JsmChordKind::StarCombination;
        // After a star combination the key that is still down goes back to the binding it has on
        // its own. `now` is already filled in for all keys, so a partner released in the same tick
        // does not start again.
        if (star && s_.now[other] != 0) resolve_press(other);
      }
    }
  }

  void press_key(std::uint16_t k) {
    JsmKeyState& ks = s_.key_states[k];
    ks.pressed = true;
    const JsmBindProgram::Key& info = p_.key_info[k];
    if (info.chord_modifier && std::find(s_.held_modifiers.begin(), s_.held_modifiers.end(), k) ==
                                   s_.held_modifiers.end()) {
      s_.held_modifiers.push_back(k);
    }
    // The window is used up by this press whether or not it is still open, so a third press cannot
    // pair with the first.
    const std::optional<double> window = ks.double_until;
    ks.double_until.reset();
    if (window && *window >= s_.time && info.double_press >= 0) {
      // The first tap was waiting for this decision. The double press replaces it, so it must not
      // fire later.
      ks.deferred_binding = -1;
      start_item(static_cast<std::uint32_t>(info.double_press), k, kNoKey);
      return;
    }
    if (!info.simultaneous.empty()) {
      const std::uint16_t b = info.simultaneous.front();
      const JsmBindProgram::Binding& bind = p_.bindings[b];
      const std::uint16_t partner = bind.key1 == k ? bind.key2 : bind.key1;
      // The partner is waiting in its own window, so both presses belong together. Two keys that
      // go down in the same tick also meet here: the one with the lower index has become pending
      // just before.
      if (partner != kNoKey && s_.key_states[partner].phase == 1) {
        cancel_key(partner);
        start_item(b, k, partner);
      } else {
        ks.phase = 1;
        // With a window of 0.05 s, a press at 1.00 starts the pair if the partner comes at 1.03.
        // Without a partner, it is resolved alone on the first tick at or after 1.05.
        ks.pending_until = s_.time + t_.sim_press_window;
      }
      return;
    }
    resolve_press(k);
  }

  // Whether an item started.
  bool resolve_press(std::uint16_t k) {
    for (std::uint16_t b : p_.key_info[k].star) {
      const JsmBindProgram::Binding& bind = p_.bindings[b];
      const std::uint16_t other = bind.key1 == k ? bind.key2 : bind.key1;
      if (other == kNoKey) continue;
      const JsmKeyState& os = s_.key_states[other];
      // The star partner must be the first key of a running item. That item is cancelled, and the
      // new one takes over both keys.
      if (os.phase == 2 && !s_.items[os.item].done) {
        cancel_key(other);
        start_item(b, k, other);
        return true;
      }
      break;
    }
    // Newest modifier first: with two modifiers held, the one pressed last decides if both have a
    // chord with this key. The key itself is skipped because press_key has already added it to the
    // list.
    for (auto it = s_.held_modifiers.rbegin(); it != s_.held_modifiers.rend(); ++it) {
      if (*it == k) continue;
      const std::int32_t b = p_.chord_binding(*it, k);
      if (b >= 0) {
        start_item(static_cast<std::uint32_t>(b), k, kNoKey);
        return true;
      }
    }
    if (p_.key_info[k].plain >= 0) {
      start_item(static_cast<std::uint32_t>(p_.key_info[k].plain), k, kNoKey);
      return true;
    }
    // Nothing is bound here, so the key leaves the pending phase; otherwise the tick would try to
    // resolve it again and again.
    s_.key_states[k].phase = 0;
    return false;
  }

  void start_item(std::uint32_t binding, std::uint16_t key1, std::uint16_t key2) {
    const std::uint32_t index = free_item();
    JsmPressItem& item = s_.items[index];
    item.held_outputs.clear();
    item.key1 = key1;
    item.key2 = key2;
    item.binding = binding;
    item.start = s_.time;
    // The first turbo comes at the hold time, later ones a turbo period apart.
    item.next_turbo = s_.time + t_.hold_press_time;
    item.hold_fired = false;
    item.done = false;
    s_.key_states[key1].phase = 2;
    s_.key_states[key1].item = index;
    if (key2 != kNoKey) {
      s_.key_states[key2].phase = 3;
      s_.key_states[key2].item = index;
    }
    fire(binding, JsmEvent::Press, &item);
  }

  // A done item that no key points to, or a new one at the end. Reusing done items keeps the
  // list short while one key is held for a long time and others come and go.
  std::uint32_t free_item() {
    for (std::uint32_t i = 0; i < s_.items.size(); ++i) {
      if (!s_.items[i].done) continue;
      bool referenced = false;
      // A key in phase 2 or 3 still uses its item index when it is released. If the slot were
      // reused before that, the release would end another key's item.
      for (const JsmKeyState& ks : s_.key_states) {
        if ((ks.phase == 2 || ks.phase == 3) && ks.item == i) {
          referenced = true;
          break;
        }
      }
      if (!referenced) return i;
    }
    s_.items.emplace_back();
    return static_cast<std::uint32_t>(s_.items.size() - 1);
  }

  void end_item(std::uint32_t index, std::uint16_t released) {
    if (s_.items[index].done) return;
    const std::uint32_t binding = s_.items[index].binding;
    // Release fires before Tap, and both while the item still holds its outputs. They get no item,
    // because neither event adds an output to be held until the release.
    fire(binding, JsmEvent::Release, nullptr);
    JsmPressItem& item = s_.items[index];
    const bool tap = !item.hold_fired && s_.time - item.start < t_.hold_press_time;
    const std::int32_t dbl = p_.key_info[released].double_press;
    if (dbl >= 0) {
      JsmKeyState& ks = s_.key_states[released];
      if (p_.bindings[binding].chord == JsmChordKind::DoublePress) {
        if (tap) fire(binding, JsmEvent::Tap, nullptr);
      } else if (tap) {
        // A tap on a key that also has a double press cannot fire yet. It waits for the window to
        // pass, and a second press inside it drops the tap.
        ks.deferred_binding = static_cast<std::int32_t>(binding);
        ks.deferred_time = s_.time + t_.dbl_press_window;
        ks.double_until = s_.time + t_.dbl_press_window;
      } else {
        // After a longer press the window counts from its start. With a window of 0.2 s, a press
        // released after 0.18 s leaves 0.02 s, while a tap gets the full 0.2 s from its release.
        ks.double_until = item.start + t_.dbl_press_window;
      }
    } else if (tap) {
      fire(binding, JsmEvent::Tap, nullptr);
    }
    release_outputs(s_.items[index]);
    s_.items[index].done = true;
  }

  // Takes the key out of its running item without Release or Tap events, because a combination
  // takes its place. A tap still waiting on the key is dropped as well.
  void cancel_key(std::uint16_t k) {
    JsmKeyState& ks = s_.key_states[k];
    if (ks.phase == 2 && !s_.items[ks.item].done) {
      release_outputs(s_.items[ks.item]);
      s_.items[ks.item].done = true;
    }
    ks.deferred_binding = -1;
  }

  void release_outputs(JsmPressItem& item) {
    for (std::uint16_t o : item.held_outputs) {
      // A Release modifier can set the count to 0 while items still list the output. Without the
      // check the unsigned count would wrap to 65535 and leave the output on.
      if (s_.held_counts[o] > 0) --s_.held_counts[o];
    }
    item.held_outputs.clear();
  }

  void hold_for(std::uint16_t output, double seconds) {
    // Entries are not merged. An output listed twice stays on until the later one expires.
    s_.timed.push_back(JsmTimed{output, s_.time + seconds});
  }

  void fire(std::uint32_t binding, JsmEvent event, JsmPressItem* item) {
    for (const JsmBindProgram::Action& a :
         p_.bindings[binding].events[static_cast<std::size_t>(event)]) {
      switch (a.kind) {
        case OK::Pin:
        case OK::PinValue:
        case OK::GyroAction:
          output_event(a, event, item);
          break;
        case OK::Scroll:
          // A scroll ignores the event and the modifier: each one is a short pulse.
          hold_for(a.output, kMomentary);
          break;
        case OK::Flick:
          s_.out.flicks.push_back(JsmFlickRequest{
              a.target->degrees,
              a.target->timed ? std::optional<float>(a.target->seconds) : std::nullopt});
          break;
        case OK::Rumble:
          // Rumble and tab hold a single value, so the last action of a tick wins, while flicks,
          // commands and assignments queue up in order.
          s_.out.rumble = JsmRumble{a.target->first, a.target->second};
          break;
        case OK::Command:
          s_.out.commands.push_back(a.target);
          break;
        case OK::SettingAssignment:
          s_.out.assignments.push_back(a.target);
          break;
        case OK::TabSwitch:
          s_.out.tab = &a.target->name;
          break;
        case OK::Reset:
          s_.out.reset = true;
          break;
        default:
          break;
      }
    }
  }

  void output_event(const JsmBindProgram::Action& a, JsmEvent event, JsmPressItem* item) {
    const std::uint16_t o = a.output;
    switch (a.modifier) {
      case JsmActionModifier::Toggle:
        // The switch is separate from the held count, so the output stays on after the key is
        // released, until it is toggled again or cleared by a Release modifier.
        s_.toggled[o] = s_.toggled[o] != 0 ? 0 : 1;
        return;
      case JsmActionModifier::Release:
        // Clears all three sources of an output, whichever key or item switched it on.
        s_.toggled[o] = 0;
        s_.held_counts[o] = 0;
        std::erase_if(s_.timed, [o](const JsmTimed& t) { return t.output == o; });
        return;
      case JsmActionModifier::Instant:
        hold_for(o, kMomentary);
        return;
      case JsmActionModifier::None:
        break;
    }
    switch (event) {
      // A plain output does nothing on a release event; only an action with a modifier has an
      // effect there.
      case JsmEvent::Release:
        return;
      case JsmEvent::Tap:
      case JsmEvent::Turbo:
        hold_for(o, a.kind == OK::GyroAction ? kGyroMomentary : kMomentary);
        return;
      case JsmEvent::Press:
      case JsmEvent::Hold:
        // Counted rather than flagged, since two items may hold the same output. It goes off when
        // the last of them lets go.
        ++s_.held_counts[o];
        if (item != nullptr) item->held_outputs.push_back(o);
        return;
    }
  }

 private:
  JsmBindState& s_;
  const JsmBindProgram& p_;
  const JsmTimingSettings& t_;
};

void size_state(JsmBindState& s, const JsmBindProgram& p) {
  s.key_states.assign(p.keys.size(), JsmKeyState{});
  s.now.assign(p.keys.size(), 0);
  s.held_counts.assign(p.outputs.size(), 0);
  s.toggled.assign(p.outputs.size(), 0);
  s.out.active.assign(p.outputs.size(), 0);
  // press_key and the pad mode path add a key only if it is not yet in the list, so one slot per
  // key is enough.
  s.held_modifiers.reserve(p.keys.size());
  s.timed.reserve(kTimedReserve);
  s.items.reserve(kItemReserve);
  s.out.flicks.reserve(kQueuedFlickCapacity);
  s.out.commands.reserve(16);
  s.out.assignments.reserve(16);
}

}  // namespace

std::int32_t JsmBindProgram::chord_binding(std::uint16_t modifier, std::uint16_t key) const {
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Binding& b = bindings[i];
    // The first key of a chord is its modifier, the second the key that fires it. If a pair is
    // bound twice, the earlier binding is found.
    if (b.chord == JsmChordKind::Chord && b.key1 == modifier && b.key2 == key) {
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

// kNoKey is 0xFFFF, so a program must have fewer keys than that for an index to stay distinct from
// "not found".
std::uint16_t JsmBindProgram::key_index(const JsmTarget& key) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<std::uint16_t>(i);
  }
  return kNoKey;
}

std::uint16_t JsmBindProgram::output_index(std::string_view name) const {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i] == name) return static_cast<std::uint16_t>(i);
  }
  return kNoKey;
}

JsmBindProgram prepare_jsm_bind_program(const JsmProgram& program) {
  JsmBindProgram p;
  p.keys = program.used_keys;
  // Sorted before anything looks up an index, because an index is a position in this list and a
  // later sort would shift it.
  stable_sort_jsm_buttons(p.keys);
  p.key_info.resize(p.keys.size());
  for (std::size_t k = 0; k < p.keys.size(); ++k) {
    p.key_info[k].chord_modifier = is_chord_modifier(program, p.keys[k]);
  }
  auto intern = [&](std::string name) {
    if (const std::uint16_t i = p.output_index(name); i != kNoKey) return i;
    // Both lists grow together and stay parallel. The name is parsed before the next line moves it
    // away.
    p.output_gyro.push_back(parse_jsm_gyro_pin(name));
    p.outputs.push_back(std::move(name));
    return static_cast<std::uint16_t>(p.outputs.size() - 1);
  };
  p.bindings.resize(program.bindings.size());
  for (std::size_t i = 0; i < program.bindings.size(); ++i) {
    const JsmBinding& src = program.bindings[i];
    JsmBindProgram::Binding& b = p.bindings[i];
    b.chord = src.chord;
    b.key1 = p.key_index(src.first_key);
    if (src.second_key) b.key2 = p.key_index(*src.second_key);
    if (src.chord == JsmChordKind::DoublePress) b.key2 = kNoKey;
    for (const JsmAction& a : src.actions) {
      JsmBindProgram::Action act;
      act.kind = a.target.kind;
      act.modifier = a.action_modifier;
      // Points into the caller's program, not into a copy.
      act.target = &a.target;
      if (has_output(a.target.kind)) {
        // A gyro action is interned under its pin name, so it shares one index with a plain pin
        // spelled the same way.
        act.output =
            intern(a.target.kind == OK::GyroAction ? jsm_gyro_pin_name(a.target.gyro_action)
                                                   : a.target.name);
      }
      b.events[static_cast<std::size_t>(a.event)].push_back(act);
    }
    // Such a binding cannot be pressed, but it keeps its place so that binding indices match the
    // program's.
    if (b.key1 == kNoKey) continue;
    const auto index = static_cast<std::uint16_t>(i);
    JsmBindProgram::Key& k1 = p.key_info[b.key1];
    switch (b.chord) {
      case JsmChordKind::Plain:
        k1.plain = index;
        break;
      case JsmChordKind::DoublePress:
        k1.double_press = index;
        break;
      case JsmChordKind::Simultaneous:
      case JsmChordKind::StarCombination: {
        if (b.key2 == kNoKey) break;
        auto& list1 = b.chord == JsmChordKind::Simultaneous ? k1.simultaneous : k1.star;
        list1.push_back(index);
        // Both keys list the binding, so either may be pressed last. A pair made of one key twice
        // is listed once.
        if (b.key2 != b.key1) {
          JsmBindProgram::Key& k2 = p.key_info[b.key2];
          (b.chord == JsmChordKind::Simultaneous ? k2.simultaneous : k2.star).push_back(index);
        }
        break;
      }
      case JsmChordKind::Chord:
        // Nothing to store per key: resolve_press looks chords up by modifier and key.
        break;
    }
  }
  return p;
}

JsmBindState JsmBindState::new_for_program(const JsmBindProgram& program,
                                           std::span<const JsmTarget> pressed_keys,
                                           std::span<const JsmTarget> previously_held) {
  JsmBindState s;
  size_state(s, program);
  for (const JsmTarget& t : pressed_keys) {
    const std::uint16_t k = program.key_index(t);
    // Marked as pressed but left in phase 0, so a key that is already down starts no item until it
    // is released and pressed again.
    if (k != kNoKey) s.key_states[k].pressed = true;
  }
  auto consider = [&](const JsmTarget& t) {
    if (!JsmTarget::contained_in(t, pressed_keys)) return;
    const std::uint16_t k = program.key_index(t);
    if (k == kNoKey || !program.key_info[k].chord_modifier) return;
    if (std::find(s.held_modifiers.begin(), s.held_modifiers.end(), k) != s.held_modifiers.end()) {
      return;
    }
    s.held_modifiers.push_back(k);
  };
  // The earlier order comes first, because the newest modifier wins in resolve_press. With A then
  // B held before and C also down now, the list becomes A, B, C.
  for (const JsmTarget& t : previously_held) consider(t);
  for (const JsmTarget& t : pressed_keys) consider(t);
  return s;
}

bool JsmBindState::idle() const {
  for (const JsmPressItem& item : items) {
    if (!item.done) return false;
  }
  if (!timed.empty()) return false;
  for (std::uint8_t t : toggled) {
    if (t != 0) return false;
  }
  for (const JsmKeyState& ks : key_states) {
    if (ks.deferred_binding >= 0 || ks.double_until) return false;
  }
  return true;
}

const JsmBindOutput& jsm_bind_tick(JsmBindState& state, const JsmBindProgram& program,
                                   JsmKeyQuery is_pressed, const JsmTimingSettings& timing,
                                   float dt, JsmKeyQuery is_pad_mode) {
  // Covers a default-constructed state as well as one sized for a program with other counts.
  if (state.key_states.size() != program.keys.size() ||
      state.held_counts.size() != program.outputs.size()) {
    size_state(state, program);
  }
  JsmBindState& s = state;
  s.time += dt;
  JsmBindOutput& out = s.out;
  std::fill(out.active.begin(), out.active.end(), std::uint8_t{0});
  out.gyro = GyroActionSet{};
  out.flicks.clear();
  out.commands.clear();
  out.assignments.clear();
  out.tab = nullptr;
  out.reset = false;
  out.rumble.reset();
  // Expired entries go before new ones are added, so an output started in this tick is seen at
  // least once. At 1/128 s per tick, 0.04 s lasts for the starting tick and the five after it.
  std::erase_if(s.timed, [&](const JsmTimed& t) { return !(t.until > s.time); });

  Tick tick(s, program, timing);
  const std::size_t n = program.keys.size();
  // Which keys this tick evaluates: a trigger in pad mode only keeps its chord-modifier role.
  for (std::size_t k = 0; k < n; ++k) {
    const JsmTarget& key = program.keys[k];
    const bool down = is_pressed(key);
    s.now[k] = down ? 1 : 0;
    if (!is_pad_mode(key)) continue;
    // Neither 0 nor 1, so the release and press loops below both pass over the key. `pressed` is
    // still updated, so a key held while pad mode ends does not count as a new press.
    s.now[k] = 2;  // not evaluated
    const auto k16 = static_cast<std::uint16_t>(k);
    const auto it = std::find(s.held_modifiers.begin(), s.held_modifiers.end(), k16);
    if (!down && it != s.held_modifiers.end()) s.held_modifiers.erase(it);
    if (down && program.key_info[k].chord_modifier && it == s.held_modifiers.end()) {
      s.held_modifiers.push_back(k16);
    }
    s.key_states[k].pressed = down;
  }
  // Releases come first, so a modifier let go in this tick no longer forms a chord with a key
  // pressed in the same tick.
  for (std::size_t k = 0; k < n; ++k) {
    if (s.now[k] == 0 && s.key_states[k].pressed) tick.release_key(static_cast<std::uint16_t>(k));
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (s.now[k] == 1 && !s.key_states[k].pressed) tick.press_key(static_cast<std::uint16_t>(k));
  }
  for (std::size_t k = 0; k < n; ++k) {
    JsmKeyState& ks = s.key_states[k];
    // Runs after the presses, so a partner arriving on the very tick the window ends still makes
    // the pair.
    if (ks.phase == 1 && !(ks.pending_until > s.time)) {
      tick.resolve_press(static_cast<std::uint16_t>(k));
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    JsmKeyState& ks = s.key_states[k];
    if (ks.deferred_binding >= 0 && !(ks.deferred_time > s.time)) {
      const auto b = static_cast<std::uint32_t>(ks.deferred_binding);
      // Cleared before firing, so the tap fires once.
      ks.deferred_binding = -1;
      tick.fire(b, JsmEvent::Tap, nullptr);
    }
  }
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    if (s.items[i].done) continue;
    if (!s.items[i].hold_fired && s.time - s.items[i].start >= timing.hold_press_time) {
      s.items[i].hold_fired = true;
      tick.fire(s.items[i].binding, JsmEvent::Hold, &s.items[i]);
    }
    if (!(s.items[i].next_turbo > s.time)) {
      // Counted from now, not from the missed deadline, so one long tick gives a single turbo
      // instead of a burst.
      s.items[i].next_turbo = s.time + timing.turbo_period;
      tick.fire(s.items[i].binding, JsmEvent::Turbo, &s.items[i]);
    }
  }
  // Finished items stay in the list as free slots (with their buffers) for later presses, so
  // the list never grows past the number of items running at once.

  auto activate = [&](std::uint16_t o) {
    if (const std::optional<GyroAction>& g = program.output_gyro[o]) {
      // A gyro output goes into the gyro set only; its entry in `active` stays 0.
      out.gyro.insert(*g);
    } else {
      out.active[o] = 1;
    }
  };
  for (std::size_t o = 0; o < s.held_counts.size(); ++o) {
    if (s.held_counts[o] > 0 || s.toggled[o] != 0) activate(static_cast<std::uint16_t>(o));
  }
  for (const JsmTimed& t : s.timed) activate(t.output);
  return out;
}

void jsm_held_modifiers(const JsmBindState& state, const JsmBindProgram& program,
                        std::vector<JsmTarget>& out) {
  out.clear();
  for (std::uint16_t k : state.held_modifiers) out.push_back(program.keys[k]);
}

std::vector<JsmTarget> sorted_keys(const JsmBindState& state, const JsmBindProgram& program) {
  std::vector<JsmTarget> keys;
  // The keys are sorted already, so a walk in index order is enough. The state may not have been
  // sized for this program yet, hence both limits.
  for (std::size_t k = 0; k < state.key_states.size() && k < program.keys.size(); ++k) {
    if (state.key_states[k].pressed) keys.push_back(program.keys[k]);
  }
  return keys;
}

}  // namespace tavix::graph::jsm
