// Area layouts: a two-dimensional position (a stick or a touch point, x right and y up, each in
// -1..1) divided into numbered cells. A polar layout stacks rings around the centre and cuts each
// ring into sectors; a rectangular layout stacks rows along y and cuts each row into columns.
// Angles are fractions of a turn measured from +y towards +x.
//
// A layout is plain data, immutable once built; every query is a read. The locating queries,
// the gauge, cell_norm, the rounded-cell search and the blends into caller-kept buffers allocate
// nothing, because they run for every sample of an area mapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavix::core {

// Cells index per-cell state, so ids are kept small: a layout that names a larger id is invalid.
inline constexpr std::uint32_t kMaxAreaCellId = 4095;

enum class AreaDig : std::uint8_t { None, Taps, Threshold };

struct AreaCurvePoint {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const AreaCurvePoint&, const AreaCurvePoint&) = default;
};

// The transition zone of a boundary: the cells on either side share a point within w/2 of it.
struct AreaGradient {
  float w = 0.01f;
  std::vector<AreaCurvePoint> curve;
  AreaDig dig = AreaDig::None;
  float period_ms = 100.0f;
  float thr = 0.5f;
  bool phase_independent = false;
  friend bool operator==(const AreaGradient&, const AreaGradient&) = default;
};

// An edge between bands or a cut between cells of a band.
struct AreaBoundary {
  float p = 0.0f;  // edges: y (rect) or a radius in this edge's gauge; cuts: x or turns
  std::optional<AreaGradient> g;
  float sq = 0.0f;  // squareness of a polar edge, 0 circle .. 1 square
  bool rc = false;  // the polar edge is a rounded square rather than a circle-square blend
  friend bool operator==(const AreaBoundary&, const AreaBoundary&) = default;
};

struct AreaBand {
  std::vector<AreaBoundary> cuts;
  std::vector<std::uint32_t> cells;  // in column order
  friend bool operator==(const AreaBand&, const AreaBand&) = default;
};

struct AreaCell {
  std::size_t band = 0;
  std::size_t column = 0;
  friend bool operator==(const AreaCell&, const AreaCell&) = default;
};

struct AreaRoundedPick {
  std::size_t band = 0;
  std::size_t column = 0;
  float norm = 0.0f;
  friend bool operator==(const AreaRoundedPick&, const AreaRoundedPick&) = default;
};

struct AreaSide {
  std::size_t band = 0;
  std::size_t lower_column = 0;
  friend bool operator==(const AreaSide&, const AreaSide&) = default;
};
struct AreaAcross {
  std::size_t lower_band = 0;
  friend bool operator==(const AreaAcross&, const AreaAcross&) = default;
};
// Which boundary two cells share: a cut of one band, an edge between two bands, or none.
using AreaAdjacency = std::variant<std::monostate, AreaSide, AreaAcross>;

struct AreaDirection {
  std::size_t column = 0;
  float x = 0.0f;  // unit vector pointing at the cell
  float y = 0.0f;
};

// An entry of the angular blend: one cell, a synthesized diagonal of two, or none (the rest).
struct AreaCellSet {
  std::uint32_t cells[2] = {0, 0};
  std::uint8_t count = 0;
  std::uint64_t key = 0;  // column + 1; a pair: first column + cells of the band + 1; rest 0
  float weight = 0.0f;
  float angle = 0.0f;  // radians; used while the blend is built

  std::span<const std::uint32_t> ids() const { return {cells, count}; }
};

struct AreaCellWeight {
  std::size_t band = 0;
  std::size_t column = 0;
  std::uint32_t cell = 0;
  float weight = 0.0f;
  friend bool operator==(const AreaCellWeight&, const AreaCellWeight&) = default;
};

// The common first step of both blends. Without directions (fallback) the point counts as its
// own cell with weight 1.
struct RadialWeighting {
  bool fallback = true;
  std::size_t band = 0;
  std::size_t column = 0;  // of the point, for the fallback
  float h = 0.0f;          // distance from the centre
  float t = 0.0f;          // shaped deflection 0..1
  std::vector<AreaDirection> dirs;
};

// The angular blend's result with the buffers it reuses from call to call.
struct AreaAngularBlend {
  std::size_t band = 0;
  std::vector<AreaCellSet> sets;
  RadialWeighting radial;
  std::vector<AreaCellSet> candidates;
};

struct AreaLayout {
  std::vector<AreaBoundary> edges;
  std::vector<AreaBand> bands;                                 // edges.size() + 1
  std::vector<std::pair<std::uint32_t, float>> cell_round;     // by id ascending
  std::vector<std::pair<std::uint32_t, float>> cell_pressure;  // by id ascending
  bool rect = false;

  friend bool operator==(const AreaLayout&, const AreaLayout&) = default;

  // Nothing on any structural fault (the callers fall back to the radial preset).
  static std::optional<AreaLayout> from_params(const nlohmann::json& value);
  static AreaLayout preset(bool grid);
  static AreaLayout radial_preset(std::size_t sectors);
  static AreaLayout grid_preset();

  float edge_metric(std::size_t edge, float x, float y) const;
  std::size_t band_at(float x, float y) const;
  float band_coord(float x, float y) const;
  std::size_t column_at(std::size_t band, float c) const;
  AreaCell locate(float x, float y) const;
  std::uint32_t cell_at(float x, float y) const;
  std::uint32_t cell_id(std::size_t band, std::size_t column) const {
    return bands[band].cells[column];
  }
  std::pair<float, float> cell_bounds(std::size_t band, std::size_t column) const;
  // (inner, outer) of the band along y (rect) or the gauge (polar).
  std::pair<float, float> band_extent(std::size_t band) const;
  std::optional<std::pair<float, float>> cell_direction(std::size_t band, std::size_t column) const;
  void band_directions(std::size_t band, std::vector<AreaDirection>& out) const;
  std::vector<AreaDirection> band_directions(std::size_t band) const;
  float cell_norm(std::size_t band, std::size_t column, float x, float y) const;
  std::optional<AreaRoundedPick> nearest_rounded_cell(
      float x, float y, std::optional<AreaCell> excluded = std::nullopt) const;
  bool uses_rounded_cells() const;
  std::optional<float> cell_round_of(std::uint32_t id) const;
  float cell_pressure_of(std::uint32_t id) const;
  AreaAdjacency adjacency(AreaCell a, AreaCell b) const;
  std::size_t key_space() const;
  std::vector<std::uint32_t> all_cell_ids() const;
  // The largest id of any band's cells; 0 without cells.
  std::uint32_t max_cell_id() const;

  // Blends. full_radius: where the deflection reaches 1; midpoint: the travel giving 0.5.
  void radial_weighting(float x, float y, float full_radius, float midpoint,
                        RadialWeighting& out) const;
  void blend_angular(float x, float y, float full_radius, float midpoint,
                     AreaAngularBlend& out) const;
  void blend_projection(float x, float y, float full_radius, float midpoint,
                        RadialWeighting& scratch, std::vector<AreaCellWeight>& out) const;
  std::vector<AreaCellWeight> blend_projection(float x, float y, float full_radius,
                                               float midpoint) const;
};

}  // namespace tavix::core
