// What the node takes over of its input: the taken set (the pins that the program's keys and
// the tick's modes claim, so that they are not passed through), the claims built from it and the
// read set, and the "__consumed__:" marks of both sets.
#include <algorithm>

#include "tavix/graph/modules/jsm/node_tick.h"
#include "tavix/graph/modules/remapper/passthrough.h"
#include "tavix/graph/publish/automap.h"

namespace tavix::graph::jsm_node {

namespace {

struct TakenStickPins {
  std::string_view vec;
  std::string_view x;
  std::string_view y;
};
constexpr TakenStickPins kTakenLeftStick{"left_stick", "left_stick_x", "left_stick_y"};
constexpr TakenStickPins kTakenRightStick{"right_stick", "right_stick_x", "right_stick_y"};
constexpr const TakenStickPins& taken_stick_pins(int stick) {
  return stick == 0 ? kTakenLeftStick : kTakenRightStick;
}

bool full_pull_taken(jsm::JsmTriggerModeCode c) {
  return c != jsm::JsmTriggerModeCode::NoFull && c != jsm::JsmTriggerModeCode::Pad;
}

void add_taken(std::vector<std::string>& taken, std::string_view pin) {
  if (std::find(taken.begin(), taken.end(), pin) == taken.end()) taken.emplace_back(pin);
}
void add_taken_stick(std::vector<std::string>& taken, int stick) {
  const TakenStickPins& p = taken_stick_pins(stick);
  add_taken(taken, p.vec);
  add_taken(taken, p.x);
  add_taken(taken, p.y);
}

// Everything of a tick's settings that the taken set depends on.
JsmClaimKey claim_key(const JsmRunProgram& rp, const jsm::JsmSettings& s) {
  const auto b = [](auto v) { return static_cast<std::uint8_t>(v); };
  JsmClaimKey k;
  k.program = rp.serial;
  k.modes = {b(s.sticks.left_stick.mode.code),
             b(s.sticks.left_stick.mode.side),
             b(s.sticks.right_stick.mode.code),
             b(s.sticks.right_stick.mode.side),
             b(s.virtual_sticks.gyro_output),
             b(s.virtual_sticks.flick_stick_output),
             b(s.sticks.zl_mode.code),
             b(s.sticks.zl_mode.pad),
             b(s.sticks.zr_mode.code),
             b(s.sticks.zr_mode.pad),
             b(s.touch.touchpad_mode),
             b(s.sticks.touch_stick.mode.code),
             b(s.motion.gyro_space),
             b(s.sticks.motion_stick.mode.code),
             b(is_gyro_sens_set(s.gyro)),
             0};
  return k;
}

// The taken set of the program under the tick's settings.
void fill_taken_set(std::vector<std::string>& taken, const JsmNodeState& st,
                    const jsm::JsmSettings& s) {
  taken.clear();
  const JsmRunProgram& rp = *st.program;
  const jsm::JsmStickSettings& ps = rp.program.settings.sticks;
  const std::array<const jsm::JsmStickConfig*, 2> sticks{&s.sticks.left_stick,
                                                         &s.sticks.right_stick};
  for (const JsmSource& src : rp.sources) {
    if (src.kind == Src::Trigger) add_taken(taken, src.pin);
    if (src.kind == Src::FullPull) {
      const bool left = src.pin == "left_trigger";
      if (full_pull_taken((left ? ps.zl_mode : ps.zr_mode).code)) add_taken(taken, src.pin);
    }
    if (src.kind == Src::StickDirection && code_of(sticks[src.stick & 1]->mode.code) < 12) {
      add_taken_stick(taken, src.stick & 1);
    }
  }
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t c = code_of(sticks[i]->mode.code);
    if (c >= 2 && c <= 11) {
      add_taken_stick(taken, i);
      if (c >= 7 && c <= 10) add_taken_stick(taken, sticks[i]->mode.side & 1);
    }
  }
  for (jsm::JsmGyroOutput out :
       {s.virtual_sticks.gyro_output, s.virtual_sticks.flick_stick_output}) {
    if (out == jsm::JsmGyroOutput::LeftStick) add_taken_stick(taken, 0);
    if (out == jsm::JsmGyroOutput::RightStick) add_taken_stick(taken, 1);
  }
  for (int i = 0; i < 2; ++i) {
    const jsm::JsmTriggerMode m = i == 0 ? s.sticks.zl_mode : s.sticks.zr_mode;
    if (m.code != jsm::JsmTriggerModeCode::Pad) continue;
    add_taken(taken, i == 0 ? "left_trigger" : "right_trigger");
    add_taken(taken, m.pad == 0 ? "left_trigger" : "right_trigger");
  }
  const jsm::JsmTouchpadMode tm = s.touch.touchpad_mode;
  if (tm != jsm::JsmTouchpadMode::PsTouchpad &&
      (rp.touch_keys || tm == jsm::JsmTouchpadMode::Mouse || tm == jsm::JsmTouchpadMode::Midi ||
       code_of(s.sticks.touch_stick.mode.code) < 12)) {
    for (std::string_view p :
         {"touch1_x", "touch1_y", "touch1_active", "touch2_x", "touch2_y", "touch2_active"}) {
      add_taken(taken, p);
    }
  }
  const auto space = static_cast<std::uint8_t>(s.motion.gyro_space);
  if ((space >= 1 && space <= 4) || code_of(s.sticks.motion_stick.mode.code) < 12 ||
      rp.motion_keys) {
    for (std::string_view p : {"accel_x", "accel_y", "accel_z"}) add_taken(taken, p);
  }
  if (s.virtual_sticks.gyro_output == jsm::JsmGyroOutput::PsMotion ||
      s.virtual_sticks.gyro_output == jsm::JsmGyroOutput::Midi || is_gyro_sens_set(s.gyro)) {
    for (std::string_view p : {"gyro_x", "gyro_y", "gyro_z"}) add_taken(taken, p);
  }
}

}  // namespace

bool is_gyro_sens_set(const jsm::JsmGyroSettings& g) {
  return g.min_gyro_sens.x != 0.0f || g.min_gyro_sens.y != 0.0f || g.max_gyro_sens.x != 0.0f ||
         g.max_gyro_sens.y != 0.0f;
}

void build_taken_set(JsmNodeState& st, const jsm::JsmSettings& s) {
  const JsmClaimKey key = claim_key(*st.program, s);
  if (key == st.taken_for && key.program != 0) return;
  // A mode change often leaves the taken set as it was (a chord's stick mode that takes the same
  // stick): then the claims, the marks and their ids all stand.
  const bool same_program = st.taken_for.program == key.program && key.program != 0;
  st.taken_for = key;
  fill_taken_set(st.next_taken, st, s);
  if (same_program && st.next_taken == st.taken) return;
  std::swap(st.taken, st.next_taken);
  st.claims.build(st.program->read_set, st.taken);
  ++st.claims_version;
  // A device pin's mark has its catalogue id; any other is found by its name with the other bus
  // ids. The marks are written over in place, so that their texts keep what they allocated.
  const core::PinCatalog& catalog = core::pin_catalog();
  std::size_t marks = 0;
  for_each_consumed_name(st.program->read_set, st.taken,
                         [&st, &marks, &catalog](std::string_view name) {
                           if (marks == st.consumed.size()) st.consumed.emplace_back();
                           JsmNodeState::ConsumedMark& c = st.consumed[marks++];
                           const std::optional<core::PinId> pin = catalog.index_of(name);
                           if (pin && *pin < core::kDevicePinCount) {
                             c.name.clear();
                             c.pin = catalog.consumed_base + *pin;
                           } else {
                             c.name.assign("__consumed__:").append(name);
                           }
                         });
  st.consumed.resize(marks);
  st.ids.outputs_stale = true;  // the marks' ids are resolved with the other bus ids
}

}  // namespace tavix::graph::jsm_node
