// Area layers: a layout with its per-layer settings, the weighted hit test that shares a point
// between the cells on either side of a soft boundary, and the per-layer evaluation that turns
// shared points and analog deflections into key presses over time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "tavix/core/area.h"
#include "tavix/core/node_params.h"
#include "tavix/graph/modules/shared/input_helpers.h"

namespace tavix::graph {

// The soft boundary a hit shares its weight across.
struct AreaBlend {
  enum class Kind : std::uint8_t { None, Edge, Cut };
  Kind kind = Kind::None;
  std::size_t band = 0;   // cuts: the band
  std::size_t index = 0;  // the edge, or the cut within the band
  friend bool operator==(const AreaBlend&, const AreaBlend&) = default;
};

struct AreaHit {
  AreaBlend blend;
  float blend_weight = 1.0f;
  std::size_t band = 0;
  std::size_t column = 0;
  std::uint32_t cell = 0;
  float weight = 0.0f;
};

struct AreaLayer {
  core::AreaLayout layout = core::AreaLayout::preset(false);
  std::vector<std::uint64_t> touch_cells;  // sorted
  std::map<std::uint32_t, CellHaptic> cell_haptics;
  bool analog = false;
  float layer_ms = 50.0f;
  bool grouped = true;
  bool credit_pulse = true;
  float hold_ms = 34.0f;
  float ramp_ms = 0.0f;
  float full = 0.95f;
  float mid = 0.5f;

  static AreaLayer from_object(const core::Json& value);
  static AreaLayer from_node(const core::NodeParams& params);

  bool is_touch_cell(std::uint32_t cell) const;
  // The largest cell id of the layout and the length of the layer's state block.
  std::uint32_t max_cell() const { return layout.max_cell_id(); }
  std::size_t block_len() const;
};

// One layer per element of "area_layers" (the element at "_area_layer_loaded" from the node's
// own keys), else one layer from the node's keys.
std::vector<AreaLayer> load_area_layers(const core::NodeParams& params);

// The gradient of the boundary a hit blends across; nullptr without one.
const core::AreaGradient* blend_gradient(const core::AreaLayout& layout, const AreaBlend& blend);

float apply_blend_curve(const core::AreaGradient& g, float t);

// At most four hits, band entry by band entry; out is cleared first.
void area_hits(const core::AreaLayout& layout, float x, float y, std::vector<AreaHit>& out);
std::vector<AreaHit> area_hits(const core::AreaLayout& layout, float x, float y);

// Options earn credit at their weight per second and the chosen one pays a unit per second; the
// choice changes only after hold seconds. A state shorter than weights + 2 returns 0 and changes
// nothing.
std::size_t credit_select(std::span<const float> weights, std::span<float> state, float hold,
                          float dt);

struct AreaLayerResult {
  std::vector<AreaHit> hits;
  bool touch_ok = false;
  std::uint32_t cell = 0;
  std::vector<std::pair<std::uint32_t, bool>> pressed;  // a later decision overwrites

  // false when the cell has no decision this tick.
  bool pressed_of(std::uint32_t cell) const;
};

// Buffers evaluate_area_layer reuses from tick to tick.
struct AreaLayerScratch {
  core::AreaAngularBlend angular;
  core::RadialWeighting radial;
  std::vector<core::AreaCellWeight> projection;
  std::vector<float> weights;
  std::vector<std::uint8_t> decided;
};

// block holds at least layer.block_len() values.
void evaluate_area_layer(const AreaLayer& layer, float x, float y, bool available, bool touched,
                         std::span<float> block, float dt, AreaLayerScratch& scratch,
                         AreaLayerResult& out);

}  // namespace tavix::graph
