// Navigation of the desktop's interface with the controller: the buttons and the left stick
// become interface commands (up, down, confirm, back and so on). The runtime updates the
// navigator after every input change and reports its held commands and numbered events; the
// serial numbers let the receiver tell new events from ones it has already seen.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/record_names.h"
#include "records/status_records.h"

namespace pivora::engine {

// How the navigator's rows read the controller, shared by its inline update and its source.
namespace nav_rows {

// The rows read buttons 0 to 14 only.
inline constexpr std::size_t kButtonsRead = 15;
// A held command lets go only well inside the point at which it was taken.
inline constexpr float kPressThreshold = 0.65f;
inline constexpr float kHoldThreshold = 0.35f;

// The flags as the status keeps them: the standard library in use stores them a bit each,
// the first in the lowest bit of the first word, so the fifteen the rows read are one load.
// The word's bits past the list's end may hold flags of a longer list it had: they are masked
// off.
inline std::uint32_t flag_bits(const std::vector<bool>& buttons) {
#if defined(__GLIBCXX__)
  static_assert(sizeof(std::_Bit_type) * 8 >= kButtonsRead);
  const std::size_t n = buttons.size() < kButtonsRead ? buttons.size() : kButtonsRead;
  if (n == 0) return 0;
  const std::_Bit_type word = *buttons.begin()._M_p;
  return static_cast<std::uint32_t>(word & ((std::_Bit_type{1} << n) - 1));
#else
  std::uint32_t bits = 0;
  const std::size_t n = buttons.size() < kButtonsRead ? buttons.size() : kButtonsRead;
  for (std::size_t i = 0; i < n; ++i) bits |= static_cast<std::uint32_t>(buttons[i]) << i;
  return bits;
#endif
}
// The rows' buttons moved to the rows' bits: rows 0 to 4 read buttons 0 to 4, row 5 button 6,
// rows 6 to 11 buttons 9 to 14 (navigation.cpp checks it against the table).
constexpr std::uint16_t button_rows(std::uint32_t buttons) {
  return static_cast<std::uint16_t>((buttons & 0x1Fu) | ((buttons >> 1) & 0x20u) |
                                    ((buttons >> 3) & 0xFC0u));
}
// The stick's rows: up, down, left, right.
inline constexpr std::size_t kStickUp = 8;
// The rows held after an update from `held`, worked out with masks rather than row by row.
inline std::uint16_t rows_after(std::uint32_t buttons, const std::array<float, 6>& axes,
                                std::uint16_t held) {
  const auto beyond = [held](float v, std::size_t row) {
    const float threshold = (held >> row) & 1u ? kHoldThreshold : kPressThreshold;
    return static_cast<std::uint16_t>((std::isfinite(v) && v > threshold) ? 1u << row : 0u);
  };
  const float x = axes[0];
  const float y = axes[1];
  return button_rows(buttons) | beyond(-y, kStickUp) | beyond(y, kStickUp + 1) |
         beyond(-x, kStickUp + 2) | beyond(x, kStickUp + 3);
}

}  // namespace nav_rows

class UiNavigator {
 public:
  // The most recent events kept.
  static constexpr std::size_t kMaxEvents = 48;

  UiNavigator();

  // `buttons` by button index, non-zero when pressed (it may be shorter than 26); `axes` as
  // Engine::raw_axis_values gives them (y positive down). While `quiet`, held commands are
  // tracked but make no events, so a button pressed then makes none when quiet ends.
  void update(std::span<const std::uint8_t> buttons, const std::array<float, 6>& axes, bool quiet);
  // The same with the buttons as flags, as the status keeps them. Inline: the runtime updates
  // after every stick event, and nearly every such update holds every row as it was, which is
  // told here without a call.
  void update(const std::vector<bool>& buttons, const std::array<float, 6>& axes, bool quiet) {
    update_bits(nav_rows::flag_bits(buttons), axes, quiet);
  }

  // Oldest first.
  const std::vector<NavEvent>& events() const { return events_; }
  // In table order.
  const std::vector<NavCommand>& held() const { return held_; }
  std::uint64_t serial() const { return serial_; }

  // Off only in tests, which hold the update that spares work to the one that does all of it.
  void set_shortcuts(bool on) {
    shortcuts_ = on;
    read_known_ = false;
  }

 private:
  // An update reading what the last one read is skipped: the rows that one left are those the
  // same reading leaves again (a row held stays past the looser threshold it was pressed past,
  // a row left lies below the stricter one), so it changes nothing and makes no event. Every
  // right stick and trigger event of a controller in hand reads so. Nor does an update whose
  // rows come out held as before go further.
  void update_bits(std::uint32_t bits, const std::array<float, 6>& axes, bool quiet) {
    if (shortcuts_) {
      std::uint64_t stick = 0;
      static_assert(sizeof stick == 2 * sizeof(float));
      std::memcpy(&stick, axes.data(), sizeof stick);  // the left stick, bit for bit
      if (read_known_ && bits == read_bits_ && stick == read_stick_) return;
      read_bits_ = bits;
      read_stick_ = stick;
      read_known_ = true;
      if (nav_rows::rows_after(bits, axes, held_rows_) == held_rows_) return;
    }
    update_from(bits, axes, quiet);
  }
  // `buttons`: a bit per button index. Works every row out, whether or not any changes.
  void update_from(std::uint32_t buttons, const std::array<float, 6>& axes, bool quiet);

  std::vector<NavEvent> events_;
  std::vector<NavCommand> held_;
  std::vector<NavCommand> next_held_;
  std::uint64_t serial_ = 0;
  // held_ as a bit per table row. An update whose rows come out held exactly as before changes
  // nothing and makes no event (events come only of rows newly held), so it ends there.
  std::uint16_t held_rows_ = 0;
  bool shortcuts_ = true;
  // What the last update read: the buttons' bits and the left stick's two levels, bit for bit.
  bool read_known_ = false;
  std::uint32_t read_bits_ = 0;
  std::uint64_t read_stick_ = 0;
};

}  // namespace pivora::engine
