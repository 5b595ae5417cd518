/*
 * Divides a two-dimensional position into numbered cells and spreads a point's weight over the
 * cells around it. A layout comes from JSON or from a preset; the JSON path checks the band and
 * cell counts that later queries rely on when they index without bounds checks. Lookups turn a
 * point into a band through the edges' gauges, then into a column through that band's cuts, unless
 * a rectangular layout has rounded cells, in which case the best-scoring cell wins. Both blends
 * start from radial_weighting, which supplies the point's cell, a shaped deflection and the
 * directions of the band's cells.
 */
#include "tavix/core/area.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavix/core/midi_pin.h"
#include "tavix/core/node_params.h"
#include "tavix/core/param_table.h"

namespace tavix::core {
namespace {

// A boundary without a gradient, so there is no transition zone; as a polar edge it is a plain
// circle.
AreaBoundary hard(float p) {
  AreaBoundary b;
  b.p = p;
  return b;
}

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kDegPerRad = 57.29578f;

// Clamp where a NaN takes the lower bound, so a bad input lands on a defined cell.
float clamp_nan_lo(float v, float lo, float hi) {
  return v > hi ? hi : (v >= lo ? v : lo);
}

// An angle (or a difference of angles) reduced into [0, 2π).
float reduce_angle(float a) {
  float r = std::fmod(a, kTwoPi);
  if (r < 0.0f) r += kTwoPi;
  return r;
}

// A stable sort by angle that needs no buffer (std::stable_sort takes one from the heap); the
// lists are a band's cells and their pairs, a handful of entries.
void sort_by_angle(std::vector<AreaCellSet>& v) {
  // Insertion sort. The strict comparison below stops at an equal angle, which is what keeps equal
  // entries in their order.
  for (std::size_t i = 1; i < v.size(); ++i) {
    const AreaCellSet e = v[i];
    std::size_t j = i;
    for (; j > 0 && e.angle < v[j - 1].angle; --j) v[j] = v[j - 1];
    v[j] = e;
  }
}

// The arguments are swapped from the usual atan2(y, x), so the angle runs from +y towards +x: (0,
// 1) gives 0, (1, 0) gives π/2 and (-1, 0) gives 3π/2.
float angle_of(float x, float y) {
  return reduce_angle(std::atan2(x, y));
}

// An element that is not a point yields nothing and is left out of the curve; the points around it
// stay.
std::optional<AreaCurvePoint> curve_point(const Json& element) {
  const std::optional<Point> p = point_item(element);
  if (!p) return std::nullopt;
  return AreaCurvePoint{p->x, p->y};
}

// A NaN period or threshold lands on the lower bound, as a value below the range does.
constexpr auto kGradientParams = param_table(
    list("curve", &AreaGradient::curve, curve_point),
    choice("dig", &AreaGradient::dig, AreaDig::None,
           {{"threshold", AreaDig::Threshold}, {"taps", AreaDig::Taps}}),
    number("period_ms", &AreaGradient::period_ms, 100.0f, at_least(1.0f), nan_reads_as(1.0f)),
    number("thr", &AreaGradient::thr, 0.5f, {0.0f, 1.0f}, nan_reads_as(0.0f)),
    choice("phase", &AreaGradient::phase_independent, false, {{"independent", true}}));

// Without a numeric "w" there is no gradient at all, whatever other fields are present.
std::optional<AreaGradient> parse_gradient(const Json& value) {
  const Json* w = find_param(value, "w");
  if (w == nullptr || !w->is_number()) return std::nullopt;
  AreaGradient g;
  const float wv = param_f32(w, 0.0f);
  // The comparison is false for NaN, so NaN and widths below 0.01 both become 0.01.
  g.w = wv > 0.01f ? wv : 0.01f;
  read_params(value, kGradientParams, g);
  return g;
}

constexpr auto kBoundaryParams =
    param_table(number("sq", &AreaBoundary::sq, 0.0f, {0.0f, 1.0f}, nan_reads_as(0.0f)),
                flag("rc", &AreaBoundary::rc, false));

// A boundary needs its position; a NaN one is kept (the comparisons against it then fail, which
// places every point on one side).
std::optional<AreaBoundary> parse_boundary(const Json& value) {
  const Json* p = find_param(value, "p");
  if (p == nullptr || !p->is_number()) return std::nullopt;
  AreaBoundary b;
  b.p = param_f32(p, 0.0f);
  // A gradient that fails to parse leaves the boundary hard instead of refusing it.
  if (const Json* g = find_param(value, "g")) b.g = parse_gradient(*g);
  read_params(value, kBoundaryParams, b);
  return b;
}

// A non-negative integer whose low 32 bits name a cell.
std::optional<std::uint32_t> cell_id_of(const Json& v) {
  const std::optional<std::uint64_t> id = integer_item(v);
  if (!id) return std::nullopt;
  // The limit is checked after the cut to 32 bits: 4294967303 (2^32 + 7) is accepted as cell 7,
  // while 4294967295 keeps all its bits and is refused.
  const auto low = static_cast<std::uint32_t>(*id);
  if (low > kMaxAreaCellId) return std::nullopt;
  return low;
}

// Reads an object of id to value. Unlike the edges and bands, a bad entry here is skipped and the
// layout stays valid.
std::vector<std::pair<std::uint32_t, float>> parse_cell_values(const Json* value) {
  std::vector<std::pair<std::uint32_t, float>> out;
  if (value == nullptr || !value->is_object()) return out;
  for (const auto& [name, v] : value->items()) {
    const auto id = parse_plus_decimal(name, 0xFFFFFFFFull);
    if (!id || !v.is_number()) continue;
    const float f = clamp_nan_lo(param_f32(&v, 0.0f), 0.0f, 1.0f);
    // Zero, which is also where NaN and negative values land, is not stored; an absent id already
    // counts as no rounding and no pressure.
    if (f == 0.0f) continue;
    out.emplace_back(static_cast<std::uint32_t>(*id), f);
  }
  // Two names can give one id, such as "7" and "+7". The stable sort keeps them in the object's
  // iteration order, and first_value then returns the earlier one.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Binary search, so the list must be ascending by id. Among duplicates lower_bound lands on the
// first.
std::optional<float> first_value(const std::vector<std::pair<std::uint32_t, float>>& list,
                                 std::uint32_t id) {
  const auto it = std::lower_bound(list.begin(), list.end(), id,
                                   [](const auto& e, std::uint32_t v) { return e.first < v; });
  if (it == list.end() || it->first != id) return std::nullopt;
  return it->second;
}

// A band that is no object has no cuts, and so is refused as one without them.
constexpr auto kBandParams = param_table(strict_list("cuts", &AreaBand::cuts, parse_boundary),
                                         strict_list("cells", &AreaBand::cells, cell_id_of));

// One bad boundary, band or cell refuses the whole layout.
constexpr auto kLayoutParams = param_table(strict_list("edges", &AreaLayout::edges, parse_boundary),
                                           strict_list("bands", &AreaLayout::bands, kBandParams));

bool counts_valid(const AreaLayout& l) {
  if (l.bands.size() != l.edges.size() + 1) return false;
  for (const AreaBand& b : l.bands) {
    // In a row, n cuts separate n + 1 columns. A ring closes on itself, so n cuts make n sectors,
    // and a ring with no cuts is still one cell.
    const std::size_t want = l.rect ? b.cuts.size() + 1 : std::max<std::size_t>(b.cuts.size(), 1);
    if (b.cells.size() != want) return false;
  }
  return true;
}

// The distance along the unit direction u (both components non-negative) from the centre to the
// outline of a square of half-size 1 with corners rounded by 1 - k.
float rounded_square_reach(float ux, float uy, float k, float k1sq) {
  const float hi = std::max(ux, uy);
  const float lo = std::min(ux, uy);
  // The flat part of a side ends at k, so a ray with lo / hi <= k leaves through the side, at
  // distance 1 / hi.
  if (hi * k >= lo) return 1.0f / std::max(hi, 1e-9f);
  const float w = (ux + uy) * k;
  // Otherwise the ray meets the corner arc, centred at (k, k) with radius 1 - k; k1sq is that
  // radius squared. This is the larger root of the ray and circle equation. For k = 0.5 on the
  // diagonal, w is 0.7071 and the root 0.5, a reach of 1.2071. The max keeps rounding from handing
  // sqrt a negative value.
  return w + std::sqrt(std::max(0.0f, w * w - 2.0f * k * k + k1sq));
}

}  // namespace

std::optional<AreaLayout> AreaLayout::from_params(const Json& value) {
  AreaLayout l;
  const Json* shape = find_param(value, "shape");
  if (shape == nullptr || !shape->is_string()) return std::nullopt;
  // Any other text, "Rect" included, means polar. This must be set before counts_valid, whose rule
  // for cells depends on it.
  l.rect = shape->get_ref<const std::string&>() == "rect";
  if (!read_params_checked(value, kLayoutParams, l)) return std::nullopt;
  l.cell_round = parse_cell_values(find_param(value, "cell_round"));
  l.cell_pressure = parse_cell_values(find_param(value, "cell_pressure"));
  if (!counts_valid(l)) return std::nullopt;
  return l;
}

AreaLayout AreaLayout::preset(bool grid) {
  return grid ? grid_preset() : radial_preset(4);
}

AreaLayout AreaLayout::radial_preset(std::size_t sectors) {
  // The upper bound of 8 also keeps the step 8 / n below at 1 or more, so sectors get distinct
  // ids.
  const std::size_t n = std::clamp<std::size_t>(sectors, 1, 8);
  AreaLayout l;
  l.rect = false;
  l.edges.push_back(hard(0.3f));
  AreaBand centre;
  centre.cells.push_back(0);
  l.bands.push_back(std::move(centre));
  AreaBand ring;
  for (std::size_t i = 0; i < n; ++i) {
    // Cuts lie half a sector off the axes, so one sector is centred on +y. For n = 4 they are
    // 0.125, 0.375, 0.625 and 0.875 of a turn.
    ring.cuts.push_back(hard(static_cast<float>((static_cast<double>(i) + 0.5) / n)));
    // Column 0 starts at the first cut, so it is the sector after the one facing up, and the last
    // column wraps round to id 1. For n = 4 the ids are 3, 5, 7, 1, each naming the same direction
    // as in the eight-sector ring.
    ring.cells.push_back(static_cast<std::uint32_t>(((i + 1) % n) * (8 / n) + 1));
  }
  l.bands.push_back(std::move(ring));
  return l;
}

AreaLayout AreaLayout::grid_preset() {
  constexpr float kThird = static_cast<float>(1.0 / 3.0);
  AreaLayout l;
  l.rect = true;
  l.edges = {hard(-kThird), hard(kThird)};
  // Rows run from the lowest y upwards, so {8, 1, 2} is the top row. Cell 0 is the centre and 1 to
  // 8 go clockwise from the top, matching the directions of the radial ids.
  const std::uint32_t rows[3][3] = {{6, 5, 4}, {7, 0, 3}, {8, 1, 2}};
  for (const auto& row : rows) {
    AreaBand b;
    b.cuts = {hard(-kThird), hard(kThird)};
    b.cells.assign(std::begin(row), std::end(row));
    l.bands.push_back(std::move(b));
  }
  return l;
}

float AreaLayout::edge_metric(std::size_t edge, float x, float y) const {
  // Every edge of a rect layout shares this gauge; the edge index, sq and rc play no part.
  if (rect) return std::clamp(y, -1.0f, 1.0f);
  const AreaBoundary& e = edges[edge];
  const float k = e.sq;
  const float r = std::sqrt(x * x + y * y);
  // Blends the circular radius with the square one: at (0.3, 0.4) with k = 0.5 it gives 0.5 * 0.5
  // + 0.5 * 0.4 = 0.45.
  if (!e.rc) return (1.0f - k) * r + k * std::max(std::fabs(x), std::fabs(y));
  if (r < 1e-9f) return 0.0f;
  const float ux = std::fabs(x) / r;
  const float uy = std::fabs(y) / r;
  const float hi = std::max(ux, uy);
  const float lo = std::min(ux, uy);
  // Equals max(|x|, |y|), since the flat side's reach is 1 / hi.
  if (hi * k >= lo) return r * std::max(hi, 1e-9f);
  // Distance relative to the outline in this direction, so the outline itself measures 1. At (1,
  // 1) with k = 0.5 it is 1.4142 / 1.2071, about 1.17.
  return r / rounded_square_reach(ux, uy, k, (1.0f - k) * (1.0f - k));
}

std::size_t AreaLayout::band_at(float x, float y) const {
  std::size_t n = 0;
  for (std::size_t j = 0; j < edges.size(); ++j) {
    // Counts each edge passed instead of stopping at the first one missed, as polar edges may
    // differ in gauge. The count cannot exceed the number of edges, so it is a valid band index. A
    // point on an edge goes to the outer or upper band.
    if (edge_metric(j, x, y) >= edges[j].p) ++n;
  }
  return n;
}

float AreaLayout::band_coord(float x, float y) const {
  if (rect) return std::clamp(x, -1.0f, 1.0f);
  return angle_of(x, y) / kTwoPi;
}

// Stops at the first cut beyond c, so it expects ascending cuts; a point on a cut belongs to the
// cell after it.
std::size_t AreaLayout::column_at(std::size_t band, float c) const {
  const std::vector<AreaBoundary>& cuts = bands[band].cuts;
  std::size_t i = 0;
  while (i < cuts.size() && cuts[i].p <= c) ++i;
  if (rect) return i;
  if (cuts.size() <= 1) return 0;
  // Sector i starts at cut i, and whatever lies before the first cut belongs to the sector that
  // wraps. With cuts from 0.125 to 0.875, c = 0.2 gives column 0 and c = 0 gives column 3.
  return i > 0 ? i - 1 : cuts.size() - 1;
}

AreaCell AreaLayout::locate(float x, float y) const {
  if (uses_rounded_cells()) {
    if (const auto pick = nearest_rounded_cell(x, y)) return {pick->band, pick->column};
  }
  const std::size_t band = band_at(x, y);
  return {band, column_at(band, band_coord(x, y))};
}

std::uint32_t AreaLayout::cell_at(float x, float y) const {
  const AreaCell c = locate(x, y);
  return cell_id(c.band, c.column);
}

std::pair<float, float> AreaLayout::cell_bounds(std::size_t band, std::size_t column) const {
  const std::vector<AreaBoundary>& cuts = bands[band].cuts;
  if (rect) {
    const float lo = column == 0 ? -1.0f : cuts[column - 1].p;
    const float hi = column < cuts.size() ? cuts[column].p : 1.0f;
    return {lo, hi};
  }
  if (cuts.size() >= 2) {
    const float lo = cuts[column].p;
    float hi = cuts[(column + 1) % cuts.size()].p;
    // The wrapping sector gets an end above 1 so that lo < hi holds and its middle comes out
    // right: 0.875 to 0.125 becomes 0.875 to 1.125, centred on 1.0, which is straight up.
    if (lo >= hi) hi += 1.0f;
    return {lo, hi};
  }
  if (cuts.size() == 1) return {cuts[0].p, cuts[0].p + 1.0f};
  return {0.0f, 1.0f};
}

// The last band ends at 1 here, although band_at also assigns it points farther out.
std::pair<float, float> AreaLayout::band_extent(std::size_t band) const {
  const float inner = band == 0 ? (rect ? -1.0f : 0.0f) : edges[band - 1].p;
  const float outer = band < edges.size() ? edges[band].p : 1.0f;
  return {inner, outer};
}

std::optional<std::pair<float, float>> AreaLayout::cell_direction(std::size_t band,
                                                                  std::size_t column) const {
  const auto [lo, hi] = cell_bounds(band, column);
  if (!rect) {
    // A cell covering the whole turn points nowhere. The negated comparison turns away a NaN width
    // too.
    if (!(hi - lo < 0.999f)) return std::nullopt;
    const float theta = kTwoPi * (lo + hi) / 2.0f;
    return std::pair{std::sin(theta), std::cos(theta)};
  }
  const auto [inner, outer] = band_extent(band);
  const float cx = (lo + hi) / 2.0f;
  const float cy = (inner + outer) / 2.0f;
  const float len = std::sqrt(cx * cx + cy * cy);
  // A box centred on the origin, like the middle cell of the grid, has no direction either.
  if (!(len >= 1e-6f)) return std::nullopt;
  return std::pair{cx / len, cy / len};
}

void AreaLayout::band_directions(std::size_t band, std::vector<AreaDirection>& out) const {
  out.clear();
  for (std::size_t c = 0; c < bands[band].cells.size(); ++c) {
    // Cells without a direction are skipped, so a position in out need not equal the column; use
    // the stored column.
    if (const auto d = cell_direction(band, c)) out.push_back({c, d->first, d->second});
  }
}

std::vector<AreaDirection> AreaLayout::band_directions(std::size_t band) const {
  std::vector<AreaDirection> out;
  band_directions(band, out);
  return out;
}

// Distance from the cell's centre in units of its half extents: 0 at the centre, 1 on the outline,
// more outside.
float AreaLayout::cell_norm(std::size_t band, std::size_t column, float x, float y) const {
  const auto [lo, hi] = cell_bounds(band, column);
  const auto [inner, outer] = band_extent(band);
  // Keeps the divisors positive for a cell of zero, negative or NaN extent.
  const auto half = [](float v) { return v >= 1e-6f ? v : 1e-6f; };
  const float hx = half((hi - lo) / 2.0f);
  const float hy = half((outer - inner) / 2.0f);
  const float qx = (x - (lo + hi) / 2.0f) / hx;
  const float qy = (y - (inner + outer) / 2.0f) / hy;
  const std::optional<float> rho = cell_round_of(cell_id(band, column));
  if (!rho || *rho <= 0.0f) return std::max(std::fabs(qx), std::fabs(qy));
  const float l = std::sqrt(qx * qx + qy * qy);
  if (l < 1e-9f) return l;
  const float r = *rho;
  // Rounding removes area from the corners, so the shape is scaled up to the area of its box. For
  // r = 1 it is a disc and s is sqrt(4 / π), about 1.128. It then bulges past the box sides, so
  // neighbouring cells can overlap while corners are left uncovered.
  const float s = std::sqrt(4.0f / (4.0f - 0.8584073f * r * r));
  const float t = rounded_square_reach(std::fabs(qx) / l, std::fabs(qy) / l, 1.0f - r, r * r);
  return l / (s * t);
}

std::optional<AreaRoundedPick> AreaLayout::nearest_rounded_cell(
    float x, float y, std::optional<AreaCell> excluded) const {
  x = std::clamp(x, -1.0f, 1.0f);
  y = std::clamp(y, -1.0f, 1.0f);
  struct Best {
    bool found = false;
    float score = 0.0f;
    AreaRoundedPick pick;
    void offer(float s, const AreaRoundedPick& p) {
      // Equal scores are settled by the smaller norm; if that ties too, the earlier cell in band
      // and column order stays.
      if (!found || s < score || (s == score && p.norm < pick.norm)) {
        found = true;
        score = s;
        pick = p;
      }
    }
  };
  Best inside, rounded, plain;
  for (std::size_t b = 0; b < bands.size(); ++b) {
    for (std::size_t c = 0; c < bands[b].cells.size(); ++c) {
      if (excluded && excluded->band == b && excluded->column == c) continue;
      const float o = cell_norm(b, c, x, y);
      const std::uint32_t id = cell_id(b, c);
      const float pressure = cell_pressure_of(id);
      const AreaRoundedPick p{b, c, o};
      if (o <= 1.0f) {
        // Pressure helps a cell that contains the point: at 1 its score is a tenth of its norm, so
        // it tends to win an overlap.
        inside.offer((1.0f - 0.9f * pressure) * o, p);
      } else if (cell_round_of(id).value_or(0.0f) > 0.0f) {
        // Outside, pressure works the other way and makes the cell look up to twice as far.
        rounded.offer((1.0f + pressure) * o, p);
      } else {
        plain.offer((1.0f + pressure) * o, p);
      }
    }
  }
  if (inside.found) return inside.pick;
  if (rounded.found && plain.found) {
    // A plain cell wins unless it scores more than 1.5 times the rounded one. Scores of 3 and 1.25
    // pick the rounded cell (3 > 1.88); with the latter doubled by pressure to 2.5 the plain cell
    // wins (3 < 3.75).
    return plain.score > 1.5f * rounded.score ? rounded.pick : plain.pick;
  }
  if (rounded.found) return rounded.pick;
  if (plain.found) return plain.pick;
  return std::nullopt;
}

bool AreaLayout::uses_rounded_cells() const {
  if (!rect) return false;
  return std::any_of(cell_round.begin(), cell_round.end(),
                     [](const auto& e) { return e.second > 0.0f; });
}

std::optional<float> AreaLayout::cell_round_of(std::uint32_t id) const {
  return first_value(cell_round, id);
}

float AreaLayout::cell_pressure_of(std::uint32_t id) const {
  return first_value(cell_pressure, id).value_or(0.0f);
}

AreaAdjacency AreaLayout::adjacency(AreaCell a, AreaCell b) const {
  if (a.band == b.band && (a.column + 1 == b.column || b.column + 1 == a.column)) {
    // In a row the shared cut is cuts[lower_column]; in a ring it is cuts[lower_column + 1],
    // because a sector starts at its own index. The first and last sectors of a ring do not count
    // as neighbours.
    return AreaSide{a.band, std::min(a.column, b.column)};
  }
  if (a.band + 1 == b.band || b.band + 1 == a.band) {
    const auto [lo_a, hi_a] = cell_bounds(a.band, a.column);
    const auto [lo_b, hi_b] = cell_bounds(b.band, b.column);
    // The cells must overlap by more than 0.001 along the band, so cells that meet only at a
    // corner are not adjacent.
    if (std::min(hi_a, hi_b) - 0.001f > std::max(lo_a, lo_b)) {
      return AreaAcross{std::min(a.band, b.band)};
    }
  }
  return std::monostate{};
}

std::size_t AreaLayout::key_space() const {
  if (bands.empty()) return 3;
  std::size_t most = 0;
  for (const AreaBand& b : bands) most = std::max(most, b.cells.size());
  // Blend keys are 0 for the rest, 1 to n for single cells and n + 1 to 2n for pairs. Four sectors
  // therefore need 9 keys.
  return 1 + 2 * most;
}

std::vector<std::uint32_t> AreaLayout::all_cell_ids() const {
  std::vector<std::uint32_t> out;
  for (const AreaBand& b : bands) out.insert(out.end(), b.cells.begin(), b.cells.end());
  return out;
}

std::uint32_t AreaLayout::max_cell_id() const {
  std::uint32_t m = 0;
  for (const AreaBand& b : bands) {
    for (std::uint32_t id : b.cells) m = std::max(m, id);
  }
  return m;
}

void AreaLayout::radial_weighting(float x, float y, float full_radius, float midpoint,
                                  RadialWeighting& out) const {
  const AreaCell at = locate(x, y);
  // Set before the early returns, so each of them leaves a complete fallback result with no
  // directions.
  out.fallback = true;
  out.band = at.band;
  out.column = at.column;
  out.dirs.clear();
  const float h = std::sqrt(x * x + y * y);
  out.h = h;
  out.t = 0.0f;
  float inner = 0.0f;
  if (rect || edges.empty()) {
    if (!(h >= 1e-6f)) return;
  } else {
    const std::size_t c0 = bands[0].cuts.size();
    if (!(h >= 1e-6f) || (c0 < 2 && at.band == 0)) return;
    // When the centre is a single disc, deflection is measured from its rim; a centre cut into
    // sectors measures from the origin.
    inner = c0 <= 1 ? edges[0].p : 0.0f;
  }
  float full = full_radius;
  // Keeps the divisor below at about 0.02 or more. With inner = 0.3 a full radius of 0.1 becomes
  // 0.32; NaN is replaced as well.
  if (!(full >= inner + 0.02f)) full = inner + 0.02f;
  const float r = clamp_nan_lo((h - inner) / (full - inner), 0.0f, 1.0f);
  const float m = clamp_nan_lo(midpoint, 0.05f, 0.95f);
  float t = r;
  // The exponent is ln 0.5 / ln m, which sends r = m to 0.5: for m = 0.25 it is 0.5, and
  // sqrt(0.25) = 0.5. Near m = 0.5 the curve is linear and pow is skipped. The clamp on m keeps
  // the logarithm finite and away from zero.
  if (!(std::fabs(m - 0.5f) < 1e-4f) && r > 0.0f) t = std::pow(r, -0.6931472f / std::log(m));
  band_directions(at.band, out.dirs);
  if (out.dirs.empty()) return;
  out.fallback = false;
  out.t = t;
}

void AreaLayout::blend_angular(float x, float y, float full_radius, float midpoint,
                               AreaAngularBlend& out) const {
  RadialWeighting& rw = out.radial;
  radial_weighting(x, y, full_radius, midpoint, rw);
  out.band = rw.band;
  out.sets.clear();
  if (rw.fallback) {
    AreaCellSet s;
    s.cells[0] = cell_id(rw.band, rw.column);
    s.count = 1;
    s.key = rw.column + 1;
    s.weight = 1.0f;
    out.sets.push_back(s);
    return;
  }
  const AreaBand& band = bands[rw.band];
  const std::size_t cells = band.cells.size();
  // Directions in angle order; the pairs are judged between neighbours in that order.
  std::vector<AreaCellSet>& s = out.candidates;
  s.clear();
  for (const AreaDirection& d : rw.dirs) {
    AreaCellSet e;
    e.cells[0] = band.cells[d.column];
    e.count = 1;
    e.key = d.column + 1;
    e.angle = angle_of(d.x, d.y);
    s.push_back(e);
  }
  sort_by_angle(s);
  const std::size_t n = s.size();
  if (n >= 2) {
    // Running to n with the modulo also compares the last direction with the first. n is fixed
    // beforehand, so pairs appended in the loop are not paired again.
    for (std::size_t i = 1; i <= n; ++i) {
      const AreaCellSet prev = s[i - 1];
      const AreaCellSet cur = s[i % n];
      const float between = reduce_angle(cur.angle - prev.angle) * kDegPerRad;
      // Only neighbours roughly a right angle apart get a diagonal: four sectors (90°) do, eight
      // sectors (45°) do not.
      if (!(between >= 70.0f && between <= 110.0f)) continue;
      const std::size_t prev_column = prev.key - 1;
      const AreaDirection* pd = nullptr;
      const AreaDirection* cd = nullptr;
      // Recovers the unit vectors by column. Both are found, since every candidate up to n was
      // built from these directions.
      for (const AreaDirection& d : rw.dirs) {
        if (d.column == prev_column) pd = &d;
        if (d.column + 1 == cur.key) cd = &d;
      }
      AreaCellSet pair;
      pair.cells[0] = prev.cells[0];
      pair.cells[1] = cur.cells[0];
      pair.count = 2;
      pair.key = prev_column + cells + 1;
      // The sum of two unit vectors points along their bisector, even across the wrap: 270° and 0°
      // give 315°, where averaging the angles would give 135°.
      pair.angle = angle_of(pd->x + cd->x, pd->y + cd->y);
      s.push_back(pair);
    }
  }
  // Sorted again so that each pair falls between its two cells.
  sort_by_angle(s);

  const float theta = angle_of(x, y);
  // The last candidate is the default for a point before the first angle, which wraps round. The
  // list is not empty, because radial_weighting falls back when there are no directions.
  std::size_t d = s.size() - 1;
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i].angle <= theta) {
      d = i;
      break;
    }
  }
  const std::size_t e = (d + 1) % s.size();
  const float span = reduce_angle(s[e].angle - s[d].angle);
  const float off = reduce_angle(theta - s[d].angle);
  const float t = rw.t;
  // Crossfades the two candidates around the point. At 22.5° between a sector at 0° and a pair at
  // 45°, v is 0.5 and each gets half of t.
  if (s.size() >= 2 && span * kDegPerRad <= 135.0f) {
    const float v = clamp_nan_lo(off / std::max(span, 1e-6f), 0.0f, 1.0f);
    AreaCellSet a = s[d];
    a.weight = (1.0f - v) * t;
    AreaCellSet b = s[e];
    b.weight = v * t;
    out.sets.push_back(a);
    out.sets.push_back(b);
  } else {
    const float dnext = reduce_angle(s[e].angle - theta);
    AreaCellSet c = dnext < off ? s[e] : s[d];
    // Across a wider gap, or with a single candidate, only the nearer one counts and fades with
    // the cosine: half of t at 60° away, nothing from 90° on.
    c.weight = t * std::max(0.0f, std::cos(std::min(off, dnext)));
    out.sets.push_back(c);
  }
  std::erase_if(out.sets, [](const AreaCellSet& c) { return !(c.weight > 1e-4f); });
  float sum = 0.0f;
  for (const AreaCellSet& c : out.sets) sum += c.weight;
  // The rest entry, with no cells and key 0, brings the total to 1. A deflection of 0.5 leaves it
  // a weight of 0.5.
  if (out.sets.empty() || sum < 0.9999f) {
    AreaCellSet rest;
    rest.weight = 1.0f - sum;
    out.sets.push_back(rest);
  }
}

void AreaLayout::blend_projection(float x, float y, float full_radius, float midpoint,
                                  RadialWeighting& rw, std::vector<AreaCellWeight>& out) const {
  radial_weighting(x, y, full_radius, midpoint, rw);
  out.clear();
  if (rw.fallback) {
    out.push_back({rw.band, rw.column, cell_id(rw.band, rw.column), 1.0f});
    return;
  }
  // Without a fallback h is at least 1e-6, so the division is defined.
  const float ux = x / rw.h;
  const float uy = y / rw.h;
  for (const AreaDirection& d : rw.dirs) {
    // The cosine of the angle between point and cell, scaled by the deflection; cells facing away
    // clamp to 0 and are dropped. The weights are not normalised: at 45° and full deflection two
    // cells get 0.707 each.
    const float w = clamp_nan_lo(ux * d.x + uy * d.y, 0.0f, 1.0f) * rw.t;
    if (w > 1e-4f) out.push_back({rw.band, d.column, cell_id(rw.band, d.column), w});
  }
  // A deflection near zero can drop every cell; the point's own cell then takes the full weight,
  // so the result is never empty.
  if (out.empty()) {
    const AreaCell at = locate(x, y);
    out.push_back({at.band, at.column, cell_id(at.band, at.column), 1.0f});
  }
}

// Allocates its buffers on each call; use the overload above with kept buffers for per-sample
// work.
std::vector<AreaCellWeight> AreaLayout::blend_projection(float x, float y, float full_radius,
                                                         float midpoint) const {
  RadialWeighting rw;
  std::vector<AreaCellWeight> out;
  blend_projection(x, y, full_radius, midpoint, rw, out);
  return out;
}

}  // namespace tavix::core
