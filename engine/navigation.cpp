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

namespace {

// The rows read buttons 0 to 14 only.
constexpr std::size_t kButtonsRead = 15;

// The buttons the rows read, a bit per button index; a short list leaves the rest released. The
// flags are walked with one iterator: indexing a vector<bool> anew for each button costs several
// times as much.
template <class Buttons>
std::uint32_t button_bits(const Buttons& buttons) {
  std::uint32_t bits = 0;
  const std::size_t n = std::min<std::size_t>(buttons.size(), kButtonsRead);
  auto it = buttons.begin();
  for (std::size_t i = 0; i < n; ++i, ++it) bits |= static_cast<std::uint32_t>(*it != 0) << i;
  return bits;
}

// The flags as the status keeps them, read on every stick event: the standard library in use
// stores them a bit each, the first in the lowest bit of the first word, so the fifteen the rows
// read are one load. The word's bits past the list's end may hold flags of a longer list it
// had: they are masked off.
std::uint32_t button_bits(const std::vector<bool>& buttons) {
#if defined(__GLIBCXX__)
  static_assert(sizeof(std::_Bit_type) * 8 >= kButtonsRead);
  const std::size_t n = std::min<std::size_t>(buttons.size(), kButtonsRead);
  if (n == 0) return 0;
  const std::_Bit_type word = *buttons.begin()._M_p;
  return static_cast<std::uint32_t>(word & ((std::_Bit_type{1} << n) - 1));
#else
  return button_bits<std::vector<bool>>(buttons);
#endif
}

bool row_active(const NavRow& row, std::uint32_t buttons, const std::array<float, 6>& axes,
                bool was_held) {
  if ((buttons >> row.button) & 1u) return true;
  if (!row.axis) return false;
  const float threshold = was_held ? kHoldThreshold : kPressThreshold;
  const float v = axes[*row.axis];
  return std::isfinite(v) && row.sign * v > threshold;
}

// The rows' buttons moved to the rows' bits: rows 0 to 4 read buttons 0 to 4, row 5 button 6,
// rows 6 to 11 buttons 9 to 14.
constexpr std::uint16_t button_rows(std::uint32_t buttons) {
  return static_cast<std::uint16_t>((buttons & 0x1Fu) | ((buttons >> 1) & 0x20u) |
                                    ((buttons >> 3) & 0xFC0u));
}

constexpr bool button_rows_follow_the_table() {
  for (std::size_t b = 0; b < 32; ++b) {
    std::uint32_t want = 0;
    for (std::size_t r = 0; r < kRows.size(); ++r) {
      if (kRows[r].button == b) want |= 1u << r;
    }
    if (button_rows(1u << b) != want) return false;
  }
  return true;
}
static_assert(button_rows_follow_the_table());

// The stick's rows: up, down, left, right.
constexpr std::size_t kStickUp = 8;
static_assert(kRows[kStickUp].axis == 1 && kRows[kStickUp].sign < 0.0f &&
              kRows[kStickUp + 1].axis == 1 && kRows[kStickUp + 1].sign > 0.0f &&
              kRows[kStickUp + 2].axis == 0 && kRows[kStickUp + 2].sign < 0.0f &&
              kRows[kStickUp + 3].axis == 0 && kRows[kStickUp + 3].sign > 0.0f);
static_assert(std::none_of(kRows.begin(), kRows.begin() + kStickUp,
                           [](const NavRow& row) { return row.axis.has_value(); }));

// The rows held after an update from `held`, worked out with masks rather than row by row.
std::uint16_t active_rows(std::uint32_t buttons, const std::array<float, 6>& axes,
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

}  // namespace

void UiNavigator::update_from(std::uint32_t buttons, const std::array<float, 6>& axes,
                              bool quiet) {
  // An update that holds every row as before changes nothing and makes no event.
  if (shortcuts_ && active_rows(buttons, axes, held_rows_) == held_rows_) return;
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
  std::swap(held_, next_held_);
  held_rows_ = rows;
}

void UiNavigator::update(std::span<const std::uint8_t> buttons, const std::array<float, 6>& axes,
                         bool quiet) {
  update_from(button_bits(buttons), axes, quiet);
}

void UiNavigator::update(const std::vector<bool>& buttons, const std::array<float, 6>& axes,
                         bool quiet) {
  update_from(button_bits(buttons), axes, quiet);
}

}  // namespace pivora::engine
