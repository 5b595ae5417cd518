/*
 * Turns the text after a setting name into a change to JsmSettings, and resolves the words that
 * may name a Macro Output port. The two apply functions copy the settings, let one Apply object
 * edit the copy, and write it back only when the value was taken. Apply picks a handler by the
 * key's group, and the handler picks the field by index and variant. Small readers for numbers,
 * word pairs and on/off words do the checking and phrase the errors. The loud and quiet forms
 * share this path and differ only in whether a result object is there to collect text.
 */
#include "tavix/graph/modules/jsm/values.h"

#include <fmt/format.h>
#include <array>
#include <cmath>

#include "codec/hex.h"
#include "tavix/core/midi_pin.h"
#include "tavix/graph/modules/jsm/feedback.h"
#include "tavix/graph/modules/jsm/midi.h"
#include "tavix/graph/modules/jsm/text.h"
#include "tavix/graph/modules/jsm/unicode.h"

namespace tavix::graph::jsm {

namespace {

using S = JsmLineStatus;
using G = JsmSettingGroup;
using SM = JsmStickModeCode;

// The kNote texts accompany a value that was accepted. They are shown to the user as they stand,
// with backticks around config words.
constexpr std::string_view kNoteV =
    "needs a virtual pad wired downstream to reach anything; `X_` and `PS_` names are the same "
    "pin (as in JSM), so wiring decides which pad it reaches";
constexpr std::string_view kNoteT =
    "this trigger's own bindings stop running, as in JSM — its pull goes straight to the pad. It "
    "still works as a chord for a modeshift.";
constexpr std::string_view kNoteA =
    "as in JSM, this also stops a stick in `AIM` or `MOUSE_AREA` from moving the mouse — the "
    "whole mouse output goes quiet, not just the gyro's part";
constexpr std::string_view kNoteC =
    "REAL_WORLD_CALIBRATION is mouse counts per DEGREE, and IN_GAME_SENS divides it. A "
    "calibration you measured in-game already includes your in-game sensitivity, so leave "
    "IN_GAME_SENS at 1 for it — setting both makes the aim exactly IN_GAME_SENS times too slow.";
constexpr std::string_view kNoteG =
    "needs the pad's accelerometer: which way is down is worked out by watching where the pad is "
    "pulled, so it takes a moment to settle after the pad connects";
// Kept apart from kNoteOwn below: a setting with this note still loads in the fork, while one with
// kNoteOwn loads in neither.
constexpr std::string_view kNoteF =
    "from the JSM_custom_curve fork, not stock JoyShockMapper — a config using it won't load in "
    "an unmodified JSM";
constexpr std::string_view kNoteOwn =
    "Tavix's own setting, not JoyShockMapper's — a config using it won't load in JSM or the "
    "custom-curve fork";
constexpr std::string_view kNoteRotationOutput =
    "only does anything with `GYRO_OUTPUT = LEFT_STICK_ROTATION` or `RIGHT_STICK_ROTATION`";
constexpr std::string_view kNoteRotationText =
    "the stick turns while it is pushed past GYRO_STICK_ROTATION_DEADZONE (0.2 unless set), by "
    "GYRO_SENS degrees per degree the pad turns — GYRO_SPACE, the gyro button, smoothing and "
    "cutoff all apply. Inside the deadzone the turn is dropped and the stick passes through "
    "untouched";
constexpr std::string_view kNotePsMotion =
    "the pad's own motion passes straight through to whatever is wired downstream, so a "
    "DualSense or DS4 sink receives it — as in JSM, nothing here aims with it";
constexpr std::string_view kNotePsTouchpad =
    "the pad's own touchpad already passes through to whatever is wired downstream, so a "
    "DualSense or DS4 sink receives it — as in JSM, nothing here reads it";
constexpr std::string_view kNoteDualSense =
    "only a DualSense has adaptive triggers; on any other pad this does nothing, and the pad has "
    "to be wired to this module for it to reach one";
constexpr std::string_view kNoteEffectOff =
    "a force or frequency of 0 is no effect at all, as in JSM — the trigger is switched off";
constexpr std::string_view kNoteRumbleOff =
    "the game's rumble stops reaching the pad while this config runs, as in JSM — a binding can "
    "still rumble it (`SMALL_RUMBLE`, `Rhhhh`)";
constexpr std::string_view kNoteSmoothingDecay =
    "GYRO_SMOOTH_TIME and GYRO_SMOOTH_THRESHOLD now shape a decaying smoother instead of a "
    "rolling average, so the same numbers feel different";

// The hints complete the sentence made by wants(), as in `NAME` wants a number, so they begin in
// lower case unless they start with a config word and have no full stop.
constexpr std::string_view kHintNumber = "a number";
constexpr std::string_view kHintStickMode = "a stick mode JSM knows";
constexpr std::string_view kHintRing = "INNER or OUTER";
constexpr std::string_view kHintOnOff = "ON or OFF";
constexpr std::string_view kHintPair = "one or two numbers";
// This list and the effect list below are written by hand; a word added to the matching table must
// be added here too or the error won't offer it.
constexpr std::string_view kHintTriggerModes =
    "NO_FULL, NO_SKIP, NO_SKIP_EXCLUSIVE, MUST_SKIP, MAY_SKIP, MUST_SKIP_R, MAY_SKIP_R, X_LT, "
    "X_RT, PS_L2 or PS_R2";
constexpr std::string_view kHintEffect =
    "ON, OFF, RESISTANCE, BOW, GALLOPING, SEMI_AUTOMATIC, AUTOMATIC or MACHINE";
constexpr std::string_view kHintColour =
    "a colour name (RED, GREEN, BLUE, WHITE, BLACK, YELLOW, CYAN, MAGENTA, ORANGE, PURPLE, PINK, "
    "GREY) or a hex value like xFF8000 — not #FF8000, since `#` starts a comment and takes the "
    "value with it";
constexpr std::string_view kHintGyroButton = "a button, LEFT_STICK, RIGHT_STICK, NONE or an @port";

// One accepted word of a stick mode setting, with everything that choosing it changes.
struct StickWord {
  std::string_view word;
  JsmStickMode mode;
  std::int8_t ring = -1;  // INNER_RING / OUTER_RING set ring_mode
  // Set for modes that are stored but not carried out as JSM does; stick_mode() then answers
  // Approximate with an explanation.
  bool approximate = false;
};

// Words must be in upper case, since ieq() folds only the text it is given. INNER_RING and
// OUTER_RING are NoMouse plus a ring, so they change two fields. In the angle words the last
// argument is the axis, 1 for X and 0 for Y.
constexpr StickWord kStickWords[] = {
    {"NO_MOUSE", JsmStickMode::of(SM::NoMouse)},
    {"INNER_RING", JsmStickMode::of(SM::NoMouse), kRingInner},
    {"OUTER_RING", JsmStickMode::of(SM::NoMouse), kRingOuter},
    {"SCROLL_WHEEL", JsmStickMode::of(SM::ScrollWheel)},
    {"AIM", JsmStickMode::of(SM::Aim)},
    {"FLICK", JsmStickMode::of(SM::Flick)},
    {"FLICK_ONLY", JsmStickMode::of(SM::FlickOnly)},
    {"ROTATE_ONLY", JsmStickMode::of(SM::RotateOnly)},
    {"MOUSE_AREA", JsmStickMode::of(SM::MouseArea)},
    {"LEFT_STICK", JsmStickMode::of(SM::Stick, 0)},
    {"RIGHT_STICK", JsmStickMode::of(SM::Stick, 1)},
    {"LEFT_ANGLE_TO_X", JsmStickMode::of(SM::AngleToAxis, 0, 1)},
    {"LEFT_ANGLE_TO_Y", JsmStickMode::of(SM::AngleToAxis, 0, 0)},
    {"RIGHT_ANGLE_TO_X", JsmStickMode::of(SM::AngleToAxis, 1, 1)},
    {"RIGHT_ANGLE_TO_Y", JsmStickMode::of(SM::AngleToAxis, 1, 0)},
    {"LEFT_WIND_X", JsmStickMode::of(SM::Wind, 0)},
    {"RIGHT_WIND_X", JsmStickMode::of(SM::Wind, 1)},
    {"LEFT_STEER_X", JsmStickMode::of(SM::Steer, 0)},
    {"RIGHT_STEER_X", JsmStickMode::of(SM::Steer, 1)},
    {"MIDI", JsmStickMode::of(SM::Midi)},
    {"MOUSE_RING", JsmStickMode::of(SM::Approximated), -1, true},
    {"HYBRID_AIM", JsmStickMode::of(SM::Approximated), -1, true},
};

struct TriggerWord {
  std::string_view word;
  JsmTriggerMode mode;
};

// The X_ and PS_ spellings share a mode, so which one was typed can't be recovered from the
// settings. The pad number is 0 for the left trigger and 1 for the right.
constexpr TriggerWord kTriggerWords[] = {
    {"NO_FULL", JsmTriggerMode::of(JsmTriggerModeCode::NoFull)},
    {"NO_SKIP", JsmTriggerMode::of(JsmTriggerModeCode::NoSkip)},
    {"NO_SKIP_EXCLUSIVE", JsmTriggerMode::of(JsmTriggerModeCode::NoSkipExclusive)},
    {"MUST_SKIP", JsmTriggerMode::of(JsmTriggerModeCode::MustSkip)},
    {"MAY_SKIP", JsmTriggerMode::of(JsmTriggerModeCode::MaySkip)},
    {"MUST_SKIP_R", JsmTriggerMode::of(JsmTriggerModeCode::MustSkipR)},
    {"MAY_SKIP_R", JsmTriggerMode::of(JsmTriggerModeCode::MaySkipR)},
    {"X_LT", JsmTriggerMode::pad_of(0)},
    {"PS_L2", JsmTriggerMode::pad_of(0)},
    {"X_RT", JsmTriggerMode::pad_of(1)},
    {"PS_R2", JsmTriggerMode::pad_of(1)},
};

// The position of a word is cast straight to JsmGyroOutput, so the order here must follow that
// enum.
constexpr std::string_view kGyroOutputWords[] = {
    "MOUSE", "LEFT_STICK",          "RIGHT_STICK",         "PS_MOTION",
    "MIDI",  "LEFT_STICK_ROTATION", "RIGHT_STICK_ROTATION"};

struct Colour {
  std::string_view word;
  // Red, green, blue, the same order in which light_bar() fills in hex digits.
  std::array<std::uint8_t, 3> rgb;
};

constexpr Colour kColours[] = {
    {"RED", {0xFF, 0x00, 0x00}},    {"GREEN", {0x00, 0xFF, 0x00}},   {"BLUE", {0x00, 0x00, 0xFF}},
    {"WHITE", {0xFF, 0xFF, 0xFF}},  {"BLACK", {0x00, 0x00, 0x00}},   {"YELLOW", {0xFF, 0xFF, 0x00}},
    {"CYAN", {0x00, 0xFF, 0xFF}},   {"MAGENTA", {0xFF, 0x00, 0xFF}}, {"ORANGE", {0xFF, 0x80, 0x00}},
    {"PURPLE", {0x80, 0x00, 0xFF}}, {"PINK", {0xFF, 0x00, 0xFF}},    {"GREY", {0x80, 0x80, 0x80}},
    {"GRAY", {0x80, 0x80, 0x80}},
};

// Finds the row whose word equals the given one in full, ignoring case, so NO_SKIP never picks
// NO_SKIP_EXCLUSIVE. The pointer goes into the table itself; an empty or unknown word gives null.
template <class T, std::size_t N, class Word>
const T* find_word(const T (&table)[N], std::string_view word, Word get) {
  for (const T& row : table) {
    if (ieq(word, get(row))) return &row;
  }
  return nullptr;
}

// Gives the position of a word in a list. Callers cast it to an enum, which ties the order of each
// list to that enum.
std::optional<int> index_of(std::span<const std::string_view> words, std::string_view word) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (ieq(word, words[i])) return static_cast<int>(i);
  }
  return std::nullopt;
}

// 1 standard, -1 inverted, 0 no axis word.
int axis_word(std::string_view w) {
  // Only these exact spellings count: "1" is an axis word, but "+1" and "1.0" are not, because the
  // text is never read as a number.
  if (ieq(w, "STANDARD") || w == "1") return 1;
  if (ieq(w, "INVERTED") || w == "-1") return -1;
  return 0;
}

// 1 on, 0 off, -1 neither.
int on_off_word(std::string_view w, bool strict) {
  // Strict mode takes ON and OFF alone; otherwise TRUE, FALSE, 1 and 0 work as well.
  if (ieq(w, "ON") || (!strict && (ieq(w, "TRUE") || w == "1"))) return 1;
  if (ieq(w, "OFF") || (!strict && (ieq(w, "FALSE") || w == "0"))) return 0;
  return -1;
}

bool is_rotation(JsmGyroOutput o) {
  return o == JsmGyroOutput::LeftStickRotation || o == JsmGyroOutput::RightStickRotation;
}

// A macro pin name in either letter case, read without allocating.
std::optional<std::uint32_t> macro_id_any_case(std::string_view name) {
  // The exact length is checked first, so the buffer below is always filled completely and never
  // overrun.
  constexpr std::size_t kLen = 14;  // "macro:" and eight digits
  if (name.size() != kLen) return std::nullopt;
  char lower[kLen];
  for (std::size_t i = 0; i < kLen; ++i) lower[i] = ascii_lower(name[i]);
  return parse_macro_pin_id(std::string_view(lower, kLen));
}

// One application of a value. `r_` is null for the quiet form, which then composes nothing.
class Apply {
 public:
  // Keeps references and views only, so the name, value, key and settings must outlive the object.
  // Both callers build it and run it in a single expression.
  Apply(std::string_view name, std::string_view value, const JsmSettingKey& key,
        JsmSettings& settings, JsmLineResult* r)
      : name_(name), value_(value), key_(key), s_(settings), r_(r) {}

  // Approximate and NoEffect keys end here with the key's own text and never look at the value, so
  // even a malformed value gets the same answer.
  S run() {
    switch (key_.group) {
      case G::Approximate:
        return fixed(S::Approximate, key_.text);
      case G::NoEffect:
        return fixed(S::NoEffect, key_.text);
      case G::Midi:
        return midi();
      case G::Timing:
        return timing();
      case G::Sticks:
        return sticks();
      case G::Gyro:
        return gyro();
      case G::VirtualSticks:
        return virtual_sticks();
      case G::MotionAndTouch:
        return motion_touch();
      case G::Feedback:
        return feedback();
      case G::Accel:
        return accel();
    }
    // Reached only for a group value that has no case above.
    return wants(kHintNumber);
  }

 private:
  std::string_view name_;
  std::string_view value_;
  const JsmSettingKey& key_;
  // Handlers may write here before they know the line is good, because the caller throws the copy
  // away on an error.
  JsmSettings& s_;  // the caller's working copy
  // Null in the quiet form, so each use has to be guarded; going through the helpers below does
  // that.
  JsmLineResult* r_;

  // Reads again from the start of the value for each call and returns the word at position n,
  // counted from zero. Past the last word it gives an empty view, which is how callers see that an
  // optional second word is absent. Words beyond those asked for are ignored.
  std::string_view word(std::size_t n = 0) const {
    std::size_t pos = 0;
    std::string_view w = jsm_next_word(value_, pos);
    for (std::size_t i = 0; i < n; ++i) w = jsm_next_word(value_, pos);
    return w;
  }
  std::optional<float> number(std::size_t n = 0) const { return read_jsm_number(word(n)); }

  // Ends the line with a ready text. The string is built only if there is a result to hold it.
  S fixed(S status, std::string_view text) {
    if (r_) r_->text = std::string(text);
    return status;
  }
  S wants(std::string_view hint) {
    if (r_) r_->text = fmt::format("`{}` wants {}", name_, hint);
    return S::Error;
  }
  S refuse(std::string_view text) { return fixed(S::Error, text); }
  // Takes a callable instead of a string so that the formatting, with its allocation, never runs
  // in the quiet form. Use this, not refuse(), for a message that has to be composed.
  template <class F>
  S refuse_with(F compose) {
    if (r_) r_->text = compose();
    return S::Error;
  }
  // Notes add to a line that succeeds; apply_jsm_setting() drops them if the status turns out to
  // be Error.
  void note(std::string_view text) {
    if (r_) r_->notes.emplace_back(text);
  }
  // The deferred counterpart of note(), for texts that need formatting.
  template <class F>
  void note_with(F compose) {
    if (r_) r_->notes.push_back(compose());
  }

  // A number that passes `ok`, stored through `store`; else the hint.
  template <class Ok, class Store>
  S num(std::string_view hint, Ok ok, Store store) {
    // The base of the numeric helpers below. A missing word, a word that isn't a number and a
    // number outside the range all get the same hint, and store runs only after the check has
    // passed.
    const auto v = number();
    if (!v || !ok(*v)) return wants(hint);
    store(*v);
    return S::Applied;
  }
  // Accepts whatever read_jsm_number() does, including negative values, inf and nan. The range
  // helpers below refuse nan, because every comparison with it is false.
  template <class Store>
  S any(std::string_view hint, Store store) {
    return num(
        hint, [](float) { return true; }, store);
  }
  // Zero and infinity both pass; a negative number doesn't.
  template <class Store>
  S at_least0(std::string_view hint, Store store) {
    return num(
        hint, [](float v) { return v >= 0.0f; }, store);
  }
  // For values where zero has no use, such as degrees per scroll notch.
  template <class Store>
  S above0(std::string_view hint, Store store) {
    return num(
        hint, [](float v) { return v > 0.0f; }, store);
  }
  // Both ends are included.
  template <class Store>
  S between(float lo, float hi, std::string_view hint, Store store) {
    return num(
        hint, [lo, hi](float v) { return v >= lo && v <= hi; }, store);
  }
  // The upper end is left out: 0.99 passes and 1 is refused.
  template <class Store>
  S fraction(std::string_view hint, Store store) {  // at least 0 and below 1
    return num(
        hint, [](float v) { return v >= 0.0f && v < 1.0f; }, store);
  }

  // One or two numbers: (first, second or first); a second word must be a number.
  S pair(JsmPair& out) {
    // Reads "2" as (2, 2) and "2 3" as (2, 3). The output is written only after both words have
    // been read, so "2 fast" leaves it untouched.
    const auto a = number();
    if (!a) return wants(kHintPair);
    const std::string_view w2 = word(1);
    float b = *a;
    if (!w2.empty()) {
      const auto v = read_jsm_number(w2);
      if (!v) return wants(kHintPair);
      b = *v;
    }
    out = {*a, b};
    return S::Applied;
  }

  // Stores 1 or 0. The output keeps its old value when the word is neither.
  S on_off(std::uint8_t& out, bool strict = false) {
    const int v = on_off_word(word(), strict);
    if (v < 0) return wants(kHintOnOff);
    out = static_cast<std::uint8_t>(v);
    return S::Applied;
  }

  S ring(std::uint8_t& out) {
    const std::string_view w = word();
    if (ieq(w, "INNER")) {
      out = kRingInner;
    } else if (ieq(w, "OUTER")) {
      out = kRingOuter;
    } else {
      return wants(kHintRing);
    }
    return S::Applied;
  }

  // One word sets both axes: INVERTED gives 1 and 1, while STANDARD INVERTED gives 0 for x and 1
  // for y. Both words are checked before either field changes.
  S axis_pair(JsmStickConfig& stick, std::string_view hint) {
    const int x = axis_word(word());
    if (x == 0) return wants(hint);
    const std::string_view w2 = word(1);
    const int y = w2.empty() ? x : axis_word(w2);
    if (y == 0) return wants(hint);
    stick.invert_x = x < 0 ? 1 : 0;
    stick.invert_y = y < 0 ? 1 : 0;
    return S::Applied;
  }

  // Unlike axis_pair(), this stores the sign itself, 1 or -1, as a float.
  S axis_one(float& out) {
    const int v = axis_word(word());
    if (v == 0) return wants("STANDARD or INVERTED (or 1 / -1)");
    out = static_cast<float>(v);
    return S::Applied;
  }

  // Shared by the thumbsticks, the motion stick and the touch stick; motion is true just for the
  // motion stick, the one that may steer.
  S stick_mode(JsmStickConfig& stick, bool motion) {
    const StickWord* w = find_word(kStickWords, word(), [](const StickWord& r) { return r.word; });
    if (w == nullptr) return wants(kHintStickMode);
    if (w->mode.code == SM::Steer && !motion) {
      return refuse(
          "only MOTION_STICK_MODE can steer; a thumbstick wants LEFT_WIND_X or "
          "ANGLE_TO_X");
    }
    // The mode is stored even for an approximate word, and Approximate counts as accepted, so the
    // caller keeps it.
    stick.mode = w->mode;
    // A word without a ring leaves ring_mode alone, so a ring chosen earlier survives a change to,
    // say, AIM.
    if (w->ring >= 0) stick.ring_mode = static_cast<std::uint8_t>(w->ring);
    // The explanation is borrowed from a related setting so that it is written once. MOUSE_RING
    // uses the text of SCREEN_RESOLUTION_X and HYBRID_AIM that of MOUSELIKE_FACTOR. Both names
    // must stay known to the classifier, since its result is dereferenced unchecked.
    if (w->approximate) {
      const std::string_view other =
          ieq(word(), "MOUSE_RING") ? "SCREEN_RESOLUTION_X" : "MOUSELIKE_FACTOR";
      return fixed(S::Approximate, classify_jsm_setting(other)->text);
    }
    // This tests a range of enum values, so a mode code inserted between Stick and Steer would
    // receive the virtual pad note too.
    if (w->mode.code >= SM::Stick && w->mode.code <= SM::Steer) note(kNoteV);
    return S::Applied;
  }

  // One table serves the triggers and the touchpad. The touchpad refuses the pad words with a
  // reason of their own and otherwise lists only the modes it accepts.
  S trigger_mode(JsmTriggerMode& out, bool touchpad) {
    const TriggerWord* w =
        find_word(kTriggerWords, word(), [](const TriggerWord& r) { return r.word; });
    const bool pad = w != nullptr && w->mode.code == JsmTriggerModeCode::Pad;
    if (touchpad) {
      if (w == nullptr) {
        return wants(
            "NO_FULL, NO_SKIP, NO_SKIP_EXCLUSIVE, MUST_SKIP, MAY_SKIP, MUST_SKIP_R or "
            "MAY_SKIP_R");
      }
      if (pad) {
        return wants(
            "a dual-stage mode — a touchpad has no analog travel, so X_LT and X_RT "
            "have nothing to send");
      }
    } else if (w == nullptr) {
      return wants(kHintTriggerModes);
    }
    // Nothing is stored until the touchpad checks are behind us.
    out = w->mode;
    if (pad) {
      note(kNoteV);
      note(kNoteT);
    }
    return S::Applied;
  }

  // The MIDI reader checks the value and edits the MIDI settings itself; a returned error means
  // refusal. Its message is composed only if someone will read it.
  S midi() {
    const auto e = read_jsm_midi_setting(name_, value_, key_.index, s_.midi);
    if (!e) return S::Applied;
    return refuse_with([&] { return e->message(); });
  }

  // The value is in milliseconds and the fields are in seconds, so 150 is stored as 0.15.
  S timing() {
    const auto v = number();
    if (!v) return wants("a number of milliseconds");
    if (*v < 0.0f) return refuse_with([&] { return fmt::format("`{}` can't be negative", name_); });
    JsmTimingSettings& t = s_.timing;
    // The order of the pointers is the meaning of the key's index, 0 to 3. The mask keeps the
    // lookup inside the array.
    std::array<float*, 4> fields{&t.hold_press_time, &t.turbo_period, &t.sim_press_window,
                                 &t.dbl_press_window};
    *fields[key_.index & 3] = *v / 1000.0f;
    return S::Applied;
  }

  // Indexed with the lowest bit of the variant: 0 is the left stick and 1 the right.
  std::array<JsmStickConfig*, 2> sides() { return {&s_.sticks.left_stick, &s_.sticks.right_stick}; }

  S sticks() {
    JsmStickSettings& st = s_.sticks;
    const std::uint8_t v = key_.variant;
    // Variant 2 is a setting without a side in its name, so STICK_DEADZONE_INNER writes both
    // sticks while LEFT_STICK_DEADZONE_INNER, variant 0, writes one.
    auto each_side = [&](auto apply) {
      if (v == 0 || v == 2) apply(st.left_stick);
      if (v == 1 || v == 2) apply(st.right_stick);
    };
    switch (key_.index) {
      case 0:
        return any("a number between 0 and 1, or -1 for a hair trigger",
                   [&](float x) { st.trigger_threshold = x; });
      case 1:
        // Milliseconds again, kept as seconds.
        return at_least0("a number of milliseconds",
                         [&](float x) { st.trigger_skip_delay = x / 1000.0f; });
      case 2:
        return trigger_mode(v == 0 ? st.zl_mode : st.zr_mode, false);
      case 3:
        return stick_mode(*sides()[v & 1], false);
      case 4:
        return ring(sides()[v & 1]->ring_mode);
      case 5:
        return fraction("a number between 0 and 1", [&](float x) {
          each_side([x](JsmStickConfig& c) { c.deadzone_inner = x; });
        });
      case 6:
        return fraction("a number between 0 and 1", [&](float x) {
          each_side([x](JsmStickConfig& c) { c.deadzone_outer = x; });
        });
      case 7:
        return axis_pair(*sides()[v & 1], "STANDARD or INVERTED (or 1 / -1), once or twice");
      case 8:
        // There is one setting for this but a field on each stick, so both are written to keep
        // them the same.
        return above0("a number of degrees per scroll notch", [&](float x) {
          st.left_stick.scroll_sens = x;
          st.right_stick.scroll_sens = x;
        });
      default: {
        static constexpr std::string_view kWords[] = {"FORWARD", "LEFT", "RIGHT", "BACKWARD"};
        // Looked for ahead of the list because it is a known word that gets an explanation, not an
        // error. The orientation stays as it was.
        if (ieq(word(), "JOYCON_SIDEWAYS")) {
          return fixed(S::NoEffect,
                       "Tavix treats each Joy-Con as its own device — say LEFT or RIGHT");
        }
        // The position becomes the JsmOrientation value, so the list follows that enum's order.
        const auto i = index_of(kWords, word());
        if (!i) return wants("FORWARD, LEFT, RIGHT or BACKWARD");
        st.controller_orientation = static_cast<JsmOrientation>(*i);
        return S::Applied;
      }
    }
  }

  // Reads the button that turns the gyro on or off. Sticks and NONE are kinds of their own and
  // leave the target at its default, which equality ignores for them.
  S gyro_button() {
    const std::string_view w = word();
    JsmGyroButton button;
    if (ieq(w, "LEFT_STICK")) {
      button.kind = JsmGyroButton::Kind::LeftStick;
    } else if (ieq(w, "RIGHT_STICK")) {
      button.kind = JsmGyroButton::Kind::RightStick;
    } else if (ieq(w, "NONE")) {
      button.kind = JsmGyroButton::Kind::None;
    } else if (w.starts_with('@')) {
      // The threshold is split off first, since the macro id check accepts just the fixed-length
      // name. This accepts only a pin id after the `@`; check_jsm_port_value() is the place where
      // a port's name is looked up.
      const auto split = read_port_threshold(w.substr(1));
      if (!split) return refuse_with([&] { return split.error().message(); });
      const auto id = macro_id_any_case(split->name);
      if (!id) return wants(kHintGyroButton);
      button.kind = JsmGyroButton::Kind::Target;
      button.target = JsmTarget::macro_port(*id, split->threshold);
    } else {
      button.target = jsm_target_from_name(w);
      // Button code None is how the name lookup reports an unknown word.
      if (button.target.code == JsmButton::None) return wants(kHintGyroButton);
      button.kind = JsmGyroButton::Kind::Target;
    }
    // GYRO_OFF is variant 0 and GYRO_ON is variant 1, and both fill this single field. The later
    // of the two in a config therefore replaces the earlier, button and mode together.
    s_.gyro.gyro_button = JsmGyroButtonSetting{
        button, key_.variant == 0 ? JsmGyroButtonMode::GyroOff : JsmGyroButtonMode::GyroOn};
    return S::Applied;
  }

  S gyro() {
    JsmGyroSettings& g = s_.gyro;
    // For fields that take a number with no range check.
    auto plain = [&](float& field) { return any(kHintNumber, [&field](float x) { field = x; }); };
    switch (key_.index) {
      // GYRO_SENS is shorthand for the minimum and maximum pair. Setting both to the same value
      // leaves no difference between slow and fast turning.
      case 0: {
        JsmPair p;
        if (pair(p) != S::Applied) return S::Error;
        g.min_gyro_sens = p;
        g.max_gyro_sens = p;
        return S::Applied;
      }
      case 1:
        return pair(g.min_gyro_sens);
      case 2:
        return pair(g.max_gyro_sens);
      case 16:
        return pair(g.stick_sens);
      case 3:
        return plain(g.min_gyro_threshold);
      case 4:
        return plain(g.max_gyro_threshold);
      case 5:
        return axis_one(key_.variant == 0 ? g.gyro_axis_x : g.gyro_axis_y);
      case 6:
        return axis_one(key_.variant == 0 ? g.stick_axis_x : g.stick_axis_y);
      case 7: {
        static constexpr std::string_view kWords[] = {"X", "Y", "Z", "NONE"};
        const auto i = index_of(kWords, word());
        if (!i) return wants("X, Y, Z or NONE");
        auto& flags = key_.variant == 0 ? g.mouse_x_from_gyro : g.mouse_y_from_gyro;
        // Clears the previous choice first, so at most one axis is set: Y gives {0, 1, 0}, and
        // NONE, at position 3, leaves all three at zero.
        flags = {0, 0, 0};
        if (*i < 3) flags[static_cast<std::size_t>(*i)] = 1;
        return S::Applied;
      }
      case 8:
        return plain(g.gyro_cutoff_speed);
      case 9:
        return plain(g.gyro_cutoff_recovery);
      case 10:
        return plain(g.gyro_smooth_threshold);
      case 11:
        return plain(g.gyro_smooth_time);
      case 12:
        return plain(g.trackball_decay);
      case 13: {
        const auto v = number();
        if (!v) return wants(kHintNumber);
        // Written as a negated comparison so that nan is refused along with zero and negative
        // numbers.
        if (!(*v > 0.0f)) {
          return wants(
              "a number above zero — it is how many mouse counts the game turns the "
              "camera by for each degree the pad rotates");
        }
        g.real_world_calibration = *v;
        note(kNoteC);
        return S::Applied;
      }
      case 14:
        // The note about calibration goes with either of the two settings, as the mistake it warns
        // of needs both.
        if (plain(g.in_game_sens) != S::Applied) return S::Error;
        note(kNoteC);
        return S::Applied;
      case 15:
        return gyro_button();
      case 17:
        return plain(g.stick_power);
      case 18:
        return plain(g.stick_acceleration_rate);
      case 19:
        return plain(g.stick_acceleration_cap);
      case 20:
        return plain(g.flick_time);
      case 21:
        return plain(g.flick_time_exponent);
      case 22: {
        const std::string_view w = word();
        if (ieq(w, "NONE")) {
          g.flick_snap_mode = JsmFlickSnapMode::None;
        } else if (w == "4" || ieq(w, "FOUR")) {
          g.flick_snap_mode = JsmFlickSnapMode::Four;
        } else if (w == "8" || ieq(w, "EIGHT")) {
          g.flick_snap_mode = JsmFlickSnapMode::Eight;
        } else {
          return wants("NONE, 4 or 8");
        }
        return S::Applied;
      }
      case 23:
        return plain(g.flick_snap_strength);
      case 24:
        return plain(g.flick_deadzone_angle);
      case 25:
        return plain(g.rotate_smooth_override);
      default:
        return plain(g.mouse_ring_radius);
    }
  }

  // Handles GYRO_OUTPUT and, with flick true, FLICK_STICK_OUTPUT. They share the word list, so
  // MIDI and the rotation words are recognised for a flick and then refused with a reason, not
  // with the bare hint.
  S gyro_output(bool flick) {
    const auto i = index_of(kGyroOutputWords, word());
    const std::string_view hint =
        flick ? "MOUSE, LEFT_STICK, RIGHT_STICK or PS_MOTION"
              : "MOUSE, LEFT_STICK, RIGHT_STICK, PS_MOTION, MIDI, LEFT_STICK_ROTATION or "
                "RIGHT_STICK_ROTATION";
    if (!i) return wants(hint);
    const auto out = static_cast<JsmGyroOutput>(*i);
    if (flick && out == JsmGyroOutput::Midi) {
      return refuse(
          "a flick is a turn to make, not a value to send — GYRO_OUTPUT can be MIDI, "
          "FLICK_STICK_OUTPUT can't");
    }
    if (flick && is_rotation(out)) {
      return refuse(
          "a flick already says where the stick points — only GYRO_OUTPUT can turn a "
          "stick by a rotation");
    }
    (flick ? s_.virtual_sticks.flick_stick_output : s_.virtual_sticks.gyro_output) = out;
    // Has no default case, so the compiler can warn when a new output has no decision about its
    // notes. kNoteA is about the gyro's output and is left out for a flick.
    switch (out) {
      case JsmGyroOutput::Mouse:
        break;
      case JsmGyroOutput::LeftStick:
      case JsmGyroOutput::RightStick:
        if (!flick) note(kNoteA);
        note(kNoteV);
        break;
      case JsmGyroOutput::PsMotion:
        note(kNotePsMotion);
        if (!flick) note(kNoteA);
        break;
      case JsmGyroOutput::Midi:
        note(kNoteA);
        break;
      case JsmGyroOutput::LeftStickRotation:
      case JsmGyroOutput::RightStickRotation:
        note(kNoteOwn);
        note(kNoteA);
        note(kNoteV);
        note(kNoteRotationText);
        break;
    }
    return S::Applied;
  }

  // A rotation setting: its own value, then the own-setting note, the row's note and the
  // rotation-output note.
  template <class Read, class RowNote>
  S rotation(Read read, RowNote row_note) {
    // The notes come after the read because row_note may look at the value just stored.
    if (read() != S::Applied) return S::Error;
    note(kNoteOwn);
    row_note();
    // Looks at the output as set so far, so a config that sets GYRO_OUTPUT to a rotation first
    // doesn't get this note, while one that sets it later does.
    if (!is_rotation(s_.virtual_sticks.gyro_output)) note(kNoteRotationOutput);
    return S::Applied;
  }

  S virtual_sticks() {
    JsmVirtualStickSettings& vs = s_.virtual_sticks;
    // Used by the cases where the variant names the side. Cases 0 and 1 pick their own side
    // instead.
    JsmVirtualStickSide& side = key_.variant == 0 ? vs.left : vs.right;
    auto none = [] {};
    switch (key_.index) {
      case 0:
      case 1: {
        // The roles are swapped here: the index gives the side and the variant gives outer (0) or
        // inner (1). LEFT_STICK_UNDEADZONE_INNER is index 0, variant 1.
        JsmVirtualStickSide& s = key_.index == 0 ? vs.left : vs.right;
        float& field = key_.variant == 0 ? s.undeadzone_outer : s.undeadzone_inner;
        return between(0.0f, 1.0f, "a fraction of stick travel, 0 to 1",
                       [&field](float x) { field = x; });
      }
      case 2:
        return above0("a camera speed in degrees per second, above zero",
                      [&](float x) { vs.virtual_stick_calibration = x; });
      case 4:
        return at_least0("an exponent of zero or more (zero means no curve)",
                         [&](float x) { side.unpower = x; });
      case 5:
        return at_least0("a multiplier of zero or more", [&](float x) { side.virtual_scale = x; });
      case 6:
        // Variant 1 is FLICK_STICK_OUTPUT.
        return gyro_output(key_.variant == 1);
      case 7: {
        float& field =
            key_.variant == 0 ? vs.angle_to_axis_deadzone_outer : vs.angle_to_axis_deadzone_inner;
        return between(0.0f, 90.0f, "an angle in degrees, 0 to 90",
                       [&field](float x) { field = x; });
      }
      case 8:
        return above0("a number of degrees above zero", [&](float x) { vs.wind_stick_range = x; });
      case 9:
        return at_least0("an exponent of zero or more (zero means no curve)",
                         [&](float x) { vs.wind_stick_power = x; });
      case 10:
        return at_least0("a number of degrees per second, zero or more",
                         [&](float x) { vs.unwind_rate = x; });
      case 11:
        return rotation(
            [&] {
              return between(0.0f, 1.0f, "a fraction of stick travel, 0 to 1 (0 means none)",
                             [&](float x) { vs.rotation_deadzone = x; });
            },
            [&] {
              // Tests the value this same line has just stored, not the one before it.
              if (vs.rotation_deadzone == 0.0f) {
                note(
                    "no deadzone: the turn is never dropped, and keeps applying with the stick "
                    "centred");
              }
            });
      case 12:
        return rotation(
            [&] {
              return at_least0("a time in seconds, zero or more (zero means no stabilising)",
                               [&](float x) { vs.rotation_smooth_time = x; });
            },
            none);
      case 13:
        return rotation(
            [&] {
              // The stored flag is 1 for RELATIVE. The lambda returns wants() for other words,
              // which rotation() passes on as an error without notes.
              const std::string_view w = word();
              if (ieq(w, "ABSOLUTE")) {
                vs.rotation_relative = 0;
              } else if (ieq(w, "RELATIVE")) {
                vs.rotation_relative = 1;
              } else {
                return wants("ABSOLUTE or RELATIVE");
              }
              return S::Applied;
            },
            none);
      case 14:
        return rotation(
            [&] {
              return at_least0("a time in seconds, zero or more",
                               [&](float x) { vs.rotation_return_time = x; });
            },
            [&] {
              // Depends on the mode set by earlier lines, so the order of a config decides whether
              // this note appears.
              if (vs.rotation_relative == 0) {
                note("only does anything with `GYRO_STICK_ROTATION_MODE = RELATIVE`");
              }
            });
      case 15:
        // Strict, so 1, 0, TRUE and FALSE are refused here although other on/off settings take
        // them.
        return rotation([&] { return on_off(vs.rotation_takeover, true); }, none);
      case 16:
        return rotation(
            [&] {
              return at_least0("a speed in degrees per second, zero or more",
                               [&](float x) { vs.rotation_takeover_speed = x; });
            },
            [&] {
              if (vs.rotation_takeover == 0) {
                note("only does anything with `GYRO_STICK_ROTATION_TAKEOVER = ON`");
              }
            });
      default:
        return rotation(
            [&] {
              return between(0.0f, 1.0f, "a fraction of stick travel, 0 to 1",
                             [&](float x) { vs.rotation_outer = x; });
            },
            none);
    }
  }

  S motion_touch() {
    JsmStickSettings& st = s_.sticks;
    JsmMotionSettings& mo = s_.motion;
    JsmTouchSettings& to = s_.touch;
    constexpr std::string_view kTilt = "an angle of tilt in degrees, 0 to 180";
    switch (key_.index) {
      case 0:
        // The outer deadzone is stored as the distance from full tilt. 135 degrees becomes 1 -
        // 135/180 = 0.25, the default; 180 degrees becomes 0.
        return between(0.0f, 180.0f, kTilt,
                       [&](float x) { st.motion_stick.deadzone_outer = 1.0f - x / 180.0f; });
      case 1:
        // Measured from the neutral position, so 15 degrees is stored as 15/180, about 0.083.
        return between(0.0f, 180.0f, kTilt,
                       [&](float x) { st.motion_stick.deadzone_inner = x / 180.0f; });
      case 2: {
        static constexpr std::string_view kWords[] = {"LOCAL",      "PLAYER_TURN", "PLAYER_LEAN",
                                                      "WORLD_TURN", "WORLD_LEAN",  "YAW_PLUS_ROLL"};
        const auto i = index_of(kWords, word());
        if (!i) {
          return wants("LOCAL, PLAYER_TURN, PLAYER_LEAN, WORLD_TURN, WORLD_LEAN or YAW_PLUS_ROLL");
        }
        mo.gyro_space = static_cast<JsmGyroSpace>(*i);
        // Positions 1 to 4 are the player and world spaces, which get the accelerometer note.
        // LOCAL and YAW_PLUS_ROLL, at either end of the list, don't. Reordering the words would
        // break both this test and the cast.
        if (*i >= 1 && *i <= 4) note(kNoteG);
        return S::Applied;
      }
      case 3:
        return between(0.0f, 90.0f, "an angle in degrees, 0 to 90",
                       [&](float x) { mo.lean_threshold = x; });
      case 4: {
        const S status = num(
            "the neutral hold's pitch in degrees, -90 to 90",
            [](float x) { return std::fabs(x) <= 90.0f; },
            [&](float x) { mo.local_axis_offset = x; });
        if (status != S::Applied) return status;
        note(kNoteOwn);
        if (mo.gyro_space != JsmGyroSpace::Local)
          note("only does anything with `GYRO_SPACE = LOCAL`");
        return S::Applied;
      }
      case 5: {
        const S status = stick_mode(st.motion_stick, true);
        // Only a plain success gets the accelerometer note; an approximate mode already comes with
        // its explanation. For a virtual pad mode this note follows the one from stick_mode().
        if (status == S::Applied) note(kNoteG);
        return status;
      }
      case 6:
        return ring(st.motion_stick.ring_mode);
      case 8:
        return axis_pair(st.motion_stick, "STANDARD or INVERTED for each axis");
      case 9: {
        static constexpr std::string_view kWords[] = {"GRID_AND_STICK", "MOUSE", "PS_TOUCHPAD",
                                                      "MIDI"};
        const auto i = index_of(kWords, word());
        if (!i) return wants("GRID_AND_STICK, MOUSE, PS_TOUCHPAD or MIDI");
        to.touchpad_mode = static_cast<JsmTouchpadMode>(*i);
        if (to.touchpad_mode == JsmTouchpadMode::PsTouchpad) note(kNotePsTouchpad);
        return S::Applied;
      }
      case 10:
        return grid_size();
      case 11:
        return pair(to.touchpad_sens);
      case 12:
        // The true selects the touchpad's rules, which rule out the analog pad words.
        return trigger_mode(st.touchpad_dual_stage_mode, true);
      case 13:
        return stick_mode(st.touch_stick, false);
      case 14:
        return ring(st.touch_stick.ring_mode);
      case 15:
        return above0("a distance in touchpad points, above zero",
                      [&](float x) { to.touch_stick_radius = x; });
      case 16:
        return fraction("a fraction of the stick's reach, 0 to 1",
                        [&](float x) { st.touch_stick.deadzone_inner = x; });
      default:
        return axis_pair(st.touch_stick, "STANDARD or INVERTED for each axis");
    }
  }

  // Takes columns and then rows; a single number stands for both, so 5 makes a grid of 5 by 5.
  S grid_size() {
    const auto c = number();
    if (!c) return wants("a number of columns and rows");
    float r = *c;
    if (const std::string_view w2 = word(1); !w2.empty()) {
      const auto v = read_jsm_number(w2);
      if (!v) return wants("a number of columns and rows");
      r = *v;
    }
    // Rounding comes before the check, so the limit applies to the grid that is stored: "2.5 9"
    // becomes 3 by 9, which is 27 cells and refused.
    const float cols = std::round(*c);  // half away from zero
    const float rows = std::round(r);
    // The negated form refuses nan. With both sides at least 1 and the product at most 25, neither
    // side can exceed 25, so the casts to a byte below lose nothing.
    if (!(cols >= 1.0f && rows >= 1.0f && cols * rows <= 25.0f)) {
      return wants("a grid of 1 to 25 cells in all (the buttons are T1 to T25)");
    }
    s_.touch.grid_columns = static_cast<std::uint8_t>(cols);
    s_.touch.grid_rows = static_cast<std::uint8_t>(rows);
    return S::Applied;
  }

  // Works in stages: find the effect's parameter list, read and range-check each parameter, check
  // their order, then build the effect. The output is assigned only at the end, so a failure at
  // one stage leaves it alone.
  S trigger_effect(JsmTriggerEffect& out) {
    std::size_t pos = 0;  // the parameters follow the effect word by word
    const std::string_view effect = jsm_next_word(value_, pos);
    const auto params = trigger_effect_params(effect);
    if (!params) return wants(kHintEffect);
    // Holds one byte for each parameter, so an effect may define at most six, and each maximum has
    // to fit in a byte.
    std::array<std::uint8_t, 6> values{};
    for (std::size_t i = 0; i < params->size(); ++i) {
      const JsmEffectParam& p = (*params)[i];
      // The limit here is far above what a parameter allows on purpose. A number such as 300 is
      // still read, and the range check below can then quote it back in its message.
      const auto v = core::parse_plus_decimal(jsm_next_word(value_, pos), 4294967295ULL);
      if (!v) {
        return refuse_with([&] {
          return fmt::format("`{}` wants {} {} ({}-{}) after `{}`", name_, article(p.name), p.name,
                             p.min, p.max, to_ascii_upper(effect));
        });
      }
      if (*v < p.min || *v > p.max) {
        return refuse_with([&] {
          return fmt::format("`{}` wants {} {} of {} to {} after `{}`, not {}", name_,
                             article(p.name), p.name, p.min, p.max, to_ascii_upper(effect), *v);
        });
      }
      values[i] = static_cast<std::uint8_t>(*v);
    }
    // Each pair gives two parameter positions whose values must rise strictly: 2 and 5 pass, while
    // 5 and 5 are refused. It runs after the loop because it needs all the values.
    for (const auto& [a, b] : trigger_effect_order(effect)) {
      if (!(values[a] < values[b])) {
        const std::string_view first = (*params)[a].name;
        const std::string_view second = (*params)[b].name;
        return refuse_with([&] {
          return fmt::format("`{}` wants {} {} past the {} after `{}`", name_, article(second),
                             second, first, to_ascii_upper(effect));
        });
      }
    }
    out =
        build_trigger_effect(effect, std::span<const std::uint8_t>(values.data(), params->size()));
    // ON is the one kind that leaves out this note. The next line tests the built effect, not the
    // word, so a force or frequency of zero is caught as well.
    if (out.kind != JsmTriggerEffectKind::On) note(kNoteDualSense);
    if (trigger_effect_is_off(out)) note(kNoteEffectOff);
    return S::Applied;
  }

  static std::string_view article(std::string_view noun) {
    const char c = noun.empty() ? 'x' : ascii_lower(noun[0]);
    return (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') ? "an" : "a";
  }

  S light_bar() {
    std::string_view w = word();
    // Names are tried before hex.
    if (const Colour* c = find_word(kColours, w, [](const Colour& r) { return r.word; })) {
      s_.feedback.light_bar = c->rgb;
      return S::Applied;
    }
    // The leading x is optional, so FF8000 and xFF8000 mean the same. What is left must be exactly
    // six digits.
    if (!w.empty() && (w[0] == 'x' || w[0] == 'X')) w.remove_prefix(1);
    if (w.size() != 6) return wants(kHintColour);
    std::array<std::uint8_t, 3> rgb{};
    // Each pair of digits builds one channel, the high digit first. For FF8000 that is 15*16+15 =
    // 255, 8*16+0 = 128 and 0.
    for (std::size_t i = 0; i < 6; ++i) {
      const int d = pivora::codec::hex_digit(w[i]);
      if (d < 0) return wants(kHintColour);
      rgb[i / 2] = static_cast<std::uint8_t>(rgb[i / 2] * 16 + d);
    }
    // Stored only once all six digits have been read.
    s_.feedback.light_bar = rgb;
    return S::Applied;
  }

  S feedback() {
    JsmFeedbackSettings& f = s_.feedback;
    switch (key_.index) {
      case 0:
        return trigger_effect(f.left_trigger_effect);
      case 1:
        return trigger_effect(f.right_trigger_effect);
      case 2:
        // Reads into the setting first, so the next line sees the new value and adds the note only
        // when rumble was turned off.
        if (on_off(f.rumble) != S::Applied) return S::Error;
        if (f.rumble == 0) note(kNoteRumbleOff);
        return S::Applied;
      case 3:
        return light_bar();
      default:
        return on_off(f.adaptive_trigger);
    }
  }

  S accel() {
    JsmAccelSettings& a = s_.accel;
    switch (key_.index) {
      case 0: {
        static constexpr std::string_view kWords[] = {"LINEAR",    "NATURAL", "POWER",
                                                      "QUADRATIC", "SIGMOID", "JUMP"};
        const auto i = index_of(kWords, word());
        if (!i) return wants("LINEAR, NATURAL, POWER, QUADRATIC, SIGMOID or JUMP");
        a.accel_curve = static_cast<JsmAccelCurveKind>(*i);
        note(kNoteF);
        // NATURAL, POWER and SIGMOID, by position in kWords. These have shape settings of their
        // own further down, so the user is told that MAX_GYRO_THRESHOLD doesn't affect them.
        if (*i == 1 || *i == 2 || *i == 4) {
          note_with([&] {
            return fmt::format(
                "`{}` takes its shape from its own settings in degrees per second and never "
                "looks at MAX_GYRO_THRESHOLD — only LINEAR, QUADRATIC and JUMP use that",
                kWords[static_cast<std::size_t>(*i)]);
          });
        }
        return S::Applied;
      }
      case 1:
        return at_least0("a speed in degrees per second", [&](float x) { a.natural_vhalf = x; });
      case 2:
        return at_least0("a reference speed in degrees per second",
                         [&](float x) { a.power_vref = x; });
      case 3:
        return at_least0("an exponent of zero or more", [&](float x) { a.power_exponent = x; });
      case 4:
        return at_least0("a speed in degrees per second", [&](float x) { a.sigmoid_mid = x; });
      case 5:
        return at_least0("a width in degrees per second (larger is gentler)",
                         [&](float x) { a.sigmoid_width = x; });
      case 6:
        return at_least0("a time constant of zero or more (zero is an instant step)",
                         [&](float x) { a.jump_tau = x; });
      case 7:
        if (on_off(a.smoothing_decay) != S::Applied) return S::Error;
        note(kNoteF);
        // The warning about changed smoothing is given only when the option is switched on.
        if (a.smoothing_decay != 0) note(kNoteSmoothingDecay);
        return S::Applied;
      case 8:
        return at_least0("a cutoff frequency in Hz", [&](float x) { a.one_euro_min_cutoff = x; });
      case 9:
        return at_least0("a coefficient of zero or more",
                         [&](float x) { a.one_euro_speed_coeff = x; });
      case 10:
        if (between(0.0f, 45.0f, "an angle in degrees, 0 to 45",
                    [&](float x) { a.angle_snap = x; }) != S::Applied) {
          return S::Error;
        }
        note(kNoteF);
        return S::Applied;
      case 11:
        return on_off(a.angle_snap_ease);
      case 12:
        if (between(0.0f, 1.0f, "a strength from 0 to 1",
                    [&](float x) { a.decel_brake_strength = x; }) != S::Applied) {
          return S::Error;
        }
        note(kNoteF);
        return S::Applied;
      case 13:
        return at_least0("a deceleration in degrees per second",
                         [&](float x) { a.decel_brake_threshold = x; });
      default: {
        // The sign is free within 100 percent either way, and nan fails the comparison.
        if (num(
                "a percentage from -100 to 100", [](float x) { return std::fabs(x) <= 100.0f; },
                [&](float x) { a.roll_contribution = x; }) != S::Applied) {
          return S::Error;
        }
        note(kNoteF);
        // Reads the gyro space chosen so far. LOCAL gets a note on how the fork differs,
        // YAW_PLUS_ROLL needs none, and in another space the user learns that the setting does
        // nothing.
        const JsmGyroSpace space = s_.motion.gyro_space;
        if (space == JsmGyroSpace::Local) {
          note(
              "Tavix also mixes this into `GYRO_SPACE = LOCAL`; the fork only honours it with "
              "`YAW_PLUS_ROLL`");
        } else if (space != JsmGyroSpace::YawPlusRoll) {
          note("only does anything with `GYRO_SPACE = LOCAL` or `YAW_PLUS_ROLL`");
        }
        return S::Applied;
      }
    }
  }
};

}  // namespace

// Applies one setting and reports what to tell the user. The caller's settings change only on
// Applied or Approximate; with Error or NoEffect they stay exactly as they were, even if a handler
// had already written to its copy.
JsmLineResult apply_jsm_setting(std::string_view name_text, std::string_view value_text,
                                const JsmSettingKey& key, JsmSettings& settings) {
  JsmLineResult r;
  JsmSettings work = settings;
  r.status = Apply(name_text, value_text, key, work, &r).run();
  if (r.status == S::Applied || r.status == S::Approximate) {
    settings = work;
  } else if (r.status == S::Error) {
    // An error speaks through its text alone, so notes gathered before it are dropped.
    r.notes.clear();
  }
  return r;
}

// Has the same effect on the settings and returns the same status as the form above, but builds no
// messages because Apply gets a null result. The condition for writing back must be kept the same
// in both.
JsmLineStatus apply_jsm_setting_quiet(std::string_view name_text, std::string_view value_text,
                                      const JsmSettingKey& key, JsmSettings& settings) {
  JsmSettings work = settings;
  const S status = Apply(name_text, value_text, key, work, nullptr).run();
  if (status == S::Applied || status == S::Approximate) settings = work;
  return status;
}

// Reads one token at or after pos and moves pos past it. Works on a copy of the position, so when
// nothing is returned pos is unchanged. For "ZL,ZR" the token is ZL and pos stops at the comma.
std::optional<std::string> read_jsm_token(std::string_view text, std::size_t& pos) {
  std::size_t p = pos;
  while (p < text.size()) {
    const JsmChar c = jsm_char_at(text, p);
    if (!is_jsm_white_space(c.cp)) break;
    p += c.length;
  }
  // Nothing but white space left counts as no token.
  if (p >= text.size()) return std::nullopt;
  // Takes characters while accept agrees. It moves by whole characters, not bytes, so a multi-byte
  // letter is never cut in two.
  auto run = [&](auto accept) {
    const std::size_t start = p;
    while (p < text.size()) {
      const JsmChar c = jsm_char_at(text, p);
      if (!accept(c.cp)) break;
      p += c.length;
    }
    return text.substr(start, p - start);
  };
  std::string word;
  if (text[p] == '@') {
    ++p;
    std::string_view name;
    // Quotes allow blanks and other characters in a port name. They are dropped from the result,
    // so @"my port">50 gives @my port>50. A missing closing quote means no token.
    if (p < text.size() && text[p] == '"') {
      const std::size_t close = text.find('"', p + 1);
      if (close == std::string_view::npos) return std::nullopt;
      name = text.substr(p + 1, close - p - 1);
      p = close + 1;
    } else {
      name = run([](std::uint32_t cp) {
        return is_jsm_alphanumeric(cp) || cp == '-' || cp == '.' || cp == '_';
      });
      if (name.empty()) return std::nullopt;
    }
    word = "@";
    word += name;
    if (p < text.size() && text[p] == '>') {
      ++p;
      word += '>';
      // May add no digits at all; the bare `>` stays in the token for read_port_threshold() to
      // judge.
      word += run([](std::uint32_t cp) { return cp >= '0' && cp <= '9'; });
    }
  } else {
    // A sign may lead a word or stand alone, so "+" by itself is a complete token.
    if (text[p] == '+' || text[p] == '-') word += text[p++];
    word += run([](std::uint32_t cp) { return is_jsm_alphanumeric(cp) || cp == '_'; });
    if (word.empty()) return std::nullopt;
  }
  // The caller's position moves only here, after the last way to fail.
  pos = p;
  return word;
}

// Resolves a token to something that can be pressed. A word with `@` is looked up among the ports;
// another word is tried as a button name. The error side holds a sentence ready for the user.
std::expected<JsmTarget, std::string> parse_jsm_trigger_key(std::string_view word,
                                                            std::span<const JsmPortRef> ports) {
  if (word.starts_with('@')) {
    const auto split = read_port_threshold(word.substr(1));
    if (!split) return std::unexpected(split.error().message());
    // Two separate failures follow: the name isn't among the ports, or it is but its pin carries
    // no macro id, which is how a Virtual Menu entry shows itself.
    const auto pin = find_macro_port_pin(split->name, ports);
    if (!pin) {
      return std::unexpected(fmt::format("«@{}» isn't a Macro Output port in this patch yet — {}",
                                         split->name, kJsmPortPendingSentence));
    }
    const auto id = parse_macro_pin_id(*pin);
    if (!id) {
      return std::unexpected(fmt::format(
          "«@{}» is a Virtual Menu entry — something to press, not a button to read", split->name));
    }
    return JsmTarget::macro_port(*id, split->threshold);
  }
  const JsmTarget target = jsm_target_from_name(word);
  if (target.code != JsmButton::None) return target;
  // The MIDI reader is asked only after the button lookup has failed, and only to find a better
  // error. No path from here on returns a target.
  const JsmMidiRead midi = read_jsm_midi_name(word);
  if (midi.state == JsmMidiReadState::Error) return std::unexpected(midi.error.message());
  if (midi.state == JsmMidiReadState::Name && midi.name.kind == JsmMidiKind::Tempo) {
    return std::unexpected(std::string(
        "`MIDI_BPM` is a tempo, not something pressed — it can drive an analog target, not a "
        "binding"));
  }
  return std::unexpected(fmt::format("`{}` isn't a button", word));
}

// Rewrites a gyro button value that names a port, so that the name is replaced by what the port
// resolves to. Values of other settings, and gyro buttons without an `@`, are returned unchanged.
std::expected<std::string, std::string> check_jsm_port_value(const JsmSettingKey& key,
                                                             std::string_view value_text,
                                                             std::span<const JsmPortRef> ports) {
  // Index 15 of the gyro group covers both GYRO_OFF and GYRO_ON, which differ by variant.
  const bool gyro_button = key.group == G::Gyro && key.index == 15;
  // Trimmed just for this test. The token is read from the full value so that pos fits the text
  // cut at the end.
  const std::string_view trimmed = jsm_trim(value_text);
  if (!gyro_button || !trimmed.starts_with('@')) return std::string(value_text);
  std::size_t pos = 0;
  const auto word = read_jsm_token(value_text, pos);
  if (!word)
    return std::unexpected(std::string("`@` needs the name of a Macro Output port after it"));
  const auto target = parse_jsm_trigger_key(*word, ports);
  if (!target) return std::unexpected(target.error());
  if (target->code != JsmButton::MacroPort) {
    return std::unexpected(fmt::format("`{}` isn't a Macro Output port", *word));
  }
  // Replaces only the token and keeps what follows it as typed, while white space before the `@`
  // is dropped.
  return jsm_button_name(*target) + std::string(value_text.substr(pos));
}

}  // namespace tavix::graph::jsm
