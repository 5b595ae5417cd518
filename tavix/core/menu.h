// Pins that name actions by their text: menu pins that open, confirm or step an on-screen menu,
// the menu's own slot names, and flick pins that turn the mouse or a stick by a fixed angle;
// plus the small menu model of item order, stepping and pointer position.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/touchzones.h"

namespace tavix::core {

enum class MenuAction : std::uint8_t { Show = 0, Sel = 1, Next = 2, Prev = 3 };

struct MenuPin {
  std::string_view id;  // borrowed from the parsed name
  MenuAction action = MenuAction::Show;

  // "menu:<id>_show|_sel|_next|_prev"; the id may itself contain "_".
  static std::optional<MenuPin> parse(std::string_view name);
  static std::string name(std::string_view id, MenuAction action);
};

struct MenuSlot {
  enum class Kind : std::uint8_t { Open, Hover, Item };
  Kind kind = Kind::Open;
  std::uint32_t number = 0;  // Item only
  bool sel = false;          // Item only: "_sel" rather than "_act"
  friend bool operator==(const MenuSlot&, const MenuSlot&) = default;
};

std::optional<MenuSlot> menu_slot_kind(std::string_view name);

// The next (step > 0) or previous (step < 0) item, wrapping; from no or an unknown current item
// a forward step gives the first item and a backward step the last.
std::optional<std::uint32_t> menu_step(std::span<const std::uint32_t> items,
                                       std::optional<std::uint32_t> current, std::int64_t step);

// Leaf ids in reading order: rows by top, then left, at a resolution of 0.001.
std::vector<std::uint32_t> menu_item_order(const ZoneTree& tree);

// (turn fraction 0..1 from -y towards +x, radius).
std::pair<float, float> menu_pointer_polar(float x, float y);

enum class FlickTarget : std::uint8_t { Mouse, Stick };

struct FlickPin {
  FlickTarget target = FlickTarget::Mouse;
  std::int32_t angle = 0;                    // degrees, non-zero, -360..360
  std::optional<std::uint32_t> duration_ms;  // at most 5000

  // "flick:<mouse|stick>:<angle>[:<ms>]".
  static std::optional<FlickPin> parse(std::string_view name);
  friend bool operator==(const FlickPin&, const FlickPin&) = default;
};

inline bool is_flick_pin(std::string_view name) {
  return name.starts_with("flick:");
}

}  // namespace tavix::core
