// Navigation of the desktop's interface with the controller: the buttons and the left stick
// become interface commands (up, down, confirm, back and so on). The runtime updates the
// navigator after every input change and reports its held commands and numbered events; the
// serial numbers let the receiver tell new events from ones it has already seen.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/record_names.h"
#include "records/status_records.h"

namespace pivora::engine {

class UiNavigator {
 public:
  // The most recent events kept.
  static constexpr std::size_t kMaxEvents = 48;

  UiNavigator();

  // `buttons` by button index, non-zero when pressed (it may be shorter than 26); `axes` as
  // Engine::raw_axis_values gives them (y positive down). While `quiet`, held commands are
  // tracked but make no events, so a button pressed then makes none when quiet ends.
  void update(std::span<const std::uint8_t> buttons, const std::array<float, 6>& axes, bool quiet);
  // The same with the buttons as flags, as the status keeps them.
  void update(const std::vector<bool>& buttons, const std::array<float, 6>& axes, bool quiet);

  // Oldest first.
  const std::vector<NavEvent>& events() const { return events_; }
  // In table order.
  const std::vector<NavCommand>& held() const { return held_; }
  std::uint64_t serial() const { return serial_; }

  // Off only in tests, which hold the update that spares work to the one that does all of it.
  void set_shortcuts(bool on) { shortcuts_ = on; }

 private:
  // `buttons`: a bit per button index.
  void update_from(std::uint32_t buttons, const std::array<float, 6>& axes, bool quiet);

  std::vector<NavEvent> events_;
  std::vector<NavCommand> held_;
  std::vector<NavCommand> next_held_;
  std::uint64_t serial_ = 0;
  // held_ as a bit per table row. An update whose rows come out held exactly as before changes
  // nothing and makes no event (events come only of rows newly held), so it ends there.
  std::uint16_t held_rows_ = 0;
  bool shortcuts_ = true;
};

}  // namespace pivora::engine
