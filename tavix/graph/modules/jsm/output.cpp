/*
 * Turns an output name from configuration text into a JsmOutput, and converts gyro actions to and
 * from pin names. parse_jsm_output_name upper-cases the text, then tries a single character, F and
 * a number, N and a digit, the fixed tables, and last the computed flick and rumble names. A
 * result of nullopt means the name is unknown, while kind Unsupported means it is recognised but
 * cannot be sent, with a hint saying why. The tables are constant and the functions keep no state.
 */
#include "tavix/graph/modules/jsm/output.h"

#include <array>

#include "codec/hex.h"
#include "tavix/core/midi_pin.h"
#include "tavix/graph/modules/jsm/text.h"

namespace tavix::graph::jsm {

namespace {

using OK = JsmOutput::Kind;

// The hints must stay string literals: JsmOutput::hint is a view, so a result does not own its
// text.
constexpr std::string_view kNumpadHint =
    "numpad keys need HID usages our keyboard sink doesn't send yet";
constexpr std::string_view kLockHint =
    "Scroll Lock / Num Lock / Pause / Context aren't in our keyboard sink's key table yet";
constexpr std::string_view kFunctionHint = "only F1-F20 reach our keyboard sink";

// Rows are filled by position and follow the member order of JsmMediaKey. The fourth value is
// compared with upper-cased text, so it must be upper case to match.
constexpr JsmMediaKey kMedia[] = {
    {"media_prev_track", "Previous Track", "Prev", "PREV_TRACK", 0xB1, 0xB6},
    {"media_play_pause", "Play / Pause", "Play", "PLAY_PAUSE", 0xB3, 0xCD},
    {"media_next_track", "Next Track", "Next", "NEXT_TRACK", 0xB0, 0xB5},
    {"media_stop", "Stop", "Stop", "STOP_TRACK", 0xB2, 0xB7},
    {"media_mute", "Mute", "Mute", "MUTE", 0xAD, 0xE2},
    {"media_volume_down", "Volume Down", "Vol-", "VOLUME_DOWN", 0xAE, 0xEA},
    {"media_volume_up", "Volume Up", "Vol+", "VOLUME_UP", 0xAF, 0xE9},
};

// An entry's position is the numeric value of its GyroAction. Both pin-name functions rely on
// this, so reordering changes what an existing pin name means.
constexpr std::array<std::string_view, 8> kGyroShort{
    "On", "Off", "Invert", "InvertX", "InvertY", "Trackball", "TrackballX", "TrackballY"};

enum class Special : std::uint8_t { None, Scroll, Gyro, Calibrate, Nothing, Rumble, Numpad, Lock };

struct Exact {
  std::string_view name;
  // Empty in rows whose result has no pin, such as gyro actions, rumble and the unsupported keys.
  std::string_view pin;
  Special special = Special::None;
  std::uint8_t arg = 0;  // gyro action code; rumble: 0 small, 1 big
};

// Names must be upper case, and the first matching row wins. The X_ and PS_ spellings of a button
// share one pin, so X_A and PS_CROSS parse to equal outputs.
constexpr Exact kExact[] = {
    {"UP", "key_arrowup"},
    {"DOWN", "key_arrowdown"},
    {"LEFT", "key_arrowleft"},
    {"RIGHT", "key_arrowright"},
    {"ESC", "key_escape"},
    {"ENTER", "key_enter"},
    {"TAB", "key_tab"},
    {"SPACE", "key_space"},
    {"BACKSPACE", "key_backspace"},
    {"CAPS_LOCK", "key_capslock"},
    {"DELETE", "key_delete"},
    {"INSERT", "key_insert"},
    {"HOME", "key_home"},
    {"END", "key_end"},
    {"PAGEUP", "key_pageup"},
    {"PAGEDOWN", "key_pagedown"},
    {"SCREENSHOT", "key_printscreen"},
    {"ALT", "key_alt"},
    {"LALT", "key_lalt"},
    {"RALT", "key_ralt"},
    {"CONTROL", "key_ctrl"},
    {"LCONTROL", "key_lctrl"},
    {"RCONTROL", "key_rctrl"},
    {"SHIFT", "key_shift"},
    {"LSHIFT", "key_lshift"},
    {"RSHIFT", "key_rshift"},
    {"LWINDOWS", "key_lwin"},
    {"RWINDOWS", "key_rwin"},
    {"LMOUSE", "mouse_left"},
    {"RMOUSE", "mouse_right"},
    {"MMOUSE", "mouse_middle"},
    {"BMOUSE", "mouse_back"},
    {"FMOUSE", "mouse_forward"},
    {"SCROLLUP", "scroll_up", Special::Scroll},
    {"SCROLLDOWN", "scroll_down", Special::Scroll},
    {"X_A", "btn_south"},
    {"PS_CROSS", "btn_south"},
    {"X_B", "btn_east"},
    {"PS_CIRCLE", "btn_east"},
    {"X_X", "btn_west"},
    {"PS_SQUARE", "btn_west"},
    {"X_Y", "btn_north"},
    {"PS_TRIANGLE", "btn_north"},
    {"X_LB", "btn_lb"},
    {"PS_L1", "btn_lb"},
    {"X_RB", "btn_rb"},
    {"PS_R1", "btn_rb"},
    {"X_LT", "left_trigger"},
    {"PS_L2", "left_trigger"},
    {"X_RT", "right_trigger"},
    {"PS_R2", "right_trigger"},
    {"X_LS", "btn_ls"},
    {"PS_L3", "btn_ls"},
    {"X_RS", "btn_rs"},
    {"PS_R3", "btn_rs"},
    {"X_UP", "dpad_up"},
    {"PS_UP", "dpad_up"},
    {"X_DOWN", "dpad_down"},
    {"PS_DOWN", "dpad_down"},
    {"X_LEFT", "dpad_left"},
    {"PS_LEFT", "dpad_left"},
    {"X_RIGHT", "dpad_right"},
    {"PS_RIGHT", "dpad_right"},
    {"X_BACK", "btn_back"},
    {"PS_SHARE", "btn_back"},
    {"X_START", "btn_start"},
    {"PS_OPTIONS", "btn_start"},
    {"X_GUIDE", "btn_guide"},
    {"PS_HOME", "btn_guide"},
    {"PS_PAD_CLICK", "btn_touchpad"},
    {"GYRO_ON", {}, Special::Gyro, 0},
    {"GYRO_OFF", {}, Special::Gyro, 1},
    {"GYRO_INVERT", {}, Special::Gyro, 2},
    {"GYRO_INV_X", {}, Special::Gyro, 3},
    {"GYRO_INV_Y", {}, Special::Gyro, 4},
    {"GYRO_TRACKBALL", {}, Special::Gyro, 5},
    {"GYRO_TRACK_X", {}, Special::Gyro, 6},
    {"GYRO_TRACK_Y", {}, Special::Gyro, 7},
    {"CALIBRATE", {}, Special::Calibrate},
    {"NONE", {}, Special::Nothing},
    {"DEFAULT", {}, Special::Nothing},
    {"SMALL_RUMBLE", {}, Special::Rumble, 0},
    {"BIG_RUMBLE", {}, Special::Rumble, 1},
    {"ADD", {}, Special::Numpad},
    {"SUBTRACT", {}, Special::Numpad},
    {"SUBSTRACT", {}, Special::Numpad},
    {"MULTIPLY", {}, Special::Numpad},
    {"DIVIDE", {}, Special::Numpad},
    {"DECIMAL", {}, Special::Numpad},
    {"PAUSE", {}, Special::Lock},
    {"CONTEXT", {}, Special::Lock},
    {"NUM_LOCK", {}, Special::Lock},
    {"SCROLL_LOCK", {}, Special::Lock},
};

JsmOutput pin_output(std::string_view pin, OK kind = OK::Pin) {
  JsmOutput o;
  o.kind = kind;
  o.name = std::string(pin);
  return o;
}

// Keeps the name as the user typed it, not the upper-cased lookup form, so num_lock is reported
// back as num_lock.
JsmOutput unsupported(std::string_view as_written, std::string_view hint) {
  JsmOutput o;
  o.kind = OK::Unsupported;
  o.name = std::string(as_written);
  o.hint = hint;
  return o;
}

JsmOutput rumble(float first, float second) {
  JsmOutput o;
  o.kind = OK::Rumble;
  o.first = first;
  o.second = second;
  return o;
}

// Expects an upper-cased character: 'a' arrives as 'A' and is lowered again for the pin, giving
// key_a. Characters not covered here, such as '=', give nullopt.
std::optional<JsmOutput> one_byte(char c) {
  if (c >= 'A' && c <= 'Z') return pin_output(std::string("key_") + ascii_lower(c));
  if (c >= '0' && c <= '9') return pin_output(std::string("key_") + c);
  static constexpr std::pair<char, std::string_view> kPunct[] = {
      {';', "key_semicolon"},   {'\'', "key_quote"},       {',', "key_comma"},
      {'.', "key_period"},      {'/', "key_slash"},        {'\\', "key_backslash"},
      {'[', "key_openbracket"}, {']', "key_closebracket"}, {'+', "key_plus"},
      {'-', "key_minus"},       {'`', "key_backtick"},
  };
  for (const auto& [p, pin] : kPunct) {
    if (p == c) return pin_output(pin);
  }
  return std::nullopt;
}

std::optional<JsmOutput> exact(std::string_view upper, std::string_view as_written) {
  for (const JsmMediaKey& m : kMedia) {
    if (m.jsm_name == upper) return pin_output(m.pin);
  }
  for (const Exact& e : kExact) {
    if (e.name != upper) continue;
    switch (e.special) {
      case Special::None:
        return pin_output(e.pin);
      case Special::Scroll:
        return pin_output(e.pin, OK::Scroll);
      case Special::Gyro: {
        JsmOutput o;
        o.kind = OK::GyroAction;
        o.gyro_action = static_cast<GyroAction>(e.arg);
        return o;
      }
      case Special::Calibrate: {
        JsmOutput o;
        o.kind = OK::Calibrate;
        return o;
      }
      case Special::Nothing:
        // A default JsmOutput has kind Nothing, so NONE and DEFAULT are valid targets, distinct
        // from the nullopt of an unknown name.
        return JsmOutput{};
      case Special::Rumble:
        // In the hex form that fallback() reads, SMALL_RUMBLE equals R0080 (0 and 128/255, about
        // 0.5) and BIG_RUMBLE equals RFFFF.
        return e.arg == 0 ? rumble(0.0f, 128.0f / 255.0f) : rumble(1.0f, 1.0f);
      case Special::Numpad:
        return unsupported(as_written, kNumpadHint);
      case Special::Lock:
        return unsupported(as_written, kLockHint);
    }
  }
  return std::nullopt;
}

std::optional<JsmOutput> fallback(std::string_view upper) {
  if (auto f = parse_flick_name(upper)) return f;
  // R and four hex digits, two for each strength: R80FF gives 128/255, about 0.5, and 255/255 = 1.
  // RIGHT has the same length and first letter, but exact() has already taken it.
  if (upper.size() == 5 && upper[0] == 'R') {
    int d[4];
    for (int i = 0; i < 4; ++i) {
      d[i] = pivora::codec::hex_digit(upper[1 + i]);
      if (d[i] < 0) return std::nullopt;
    }
    return rumble(static_cast<float>(d[0] * 16 + d[1]) / 255.0f,
                  static_cast<float>(d[2] * 16 + d[3]) / 255.0f);
  }
  return std::nullopt;
}

}  // namespace

std::span<const JsmMediaKey> jsm_media_keys() {
  return kMedia;
}

std::optional<JsmOutput> parse_jsm_output_name(std::string_view text) {
  const std::string upper = to_ascii_upper(text);
  // Single characters are settled first, so F, N and R alone are letter keys and do not meet the
  // prefix rules below.
  if (upper.size() == 1) {
    if (auto o = one_byte(upper[0])) return o;
    return fallback(upper);
  }
  if (upper.size() > 1 && upper[0] == 'F') {
    // F1 to F20 become pins; F0 and F21 to F255 are unsupported. When the rest is no number, as in
    // FMOUSE or FLICK_L90, the text goes on to the lookups below.
    if (auto n = core::parse_plus_decimal(std::string_view(upper).substr(1), 255)) {
      if (*n >= 1 && *n <= 20) return pin_output("key_f" + std::to_string(*n));
      return unsupported(text, kFunctionHint);
    }
  }
  if (upper.size() == 2 && upper[0] == 'N' && upper[1] >= '0' && upper[1] <= '9') {
    return unsupported(text, kNumpadHint);
  }
  if (auto o = exact(upper, text)) return o;
  return fallback(upper);
}

// Reads a direction, an angle from 1 to 360 and an optional time. FLICK_L90 gives -90 degrees,
// untimed; FLICK_R180_250MS gives 180 degrees and 0.25 seconds. Case is not folded here, so the
// caller must do it.
std::optional<JsmOutput> parse_flick_name(std::string_view upper) {
  if (upper.size() < 7 || !upper.starts_with("FLICK_")) return std::nullopt;
  const char dir = upper[6];
  if (dir != 'L' && dir != 'R') return std::nullopt;
  std::string_view rest = upper.substr(7);
  JsmOutput o;
  o.kind = OK::Flick;
  std::string_view angle = rest;
  if (const std::size_t us = rest.find('_'); us != std::string_view::npos) {
    angle = rest.substr(0, us);
    const std::string_view time = rest.substr(us + 1);
    if (time.size() < 2 || !time.ends_with("MS")) return std::nullopt;
    auto ms = core::parse_plus_decimal(time.substr(0, time.size() - 2), 4294967295ULL);
    if (!ms) return std::nullopt;
    // A flag of its own, because a time of 0MS would otherwise look the same as no time.
    o.timed = true;
    // Longer times are cut to 5 seconds rather than refused: 9000MS gives 5.0.
    o.seconds = static_cast<float>(std::min<std::uint64_t>(*ms, 5000)) / 1000.0f;
  }
  auto a = core::parse_plus_decimal(angle, 4294967295ULL);
  if (!a || *a < 1 || *a > 360) return std::nullopt;
  o.degrees = static_cast<float>(*a) * (dir == 'L' ? -1.0f : 1.0f);
  return o;
}

std::string jsm_gyro_pin_name(GyroAction action) {
  // The mask keeps the index within the eight names whatever value the enum holds.
  return "__jsm_gyro:" + std::string(kGyroShort[static_cast<std::size_t>(action) & 7]);
}

std::optional<GyroAction> parse_jsm_gyro_pin(std::string_view pin) {
  if (!pin.starts_with("__jsm_gyro:")) return std::nullopt;
  // 11 is the length of the prefix tested above; the two must change together, along with
  // jsm_gyro_pin_name.
  const std::string_view name = pin.substr(11);
  for (std::size_t i = 0; i < kGyroShort.size(); ++i) {
    if (kGyroShort[i] == name) return static_cast<GyroAction>(i);
  }
  return std::nullopt;
}

}  // namespace tavix::graph::jsm
