// Adaptive-trigger effects of JoyShockMapper configuration text, as plain values.
#pragma once

#include <array>
#include <cstdint>

namespace tavix::engine::eval::jsm {

enum class JsmTriggerEffectKind : std::uint8_t {
  On = 0,  // the game's own effect passes through
  Off = 1,
  Resistance = 2,
  Bow = 3,
  Galloping = 4,
  SemiAutomatic = 5,
  Automatic = 6,
  Machine = 7,
  Invalid = 8,  // a name outside the catalogue; never stored in settings
};

struct JsmTriggerEffect {
  JsmTriggerEffectKind kind = JsmTriggerEffectKind::On;
  std::array<std::uint8_t, 6> params{};  // p1 to p6 in catalogue order

  friend constexpr bool operator==(const JsmTriggerEffect&, const JsmTriggerEffect&) = default;
};

}  // namespace tavix::engine::eval::jsm
