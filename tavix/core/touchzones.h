// Touch surfaces divided into rectangular zones by split trees, and the names of the per-field
// and per-zone touch pins.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/node_params.h"

namespace tavix::core {

// Zone ids travel through f32 state and outputs, which hold integers exactly only up to 2^24 - 1;
// a tree naming a larger id is refused so that two zones can never alias.
inline constexpr std::uint64_t kMaxZoneId = 16777215;

// The id of a leaf object ({"id": non-negative integer}), of any size; nothing for other values.
std::optional<std::uint64_t> zone_leaf_id(const Json& value);

// Coordinates are unit-square: u 0 (left) to 1 (right), v 0 (top) to 1 (bottom).
std::pair<float, float> touch_to_unit(float x, float y);

struct ZoneHit {
  std::uint32_t id = 0;
  float u = 0.0f;  // position inside the leaf, 0..1
  float v = 0.0f;
  friend bool operator==(const ZoneHit&, const ZoneHit&) = default;
};

struct ZoneRect {
  std::uint32_t id = 0;
  float left = 0.0f;
  float top = 0.0f;
  float right = 1.0f;
  float bottom = 1.0f;
  friend bool operator==(const ZoneRect&, const ZoneRect&) = default;
};

// A leaf with an id, or a split that cuts its box along one axis: 'h' divides top (a) from
// bottom (b), 'v' divides left (a) from right (b). Immutable once built.
//
// A grid is a chain as deep as it has edges, and the edge lists are parameters of any length, so
// nothing here recurses over the tree: the nodes live in one list in depth-first order (a split
// is followed by its a side) and every walk, copy and destruction is a loop.
class ZoneTree {
 public:
  static ZoneTree leaf(std::uint32_t id);
  static ZoneTree split(char axis, float t, const ZoneTree& a, const ZoneTree& b);

  // An object with a non-negative integer "id" is a leaf (an id above kMaxZoneId makes the whole
  // tree invalid); otherwise "axis" ("h" or "v"), a
  // numeric "t" and the subtrees "a" and "b" make a split. Anything else gives nothing.
  static std::optional<ZoneTree> from_params(const Json& value);
  // C column edges and R row edges give (R + 1) x (C + 1) cells, numbered row by row.
  static ZoneTree grid(std::span<const float> col_edges, std::span<const float> row_edges);

  // A point exactly on a cut goes to the b side. Allocates nothing.
  ZoneHit hit(float u, float v) const;
  std::vector<ZoneRect> leaf_rects() const;
  std::optional<ZoneRect> rect_of(std::uint32_t id) const;

  bool is_leaf() const { return nodes_.front().axis == 0; }

 private:
  struct Node {
    char axis = 0;  // 'h' or 'v' for a split, 0 for a leaf
    float t = 0.0f;
    std::uint32_t id = 0;  // leaf
    std::uint32_t b = 0;   // split: index of the b side; the a side follows the split
  };

  ZoneTree() = default;

  std::vector<Node> nodes_;
};

enum class ZonePart : std::uint8_t { X, Y, Act };

struct FieldPin {
  enum class Kind : std::uint8_t { Zone, Contact, Pressure };
  Kind kind = Kind::Zone;
  std::uint64_t field = 0;
  std::uint64_t zone = 0;  // Zone only
  ZonePart part = ZonePart::X;
  friend bool operator==(const FieldPin&, const FieldPin&) = default;
};

// "f<n>c" contact, "f<n>p" pressure, "f<n>z<m>_x|_y|_act" zone pins.
std::optional<FieldPin> parse_field_pin(std::string_view name);

}  // namespace tavix::core
