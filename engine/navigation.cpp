/*
 * Turns button and left-stick readings into held interface commands, plus a numbered event for
 * each newly held one outside quiet updates. A full update walks one table in order, so commands
 * and events come out in that order, and what it leaves held picks the stick thresholds of the
 * next update. The header's shortcut works out the same rows with hand-written masks, so
 * compile-time checks here tie those masks to the table.
 */
#include "engine/navigation.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace pivora::engine {

namespace {

struct NavRow {
  NavCommand command;
  std::size_t button;
  std::optional<std::size_t> axis;  // 0 left stick x, 1 left stick y (down positive)
  // Turns the axis so that one "greater than" test serves both directions: up at y = -0.7 gives
  // 0.7, past 0.65.
  float sign = 0.0f;
};

// In processing order.
constexpr std::array<NavRow, 12> kRows = {{
    {NavCommand::confirm, 0, std::nullopt},        // btn_south
    {NavCommand::back, 1, std::nullopt},           // btn_east
    {NavCommand::edit, 2, std::nullopt},           // btn_west
    {NavCommand::save, 3, std::nullopt},           // btn_north
    {NavCommand::sidebar, 4, std::nullopt},        // btn_back
    {NavCommand::menu, 6, std::nullopt},           // btn_start
    {NavCommand::previous_zone, 9, std::nullopt},  // btn_lb
    {NavCommand::next_zone, 10, std::nullopt},     // btn_rb
    {NavCommand::up, 11, 1, -1.0f},                // dpad_up
    {NavCommand::down, 12, 1, 1.0f},               // dpad_down
    {NavCommand::left, 13, 0, -1.0f},              // dpad_left
    {NavCommand::right, 14, 0, 1.0f},              // dpad_right
}};

}  // namespace

UiNavigator::UiNavigator() {
  events_.reserve(kMaxEvents + 1);
  // Both lists need room for every row, because they trade storage on each full update.
  held_.reserve(kRows.size());
  next_held_.reserve(kRows.size());
}

namespace {

// The buttons the rows read, a bit per button index; a short list leaves the rest released.
std::uint32_t button_bits(std::span<const std::uint8_t> buttons) {
  std::uint32_t bits = 0;
  const std::size_t n = std::min<std::size_t>(buttons.size(), nav_rows::kButtonsRead);
  for (std::size_t i = 0; i < n; ++i) bits |= static_cast<std::uint32_t>(buttons[i] != 0) << i;
  return bits;
}

bool row_active(const NavRow& row, std::uint32_t buttons, const std::array<float, 6>& axes,
                bool was_held) {
  if ((buttons >> row.button) & 1u) return true;
  if (!row.axis) return false;
  // Held counts per command, whichever input took it: after the D-pad is released, a stick at 0.5
  // keeps the command but could not have started it.
  const float threshold = was_held ? nav_rows::kHoldThreshold : nav_rows::kPressThreshold;
  const float v = axes[*row.axis];
  return std::isfinite(v) && row.sign * v > threshold;
}

// Single buttons suffice as cases: button_rows only masks, shifts and ORs, so several buttons give
// the union of their rows. Button 6, for example, is 0x40, shifted to 0x20, which is row 5.
constexpr bool button_rows_follow_the_table() {
  for (std::size_t b = 0; b < 32; ++b) {
    std::uint32_t want = 0;
    for (std::size_t r = 0; r < kRows.size(); ++r) {
      if (kRows[r].button == b) want |= 1u << r;
    }
    if (nav_rows::button_rows(1u << b) != want) return false;
  }
  return true;
}
static_assert(button_rows_follow_the_table());
static_assert(std::all_of(kRows.begin(), kRows.end(),
                          [](const NavRow& row) { return row.button < nav_rows::kButtonsRead; }));

// rows_after addresses the stick's rows by fixed offsets from this one, so reordering the table
// must fail here.
constexpr std::size_t kStickUp = nav_rows::kStickUp;
static_assert(kRows[kStickUp].axis == 1 && kRows[kStickUp].sign < 0.0f &&
              kRows[kStickUp + 1].axis == 1 && kRows[kStickUp + 1].sign > 0.0f &&
              kRows[kStickUp + 2].axis == 0 && kRows[kStickUp + 2].sign < 0.0f &&
              kRows[kStickUp + 3].axis == 0 && kRows[kStickUp + 3].sign > 0.0f);
static_assert(std::none_of(kRows.begin(), kRows.begin() + kStickUp,
                           [](const NavRow& row) { return row.axis.has_value(); }));

}  // namespace

void UiNavigator::update_from(std::uint32_t buttons, const std::array<float, 6>& axes, bool quiet) {
  next_held_.clear();
  std::uint16_t rows = 0;
  for (std::size_t r = 0; r < kRows.size(); ++r) {
    const NavRow& row = kRows[r];
    const bool was_held = std::find(held_.begin(), held_.end(), row.command) != held_.end();
    if (!row_active(row, buttons, axes, was_held)) continue;
    rows |= static_cast<std::uint16_t>(1u << r);
    next_held_.push_back(row.command);
    if (!quiet && !was_held) {
      ++serial_;
      // The oldest goes first, so the list never outgrows its storage.
      if (events_.size() == kMaxEvents) events_.erase(events_.begin());
      events_.push_back(NavEvent{serial_, row.command});
    }
  }
  // Swapping keeps both buffers' capacity; held_rows_ must change along with held_, since the
  // shortcut compares against it.
  std::swap(held_, next_held_);
  held_rows_ = rows;
}

void UiNavigator::update(std::span<const std::uint8_t> buttons, const std::array<float, 6>& axes,
                         bool quiet) {
  update_bits(button_bits(buttons), axes, quiet);
}

}  // namespace pivora::engine
