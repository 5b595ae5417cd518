#include "engine/navigation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

namespace pivora::engine {

namespace {

struct NavRow {
  NavCommand command;
  std::size_t button;
  std::optional<std::size_t> axis;  // 0 left stick x, 1 left stick y (down positive)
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

// A held command lets go only well inside the point at which it was taken.
constexpr float kPressThreshold = 0.65f;
constexpr float kHoldThreshold = 0.35f;

}  // namespace

UiNavigator::UiNavigator() {
  events_.reserve(kMaxEvents + 1);
  held_.reserve(kRows.size());
  next_held_.reserve(kRows.size());
}

void UiNavigator::update(std::span<const std::uint8_t> buttons, const std::array<float, 6>& axes,
                         bool quiet) {
  std::uint16_t pressed = 0;
  for (std::size_t r = 0; r < kRows.size(); ++r) {
    const std::size_t b = kRows[r].button;
    if (b < buttons.size() && buttons[b] != 0) pressed |= static_cast<std::uint16_t>(1u << r);
  }
  const std::array<std::uint32_t, 2> stick{std::bit_cast<std::uint32_t>(axes[0]),
                                           std::bit_cast<std::uint32_t>(axes[1])};
  if (shortcuts_ && last_valid_ && pressed == last_pressed_ && stick == last_stick_) return;
  last_pressed_ = pressed;
  last_stick_ = stick;
  last_valid_ = true;
  next_held_.clear();
  for (const NavRow& row : kRows) {
    const bool was_held = std::find(held_.begin(), held_.end(), row.command) != held_.end();
    const float threshold = was_held ? kHoldThreshold : kPressThreshold;
    bool active = row.button < buttons.size() && buttons[row.button] != 0;
    if (!active && row.axis) {
      const float v = axes[*row.axis];
      active = std::isfinite(v) && row.sign * v > threshold;
    }
    if (!active) continue;
    next_held_.push_back(row.command);
    if (!quiet && !was_held) {
      ++serial_;
      // The oldest goes first, so the list never outgrows its storage.
      if (events_.size() == kMaxEvents) events_.erase(events_.begin());
      events_.push_back(NavEvent{serial_, row.command});
    }
  }
  std::swap(held_, next_held_);
}

}  // namespace pivora::engine
