/*
 * Divides the unit square into zones with a binary tree of cuts, finds the zone under a touch, and
 * parses the pin names of touch fields and their zones. A tree is one flat array in depth-first
 * order: a split's a side starts at the very next node, and its b member holds the index where the
 * b side starts. The builders must keep that layout, because the walks in hit and leaf_rects step
 * by it alone. Both walks place cuts through zone_cut_within, so hits and rectangles agree on
 * where the edges lie.
 */
#include "tavix/core/touchzones.h"

#include <algorithm>
#include <limits>

#include "tavix/core/midi_pin.h"
#include "tavix/core/param_table.h"

namespace tavix::core {

// Maps -1..1 to 0..1 and flips y, so v grows downwards: (0, 0.5) becomes (0.5, 0.25). Input beyond
// the range is clamped to the edge.
std::pair<float, float> touch_to_unit(float x, float y) {
  return {std::clamp((x + 1.0f) / 2.0f, 0.0f, 1.0f),
          1.0f - std::clamp((y + 1.0f) / 2.0f, 0.0f, 1.0f)};
}

// Axis 0 marks a node as a leaf; its b index is unused.
ZoneTree ZoneTree::leaf(std::uint32_t id) {
  ZoneTree t;
  t.nodes_.push_back(Node{0, 0.0f, id, 0});
  return t;
}

ZoneTree ZoneTree::split(char axis, float t, const ZoneTree& a, const ZoneTree& b) {
  ZoneTree s;
  s.nodes_.reserve(1 + a.nodes_.size() + b.nodes_.size());
  // The new root takes index 0 and a's nodes follow from 1, so b starts at 1 + a's size. Links
  // inside each copied subtree shift by the same distance as its nodes: with a three-node a, b_at
  // is 4 and a link of 2 inside a becomes 3.
  const auto b_at = static_cast<std::uint32_t>(1 + a.nodes_.size());
  s.nodes_.push_back(Node{axis, t, 0, b_at});
  for (Node n : a.nodes_) {
    if (n.axis != 0) n.b += 1;
    s.nodes_.push_back(n);
  }
  for (Node n : b.nodes_) {
    if (n.axis != 0) n.b += b_at;
    s.nodes_.push_back(n);
  }
  return s;
}

// An empty result also tells from_params to try the object as a split, so an object with a usable
// id is a leaf even if it has an axis as well.
std::optional<std::uint64_t> zone_leaf_id(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* id = find_param(value, "id");
  if (id == nullptr) return std::nullopt;
  return integer_item(*id);
}

std::optional<ZoneTree> ZoneTree::from_params(const Json& value) {
  // Depth first with a to-do list instead of the call stack: the JSON value may be deep.
  struct Pending {
    const Json* value;
    std::size_t split;  // the split whose b side this is, or npos for the root
  };
  constexpr std::size_t kRoot = static_cast<std::size_t>(-1);
  ZoneTree tree;
  std::vector<Pending> todo{{&value, kRoot}};
  while (!todo.empty()) {
    const Pending p = todo.back();
    todo.pop_back();
    // The b entry is popped only after the whole a side has been written, so the current size is
    // exactly where b starts.
    if (p.split != kRoot) tree.nodes_[p.split].b = static_cast<std::uint32_t>(tree.nodes_.size());
    const Json& v = *p.value;
    if (!v.is_object()) return std::nullopt;
    if (const auto id = zone_leaf_id(v)) {
      // Checked before the cast below narrows the id to 32 bits.
      if (*id > kMaxZoneId) return std::nullopt;
      tree.nodes_.push_back(Node{0, 0.0f, static_cast<std::uint32_t>(*id), 0});
      continue;
    }
    const Json* axis = find_param(v, "axis");
    const Json* t = find_param(v, "t");
    const Json* a = find_param(v, "a");
    const Json* b = find_param(v, "b");
    if (axis == nullptr || !axis->is_string() || t == nullptr || !t->is_number() || a == nullptr ||
        b == nullptr) {
      return std::nullopt;
    }
    const std::string& ax = axis->get_ref<const std::string&>();
    if (ax != "h" && ax != "v") return std::nullopt;
    // Must run before the split itself is appended, while the size is still the split's own index.
    // b goes in first so that a is popped next and lands right behind the split; a needs no link
    // filled in and carries kRoot for that reason.
    todo.push_back({b, tree.nodes_.size()});
    todo.push_back({a, kRoot});
    tree.nodes_.push_back(Node{ax[0], param_f32(t, 0.0f), 0, 0});
  }
  return tree;
}

// Leaf ids run row by row from 0: two column edges and one row edge give ids 0 to 5 in 11 nodes.
// With no edges the tree is the single leaf 0.
ZoneTree ZoneTree::grid(std::span<const float> col_edges, std::span<const float> row_edges) {
  const std::size_t cols = col_edges.size() + 1;
  ZoneTree tree;
  tree.nodes_.reserve((2 * cols - 1) * (row_edges.size() + 1) + row_edges.size());
  const auto here = [&] { return static_cast<std::uint32_t>(tree.nodes_.size()); };
  for (std::size_t r = 0; r <= row_edges.size(); ++r) {
    // Row r is the a side of the cut below it; the rows after it hang off its b side.
    std::size_t row_cut = 0;
    if (r < row_edges.size()) {
      row_cut = tree.nodes_.size();
      tree.nodes_.push_back(Node{'h', row_edges[r], 0, 0});
    }
    for (std::size_t c = 0; c < col_edges.size(); ++c) {
      // here() is read before the push and so is this cut's own index; its a leaf takes the next
      // place and the rest of the row starts at + 2.
      tree.nodes_.push_back(Node{'v', col_edges[c], 0, here() + 2});
      tree.nodes_.push_back(Node{0, 0.0f, static_cast<std::uint32_t>(r * cols + c), 0});
    }
    tree.nodes_.push_back(Node{0, 0.0f, static_cast<std::uint32_t>(r * cols + cols - 1), 0});
    // The row is complete, so the next node appended starts the rows below the cut.
    if (r < row_edges.size()) tree.nodes_[row_cut].b = here();
  }
  return tree;
}

// Narrows the box around the point at each cut until it reaches a leaf. A point exactly on a cut
// belongs to the b side.
ZoneHit ZoneTree::hit(float u, float v) const {
  float left = 0.0f;
  float top = 0.0f;
  float right = 1.0f;
  float bottom = 1.0f;
  std::size_t i = 0;
  while (nodes_[i].axis != 0) {
    const Node& n = nodes_[i];
    if (n.axis == 'h') {
      const float cut = zone_cut_within(n.t, top, bottom);
      if (v < cut) {
        bottom = cut;
        i += 1;
      } else {
        top = cut;
        i = n.b;
      }
    } else {
      const float cut = zone_cut_within(n.t, left, right);
      if (u < cut) {
        right = cut;
        i += 1;
      } else {
        left = cut;
        i = n.b;
      }
    }
  }
  ZoneHit h;
  h.id = nodes_[i].id;
  // Position within the zone: with edges 0.5 and 1, u = 0.75 gives 0.5. A zone of no width gives 0
  // instead of dividing by zero.
  h.u = right <= left ? 0.0f : std::clamp((u - left) / (right - left), 0.0f, 1.0f);
  h.v = bottom <= top ? 0.0f : std::clamp((v - top) / (bottom - top), 0.0f, 1.0f);
  return h;
}

std::vector<ZoneRect> ZoneTree::leaf_rects() const {
  std::vector<ZoneRect> out;
  // Depth first, a before b: the b side waits on a list while the a side is walked.
  struct Pending {
    std::size_t node;
    ZoneRect box;
  };
  std::vector<Pending> todo{{0, ZoneRect{}}};
  while (!todo.empty()) {
    auto [i, box] = todo.back();
    todo.pop_back();
    while (nodes_[i].axis != 0) {
      const Node& n = nodes_[i];
      ZoneRect b = box;
      if (n.axis == 'h') {
        const float cut = zone_cut_within(n.t, box.top, box.bottom);
        box.bottom = cut;
        b.top = cut;
      } else {
        const float cut = zone_cut_within(n.t, box.left, box.right);
        box.right = cut;
        b.left = cut;
      }
      // The last b side saved is the first taken up again, so leaves come out in the order the
      // array stores them.
      todo.push_back({n.b, b});
      i += 1;
    }
    box.id = nodes_[i].id;
    out.push_back(box);
  }
  return out;
}

// Builds all rectangles on each call; if an id occurs twice, the first leaf in tree order wins.
std::optional<ZoneRect> ZoneTree::rect_of(std::uint32_t id) const {
  for (const ZoneRect& r : leaf_rects()) {
    if (r.id == id) return r;
  }
  return std::nullopt;
}

std::optional<FieldPin> parse_field_pin(std::string_view name) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (!name.starts_with('f')) return std::nullopt;
  FieldPin pin;
  // Zone names end in x, y or act, so a final c or p can only mean a whole-field pin, and a bad
  // number here needs no second try as a zone.
  if (name.size() >= 3 && (name.back() == 'c' || name.back() == 'p')) {
    auto n = parse_plus_decimal(name.substr(1, name.size() - 2), kMax);
    if (!n) return std::nullopt;
    pin.kind = name.back() == 'c' ? FieldPin::Kind::Contact : FieldPin::Kind::Pressure;
    pin.field = *n;
    return pin;
  }
  const std::size_t z = name.find('z', 1);
  if (z == std::string_view::npos) return std::nullopt;
  const std::size_t us = name.find('_', z + 1);
  if (us == std::string_view::npos) return std::nullopt;
  // For "f3z2_act", z is 2 and us is 4, which gives field 3, zone 2 and the part "act".
  auto n = parse_plus_decimal(name.substr(1, z - 1), kMax);
  auto m = parse_plus_decimal(name.substr(z + 1, us - z - 1), kMax);
  if (!n || !m) return std::nullopt;
  const std::string_view part = name.substr(us + 1);
  if (part == "x") {
    pin.part = ZonePart::X;
  } else if (part == "y") {
    pin.part = ZonePart::Y;
  } else if (part == "act") {
    pin.part = ZonePart::Act;
  } else {
    return std::nullopt;
  }
  pin.kind = FieldPin::Kind::Zone;
  pin.field = *n;
  pin.zone = *m;
  return pin;
}

}  // namespace tavix::core
