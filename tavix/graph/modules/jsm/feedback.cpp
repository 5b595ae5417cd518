/*
 * Turns trigger effect names and their numbers, together with the light bar and rumble settings,
 * into a flat list of named float pins. One static table drives the name lookup, the parameter
 * ranges and the parameter pairs. Building an effect keeps its raw numbers. Encoding later scales
 * them into seven values, which the pin list writes under the left or right trigger's names.
 */
#include "tavix/graph/modules/jsm/feedback.h"

#include <algorithm>

#include "tavix/graph/modules/jsm/settings.h"
#include "tavix/graph/modules/jsm/text.h"

namespace tavix::graph::jsm {

namespace {

using EK = JsmTriggerEffectKind;
using Pair = std::pair<std::uint8_t, std::uint8_t>;

constexpr JsmEffectParam kResistance[] = {{"start zone", 0, 9}, {"force", 0, 8}};
constexpr JsmEffectParam kBow[] = {
    {"start zone", 0, 8}, {"end zone", 0, 8}, {"force", 0, 8}, {"snap force", 0, 8}};
constexpr JsmEffectParam kGalloping[] = {{"start zone", 0, 8},
                                         {"end zone", 0, 9},
                                         {"first foot", 0, 6},
                                         {"second foot", 0, 7},
                                         {"frequency", 0, 255}};
constexpr JsmEffectParam kSemiAutomatic[] = {
    {"start zone", 2, 7}, {"end zone", 0, 8}, {"force", 0, 8}};
constexpr JsmEffectParam kAutomatic[] = {
    {"start zone", 0, 9}, {"force", 0, 8}, {"frequency", 0, 255}};
constexpr JsmEffectParam kMachine[] = {{"start zone", 0, 8},  {"end zone", 0, 9},
                                       {"force A", 0, 7},     {"force B", 0, 7},
                                       {"frequency", 0, 255}, {"period", 0, 255}};

// Each pair holds two indices into the effect's parameter list, here start zone and end zone.
// Reordering a parameter table means updating its pairs and the indices used by the encoder.
constexpr Pair kZones[] = {{0, 1}};
constexpr Pair kGallopingOrder[] = {{0, 1}, {2, 3}};

// The spans point at the constant arrays above, so views handed out by the lookups stay valid for
// the whole run.
struct Row {
  std::string_view name;
  EK kind;
  std::span<const JsmEffectParam> params;
  std::span<const Pair> order;
};

constexpr Row kRows[] = {
    {"ON", EK::On, {}, {}},
    {"OFF", EK::Off, {}, {}},
    {"RESISTANCE", EK::Resistance, kResistance, {}},
    {"BOW", EK::Bow, kBow, kZones},
    {"GALLOPING", EK::Galloping, kGalloping, kGallopingOrder},
    {"SEMI_AUTOMATIC", EK::SemiAutomatic, kSemiAutomatic, kZones},
    {"AUTOMATIC", EK::Automatic, kAutomatic, {}},
    {"MACHINE", EK::Machine, kMachine, kZones},
};

const Row* find_row(std::string_view name) {
  for (const Row& r : kRows) {
    if (ieq(name, r.name)) return &r;
  }
  return nullptr;
}

float z(std::uint8_t p) {
  return static_cast<float>(std::min<int>(p, 9)) / 9.0f;
}
float s(std::uint8_t p) {
  return static_cast<float>(std::min<int>(p, 7)) / 7.0f;
}
// Maps 1..8 onto 0..1, so force 1 gives 0 and force 8 gives 1. Zero wraps to 255 and would come
// out as full strength, which is why callers test for zero first.
float s1(std::uint8_t p) {
  return static_cast<float>(std::min<int>(static_cast<std::uint8_t>(p - 1), 7)) / 7.0f;
}
float m(int k) {
  return k <= 5 ? static_cast<float>(k) / 6.0f : 1.0f;
}
float f(std::uint8_t p) {
  return static_cast<float>(p) / 255.0f;
}

// The order must match the slots of the encoded values, because the two are paired by index.
constexpr std::string_view kLeftPins[] = {
    "trigger_l_mode", "trigger_l_start",     "trigger_l_end",   "trigger_l_strength",
    "trigger_l_freq", "trigger_l_strength2", "trigger_l_period"};
constexpr std::string_view kRightPins[] = {
    "trigger_r_mode", "trigger_r_start",     "trigger_r_end",   "trigger_r_strength",
    "trigger_r_freq", "trigger_r_strength2", "trigger_r_period"};

}  // namespace

// An unknown name gives nullopt, while ON and OFF give an empty span: known, but without
// parameters.
std::optional<std::span<const JsmEffectParam>> trigger_effect_params(std::string_view name) {
  if (const Row* r = find_row(name)) return r->params;
  return std::nullopt;
}

std::span<const std::pair<std::uint8_t, std::uint8_t>> trigger_effect_order(std::string_view name) {
  if (const Row* r = find_row(name)) return r->order;
  return {};
}

JsmTriggerEffect build_trigger_effect(std::string_view name,
                                      std::span<const std::uint8_t> numbers) {
  JsmTriggerEffect e;
  const Row* r = find_row(name);
  if (r == nullptr) {
    e.kind = EK::Invalid;
    return e;
  }
  e.kind = r->kind;
  if (r->kind == EK::On || r->kind == EK::Off) {
    e.params[0] = 1;
    return e;
  }
  // Surplus numbers are dropped and missing ones keep the effect's initial values. Ranges are not
  // checked here.
  for (std::size_t i = 0; i < r->params.size() && i < numbers.size() && i < e.params.size(); ++i) {
    e.params[i] = numbers[i];
  }
  return e;
}

TriggerFeedback encode_trigger_effect(const JsmTriggerEffect& effect) {
  TriggerFeedback out;
  const auto& p = effect.params;  // p[0] is p1
  auto& v = out.values;
  switch (effect.kind) {
    case EK::On:
    case EK::Invalid:
      // Returns before the set flag is raised, so the pin list leaves this trigger's pins out.
      return out;
    case EK::Off:
      break;
    case EK::Resistance:
      if (p[1] != 0) v = {m(2), z(p[0]), 0, s1(p[1]), 0, 0, 0};
      break;
    case EK::Bow:
      // A zero in a required parameter skips the assignment but still reaches the set flag, so the
      // untouched values are sent. As an example, BOW 2 6 8 4 gives mode 1/6, start 2/9, end 6/9,
      // strength 1 and second strength 3/7.
      if (p[1] != 0 && p[2] != 0 && p[3] != 0) {
        v = {m(1), z(p[0]), z(p[1]), s1(p[2]), 0, s1(p[3]), 0};
      }
      break;
    case EK::Galloping:
      if (p[4] != 0) v = {m(3), z(p[0]), z(p[1]), s(p[2]), f(p[4]), s(p[3]), 0};
      break;
    case EK::SemiAutomatic:
      if (p[2] != 0) v = {m(4), z(p[0]), z(p[1]), s1(p[2]), 0, 0, 0};
      break;
    case EK::Automatic:
      if (p[1] != 0 && p[2] != 0) v = {m(6), z(p[0]), 0, s1(p[1]), f(p[2]), 0, 0};
      break;
    case EK::Machine:
      if (p[4] != 0) v = {m(5), z(p[0]), z(p[1]), s(p[2]), f(p[4]), s(p[3]), f(p[5])};
      break;
  }
  out.set = true;
  return out;
}

// An encoded effect has a nonzero mode, so all zeros means a required number was zero. RESISTANCE
// 3 0 is off; RESISTANCE 3 1 is not, as its mode is 2/6 even though its strength is 0. The range
// test relies on the enum's order.
bool trigger_effect_is_off(const JsmTriggerEffect& effect) {
  if (effect.kind < EK::Resistance || effect.kind > EK::Machine) return false;
  const TriggerFeedback fb = encode_trigger_effect(effect);
  return std::all_of(fb.values.begin(), fb.values.end(), [](float x) { return x == 0.0f; });
}

void jsm_feedback_pins(const JsmFeedbackSettings& settings,
                       std::optional<JsmRumble> rumble_override, std::vector<JsmFeedbackPin>& out) {
  // Clearing keeps the capacity, so a caller that reuses the list avoids allocating on each call.
  out.clear();
  out.push_back({"lightbar_r", f(settings.light_bar[0])});
  out.push_back({"lightbar_g", f(settings.light_bar[1])});
  out.push_back({"lightbar_b", f(settings.light_bar[2])});
  // An override wins even when the rumble setting is 0. Without one, a nonzero setting adds no
  // rumble pins at all.
  if (rumble_override) {
    out.push_back({"rumble_strong", rumble_override->strong});
    out.push_back({"rumble_weak", rumble_override->weak});
  } else if (settings.rumble == 0) {
    out.push_back({"rumble_strong", 0.0f});
    out.push_back({"rumble_weak", 0.0f});
  }
  JsmTriggerEffect off;
  off.kind = EK::Off;
  off.params[0] = 1;
  const JsmTriggerEffect* effects[2] = {&settings.left_trigger_effect,
                                        &settings.right_trigger_effect};
  const std::span<const std::string_view> pins[2] = {kLeftPins, kRightPins};
  for (int side = 0; side < 2; ++side) {
    const TriggerFeedback fb =
        encode_trigger_effect(settings.adaptive_trigger != 0 ? *effects[side] : off);
    if (!fb.set) continue;
    for (std::size_t i = 0; i < 7; ++i) out.push_back({pins[side][i], fb.values[i]});
  }
}

std::vector<JsmFeedbackPin> jsm_feedback_pins(const JsmFeedbackSettings& settings,
                                              std::optional<JsmRumble> rumble_override) {
  std::vector<JsmFeedbackPin> out;
  // The longest list: 3 light bar pins, 2 rumble pins and 7 for each trigger.
  out.reserve(19);
  jsm_feedback_pins(settings, rumble_override, out);
  return out;
}

}  // namespace tavix::graph::jsm
