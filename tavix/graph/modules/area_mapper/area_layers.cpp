/*
 * Loads the layers of a touch area from node parameters and decides, tick by tick, which cells are
 * pressed for a point. In digital mode area_hits() splits the point into weighted cells, and
 * thresholds, pulses or a shared phase turn the weights into presses. In analog mode the layout
 * supplies the blend weights, and credits, a phase or a ramp do the pulsing. Everything that lasts
 * between ticks sits in the caller's float block, which must hold block_len() floats and is
 * divided up differently by the two modes. The scratch and result objects are buffers refilled on
 * each call.
 */
#include "tavix/graph/modules/area_mapper/area_layers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "tavix/core/param_table.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/curves/piecewise.h"
#include "tavix/graph/modules/shared/param_clamp.h"
#include "tavix/graph/modules/shared/retention.h"

namespace tavix::graph {

using core::AreaGradient;
using core::AreaLayout;
using core::Json;

namespace {

// Serves both a JSON layer object and the node's own parameters, so the two forms share names,
// defaults and limits. Only the layout builder differs by source type.
template <class Source>
AreaLayer read_layer(const Source& src) {
  AreaLayer l;
  if constexpr (std::is_same_v<Source, Json>) {
    l.layout = build_area_layout_from_entry(src);
  } else {
    l.layout = build_area_layout_from_params(src);
  }
  core::read_list(core::find_param(src, "area_touch_cells"), core::integer_item, l.touch_cells);
  // is_touch_cell() searches this list by bisection and depends on the order.
  std::sort(l.touch_cells.begin(), l.touch_cells.end());
  if (const Json* haptics = core::param_object(src, "area_cell_haptics")) {
    l.cell_haptics = parse_area_cell_haptics(*haptics);
  }
  l.analog = core::param_bool(src, "area_layer_analog", false);
  l.layer_ms = at_least(core::param_f32(src, "area_layer_ms", 50.0f), 1.0f);
  // Anything but "keys", a missing value included, means grouped. The pulse setting below works
  // the same way: only "pwm" turns credits off.
  l.grouped = core::param_str(src, "area_layer_mix", "") != "keys";
  l.credit_pulse = core::param_str(src, "area_layer_pulse", "") != "pwm";
  l.hold_ms = at_least(core::param_f32(src, "area_layer_hold_ms", 34.0f), 1.0f);
  l.ramp_ms = at_least(core::param_f32(src, "area_layer_ramp_ms", 0.0f), 0.0f);
  l.full = clamp_param(core::param_f32(src, "area_layer_full", 0.95f), 0.05f, 1.0f);
  l.mid = clamp_param(core::param_f32(src, "area_layer_mid", 0.5f), 0.05f, 0.95f);
  return l;
}

float clamp01(float v) {
  return clamp_param(v, 0.0f, 1.0f);
}

// One side of a blend: the column or band and its share.
struct Share {
  std::size_t at = 0;
  float weight = 1.0f;
  AreaBlend blend;
};

// t of a point at signed distance d from a boundary of width w.
float blend_t(const AreaGradient& g, float d) {
  return clamp01(apply_blend_curve(g, (g.w / 2.0f + d) / g.w));
}

// The column entries of band r at band coordinate c (one or two).
std::size_t column_shares(const AreaLayout& l, std::size_t r, float c, Share out[2]) {
  const std::vector<core::AreaBoundary>& cuts = l.bands[r].cuts;
  const std::size_t k = cuts.size();
  const std::size_t col = l.column_at(r, c);
  // Candidate boundaries with the columns below and above them.
  struct Candidate {
    std::size_t cut;
    std::size_t low;
    std::size_t high;
  };
  Candidate cand[2];
  std::size_t n = 0;
  // In a rectangular layout cut i separates columns i and i + 1. Otherwise the columns form a ring
  // and cut i is where column i begins: with four cuts, column 0 has cut 0 towards column 3 and
  // cut 1 towards column 1. A ring with fewer than two cuts has no neighbour to blend with.
  if (l.rect) {
    if (col > 0) cand[n++] = {col - 1, col - 1, col};
    if (col < k) cand[n++] = {col, col, col + 1};
  } else if (k >= 2) {
    cand[n++] = {col, (col + k - 1) % k, col};
    cand[n++] = {(col + 1) % k, col, (col + 1) % k};
  }
  AreaSector sectors[2];
  const AreaSector* ptrs[2] = {nullptr, nullptr};
  for (std::size_t i = 0; i < n; ++i) {
    const core::AreaBoundary& b = cuts[cand[i].cut];
    // A hard cut leaves its pointer null, which keeps the picked index in step with cand.
    if (!b.g) continue;
    sectors[i] = {b.p, b.g->w};
    ptrs[i] = &sectors[i];
  }
  const SectorPick pick =
      nearest_sector_pick(c, !l.rect, SectorPick{}, std::span<const AreaSector* const>(ptrs, n));
  if (!pick.index) {
    out[0] = {col, 1.0f, {}};
    return 1;
  }
  const Candidate& used = cand[*pick.index];
  const core::AreaBoundary& b = cuts[used.cut];
  float d = c - b.p;
  if (!l.rect) {
    // Takes the short way round the ring, whose length is 1. From a cut at 0.98 to a point at
    // 0.02, d goes from -0.96 to 0.04, just above the cut.
    d = std::fmod(d, 1.0f);
    if (d < 0.0f) d += 1.0f;
    if (d > 0.5f) d -= 1.0f;
  }
  const float t = blend_t(*b.g, d);
  const AreaBlend blend{AreaBlend::Kind::Cut, r, used.cut};
  out[0] = {used.low, 1.0f - t, blend};
  out[1] = {used.high, t, blend};
  return 2;
}

// Splits the point first between bands and then between columns, multiplying the shares. Bands at
// 0.25 and 0.75 with both cuts at 0.5 give four hits of 0.125, 0.125, 0.375 and 0.375.
void general_hits(const AreaLayout& l, float x, float y, std::vector<AreaHit>& out) {
  const float c = l.band_coord(x, y);
  const std::size_t e = l.band_at(x, y);
  const std::size_t n = l.edges.size();
  // The soft edge the point lies in, if any: the lower one unless the upper is strictly nearer.
  const auto offset = [&](std::size_t b) -> std::optional<float> {
    const core::AreaBoundary& edge = l.edges[b];
    if (!edge.g) return std::nullopt;
    const float g = l.edge_metric(b, x, y) - edge.p;
    // The negated comparison also turns away a NaN distance.
    if (!(std::fabs(g) < edge.g->w / 2.0f)) return std::nullopt;
    return g;
  };
  const std::optional<float> below = e > 0 ? offset(e - 1) : std::nullopt;
  const std::optional<float> above = e < n ? offset(e) : std::nullopt;
  Share bands[2];
  std::size_t band_count = 1;
  std::optional<std::size_t> used;
  float g = 0.0f;
  if (below && !(above && std::fabs(*above) < std::fabs(*below))) {
    used = e - 1;
    g = *below;
  } else if (above) {
    used = e;
    g = *above;
  }
  if (used) {
    const float t = blend_t(*l.edges[*used].g, g);
    // The band field means nothing for an edge: blend_gradient() looks an edge up by index alone.
    const AreaBlend blend{AreaBlend::Kind::Edge, 0, *used};
    bands[0] = {*used, 1.0f - t, blend};
    bands[1] = {*used + 1, t, blend};
    band_count = 2;
  } else {
    bands[0] = {e, 1.0f, {}};
  }
  for (std::size_t bi = 0; bi < band_count; ++bi) {
    const Share& br = bands[bi];
    Share cols[2];
    // Cuts belong to a band, so the two bands of a soft edge may divide their columns at different
    // places.
    const std::size_t col_count = column_shares(l, br.at, c, cols);
    for (std::size_t ci = 0; ci < col_count; ++ci) {
      const Share& cs = cols[ci];
      AreaHit h;
      h.band = br.at;
      h.column = cs.at;
      h.cell = l.cell_id(br.at, cs.at);
      h.weight = br.weight * cs.weight;
      if (!(h.weight > 0.0f)) continue;
      const bool band_blend = br.blend.kind != AreaBlend::Kind::None;
      const bool col_blend = cs.blend.kind != AreaBlend::Kind::None;
      // A hit carries one blend even when it lies in two. The smaller share wins and a tie goes to
      // the edge: with band 0.3 and column 0.6 the edge is kept, blend_weight is 0.3 and the
      // weight is 0.18.
      if (band_blend && (!col_blend || br.weight <= cs.weight)) {
        h.blend = br.blend;
        h.blend_weight = br.weight;
      } else if (col_blend) {
        h.blend = cs.blend;
        h.blend_weight = cs.weight;
      }
      out.push_back(h);
    }
  }
}

// The slope of a cell's norm at the point, estimated from four samples.
float norm_slope(const AreaLayout& l, const core::AreaRoundedPick& p, float x, float y) {
  const float dx =
      l.cell_norm(p.band, p.column, x + 0.001f, y) - l.cell_norm(p.band, p.column, x - 0.001f, y);
  const float dy =
      l.cell_norm(p.band, p.column, x, y + 0.001f) - l.cell_norm(p.band, p.column, x, y - 0.001f);
  // The samples lie 0.002 apart along each axis. The floor keeps the distance divisions in
  // rounded_hits() from dividing by zero.
  return std::max(std::sqrt(dx * dx + dy * dy) / 0.002f, 1e-6f);
}

// Rounded cells have no straight boundary to measure from, so the distance is estimated from the
// norms of the two nearest cells and their slopes. Sharing needs the cells to be adjacent across a
// soft boundary; failing that, the nearest cell takes the full weight.
void rounded_hits(const AreaLayout& l, float x, float y, std::vector<AreaHit>& out) {
  x = std::clamp(x, -1.0f, 1.0f);
  y = std::clamp(y, -1.0f, 1.0f);
  const auto best = l.nearest_rounded_cell(x, y);
  if (!best) return;
  const auto alone = [&] {
    out.push_back({{}, 1.0f, best->band, best->column, l.cell_id(best->band, best->column), 1.0f});
  };
  const auto second = l.nearest_rounded_cell(x, y, core::AreaCell{best->band, best->column});
  if (!second) return alone();
  const core::AreaAdjacency adj =
      l.adjacency({best->band, best->column}, {second->band, second->column});
  const core::AreaBoundary* shared = nullptr;
  AreaBlend blend;
  if (const auto* side = std::get_if<core::AreaSide>(&adj)) {
    shared = &l.bands[side->band].cuts[side->lower_column];
    blend = {AreaBlend::Kind::Cut, side->band, side->lower_column};
  } else if (const auto* across = std::get_if<core::AreaAcross>(&adj)) {
    shared = &l.edges[across->lower_band];
    blend = {AreaBlend::Kind::Edge, 0, across->lower_band};
  }
  if (shared == nullptr || !shared->g) return alone();
  const float h = best->norm;
  const float f = second->norm;
  const float g1 = norm_slope(l, *best, x, y);
  const float g2 = norm_slope(l, *second, x, y);
  float dist = std::numeric_limits<float>::infinity();
  if (h <= 1.0f) {
    // Norm 1 is the cell's outline, so the gap to 1 divided by the slope approximates the distance
    // to it. With h 0.9 and slope 2 that is 0.05; a second cell at f 1.3 and slope 2 is 0.15 away,
    // and the smaller value counts.
    dist = (1.0f - h) / g1;
    if (f > 1.0f) {
      dist = std::min(dist, (f - 1.0f) / g2);
    } else {
      // The point lies inside both outlines, so the place where the scaled norms become equal can
      // be nearer than either outline. Pressure 0 leaves a norm as it is and pressure 1 scales it
      // by 0.1.
      const float a1 = 1.0f - 0.9f * l.cell_pressure_of(l.cell_id(best->band, best->column));
      const float a2 = 1.0f - 0.9f * l.cell_pressure_of(l.cell_id(second->band, second->column));
      dist = std::min(dist, (f * a2 - h * a1) / (g1 * a1 + g2 * a2));
    }
  } else if (f > 1.0f) {
    dist = (f - 1.0f) / g2;
  }
  dist = std::max(dist, 0.0f);
  const float w = shared->g->w;
  // With no estimate the distance is still infinite and ends here too, as does a point outside the
  // soft zone.
  if (dist >= w / 2.0f) return alone();
  const bool best_lower =
      best->band != second->band ? best->band < second->band : best->column < second->column;
  // u runs from the lower cell to the higher one, and the nearest cell sits on its own side of
  // 0.5. With the lower cell nearest, dist 0.05 and w 0.2, u is 0.25: without a curve the higher
  // cell gets 0.25 and the lower 0.75.
  const float u = best_lower ? 0.5f - dist / w : 0.5f + dist / w;
  const float s = clamp01(apply_blend_curve(*shared->g, u));
  const core::AreaRoundedPick& lower = best_lower ? *best : *second;
  const core::AreaRoundedPick& higher = best_lower ? *second : *best;
  const std::size_t first = out.size();
  for (const auto& [p, weight] : {std::pair{lower, 1.0f - s}, std::pair{higher, s}}) {
    if (!(weight > 0.0f)) continue;
    out.push_back({blend, weight, p.band, p.column, l.cell_id(p.band, p.column), weight});
  }
  // Orders the new hits by position and not by nearness. evaluate_digital() hands out parts of its
  // phase in hit order, so a swap halfway across a boundary would move the parts.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const AreaHit& a, const AreaHit& b) {
              return std::pair{a.band, a.column} < std::pair{b.band, b.column};
            });
}

// Keeps one entry per cell id; when two hits name the same cell, the later answer replaces the
// earlier one.
void set_pressed(AreaLayerResult& out, std::uint32_t cell, bool pressed) {
  for (auto& [c, p] : out.pressed) {
    if (c == cell) {
      p = pressed;
      return;
    }
  }
  out.pressed.emplace_back(cell, pressed);
}

// Advances a phase by dt, wrapped into one period.
float advance_wrapped(float phase, float dt, float period) {
  phase += dt;
  // Removes whole periods at once, so a long tick is handled too: phase 0.09 plus dt 0.25 with
  // period 0.1 ends at 0.04.
  if (phase >= period) phase -= period * std::floor(phase / period);
  return phase;
}

// The index of the entry whose share of the running sum of weights holds f; none past the end.
template <class Seq, class WeightOf>
std::optional<std::size_t> pick_by_phase(const Seq& seq, float f, WeightOf weight_of) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    const float w = weight_of(seq[i]);
    if (sum <= f && f < sum + w) return i;
    sum += w;
  }
  // Weights that add up to less than 1 leave part of the period empty. With 0.3 and 0.5, f 0.4
  // picks the second entry and f 0.9 picks nothing.
  return std::nullopt;
}

// The ramp modulator of one cell: v = (out, hold timer, integrator, ramp).
bool ramp_step(float w, std::span<float> v, float dt, float ramp_s, float hold_s) {
  const float r = std::max(ramp_s, 0.0001f);
  const bool on = v[0] > 0.5f;
  const float ramp = on ? std::min(v[3] + dt / r, 1.0f) : std::max(v[3] - dt / r, 0.0f);
  v[3] = ramp;
  const float e = w - ramp;
  v[2] = std::clamp(v[2] + dt * e, -ramp_s / 4.0f, ramp_s / 4.0f);
  v[1] -= dt;
  std::optional<bool> next;
  // Weights at or beyond 0 and 1 act at once, even while the hold timer runs. In between, a switch
  // has to wait until the timer set by the last one is over.
  if (w <= 0.0f) {
    if (on) next = false;
  } else if (w >= 1.0f) {
    if (!on) next = true;
  } else if (v[1] <= 0.0f && on != (e + v[2] / r > 0.0f)) {
    next = !on;
  }
  if (next) {
    v[0] = *next ? 1.0f : 0.0f;
    v[1] = hold_s;
  }
  return v[0] > 0.5f;
}

// block[0] is a phase shared by the hits, and block[1 + c] is the pulse timer of cell c. The cells
// that got no decision have their timer cleared at the end, so a later hit starts its pulse
// afresh.
void evaluate_digital(const AreaLayer& layer, float x, float y, bool available, bool touched,
                      std::span<float> block, float dt, AreaLayerResult& out,
                      std::vector<std::uint8_t>& decided) {
  const AreaLayout& l = layer.layout;
  if (available) {
    area_hits(l, x, y, out.hits);
    if (!touched) {
      // Remaining hits keep their weights. If a touch cell of 0.3 drops out, the other cell still
      // has 0.7 and is not raised to 1.
      std::erase_if(out.hits, [&](const AreaHit& h) { return layer.is_touch_cell(h.cell); });
    }
  }
  const auto shared_gradient = [&](const AreaHit& h) -> const AreaGradient* {
    const AreaGradient* g = blend_gradient(l, h.blend);
    return g != nullptr && g->dig == core::AreaDig::None && !g->phase_independent ? g : nullptr;
  };
  // Hits on gradients with different periods still share one phase, and the shortest period sets
  // its speed.
  float smallest = std::numeric_limits<float>::infinity();
  for (const AreaHit& h : out.hits) {
    if (const AreaGradient* g = shared_gradient(h)) smallest = std::min(smallest, g->period_ms);
  }
  std::optional<std::size_t> chosen;
  if (smallest != std::numeric_limits<float>::infinity()) {
    const float period = std::max(smallest / 1000.0f, 0.001f);
    block[0] = advance_wrapped(block[0], dt, period);
    const float f = block[0] / period;
    float sum = 0.0f;
    for (std::size_t i = 0; i < out.hits.size(); ++i) {
      if (shared_gradient(out.hits[i]) == nullptr) continue;
      const float w = out.hits[i].weight;
      // At most one hit owns the current phase, so cells sharing it take turns. Weights 0.25 and
      // 0.75 over 100 ms give 25 ms and 75 ms.
      if (sum <= f && f < sum + w) {
        chosen = i;
        break;
      }
      sum += w;
    }
  } else {
    block[0] = 0.0f;
  }
  decided.assign(static_cast<std::size_t>(layer.max_cell()) + 1, 0);
  for (std::size_t i = 0; i < out.hits.size(); ++i) {
    const AreaHit& h = out.hits[i];
    const AreaGradient* g = blend_gradient(l, h.blend);
    const std::span<float> slot = block.subspan(1 + h.cell, 1);
    bool pressed = false;
    if (g == nullptr) {
      pressed = h.weight >= 0.5f;
    } else if (h.weight >= 0.999999f) {
      // The margin lets a weight that rounding left just under 1 count as full instead of being
      // pulsed.
      pressed = true;
    } else if (g->dig == core::AreaDig::Threshold) {
      pressed = h.weight >= g->thr;
    } else if (g->dig == core::AreaDig::Taps) {
      pressed = analog_pulse_step(h.weight, g->period_ms, false, false, slot, dt);
    } else if (g->phase_independent) {
      pressed = analog_pulse_step(h.weight, g->period_ms, true, false, slot, dt);
    } else {
      // An empty chosen equals no index, so nothing is pressed in the unused part of the phase.
      pressed = chosen == i;
    }
    set_pressed(out, h.cell, pressed);
    decided[h.cell] = 1;
  }
  for (const core::AreaBand& b : l.bands) {
    for (std::uint32_t c : b.cells) {
      if (decided[c] == 0) block[1 + c] = 0.0f;
    }
  }
}

void evaluate_analog(const AreaLayer& layer, float x, float y, bool available, bool touched,
                     std::span<float> block, float dt, AreaLayerScratch& scratch,
                     AreaLayerResult& out) {
  if (!available) {
    std::fill(block.begin(), block.end(), 0.0f);
    return;
  }
  const AreaLayout& l = layer.layout;
  const std::size_t m = layer.max_cell();
  // The block holds a phase, four floats for each cell id from 0 to m, the band marker, and then
  // the credit state of key_space() + 2 floats. With m 3 and five keys the marker is at 17, the
  // credit state fills 18 to 24, and the length is 25.
  const std::size_t marker = 1 + 4 * (m + 1);
  const std::size_t g_count = l.key_space();
  // The ramp works only together with credit pulses; under "pwm" a ramp time has no effect.
  const bool ramp_mode = layer.ramp_ms > 0.0f && layer.credit_pulse;
  const auto keep = [&](std::uint32_t c) { return touched || !layer.is_touch_cell(c); };
  const auto cell_values = [&](std::size_t c) { return block.subspan(1 + 4 * c, 4); };

  std::vector<core::AreaCellSet>& groups = scratch.angular.sets;
  if (layer.grouped) {
    l.blend_angular(x, y, layer.full, layer.mid, scratch.angular);
    for (core::AreaCellSet& g : groups) {
      std::uint8_t n = 0;
      // Filters the cells in place and leaves the group's weight alone. A group that loses all its
      // cells still takes its turn, during which nothing is pressed.
      for (std::uint8_t i = 0; i < g.count; ++i) {
        if (keep(g.cells[i])) g.cells[n++] = g.cells[i];
      }
      g.count = n;
    }
    const std::size_t band = scratch.angular.band;
    const std::vector<std::uint32_t>& band_cells = l.bands[band].cells;
    for (const core::AreaCellSet& g : groups) {
      for (std::uint32_t c : g.ids()) {
        auto it = std::find_if(out.hits.begin(), out.hits.end(),
                               [&](const AreaHit& h) { return h.cell == c; });
        if (it == out.hits.end()) {
          const auto pos = std::find(band_cells.begin(), band_cells.end(), c);
          const std::size_t column =
              pos == band_cells.end() ? 0 : static_cast<std::size_t>(pos - band_cells.begin());
          out.hits.push_back({{}, 1.0f, band, column, c, 0.0f});
          // push_back may have moved the vector, so the iterator is taken anew.
          it = out.hits.end() - 1;
        }
        // A cell that belongs to several groups collects their weights up to 1.
        it->weight = std::min(it->weight + g.weight, 1.0f);
      }
    }
  } else {
    l.blend_projection(x, y, layer.full, layer.mid, scratch.radial, scratch.projection);
    for (const core::AreaCellWeight& w : scratch.projection) {
      if (keep(w.cell)) out.hits.push_back({{}, 1.0f, w.band, w.column, w.cell, w.weight});
    }
  }

  if (layer.grouped && !ramp_mode) {
    std::fill(block.begin() + 1, block.begin() + static_cast<std::ptrdiff_t>(marker), 0.0f);
    // The + 1 makes band 0 differ from a cleared block. When the band changes, the credits go,
    // because they were earned by the groups of the previous band.
    const float band_marker = static_cast<float>(scratch.angular.band + 1);
    if (block[marker] != band_marker) {
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(marker) + 1, block.end(), 0.0f);
      block[marker] = band_marker;
    }
    std::span<const std::uint32_t> selected;
    if (layer.credit_pulse) {
      scratch.weights.assign(g_count, 0.0f);
      // Groups with the same key pool their weights, and keys beyond the credit state are left
      // out.
      for (const core::AreaCellSet& g : groups) {
        if (g.key < g_count) scratch.weights[g.key] += g.weight;
      }
      const std::size_t pick = credit_select(
          scratch.weights, block.subspan(marker + 1, g_count + 2), layer.hold_ms / 1000.0f, dt);
      for (const core::AreaCellSet& g : groups) {
        if (g.key == pick) {
          selected = g.ids();
          break;
        }
      }
    } else {
      const float period = std::max(layer.layer_ms / 1000.0f, 0.001f);
      block[0] = advance_wrapped(block[0], dt, period);
      if (const auto i = pick_by_phase(groups, block[0] / period,
                                       [](const core::AreaCellSet& g) { return g.weight; })) {
        selected = groups[*i].ids();
      }
    }
    // Every hit gets an entry, pressed or not, so the result also lists the cells waiting for
    // their turn.
    for (const AreaHit& h : out.hits) {
      set_pressed(out, h.cell,
                  std::find(selected.begin(), selected.end(), h.cell) != selected.end());
    }
    return;
  }

  // From here cells pulse independently, so several can be on together. This path serves ungrouped
  // layers, and grouped ones in ramp mode.
  const float hold_s = layer.hold_ms / 1000.0f;
  const float ramp_s = layer.ramp_ms / 1000.0f;
  scratch.decided.assign(m + 1, 0);
  for (const AreaHit& h : out.hits) {
    const std::span<float> v = cell_values(h.cell);
    bool pressed = false;
    if (ramp_mode) {
      pressed = ramp_step(h.weight, v, dt, ramp_s, hold_s);
    } else if (h.weight >= 0.999999f) {
      pressed = true;
    } else if (layer.credit_pulse) {
      // A contest between off at index 0 and on at index 1. Two options need four floats of state,
      // exactly what a cell owns.
      const float w[2] = {1.0f - h.weight, h.weight};
      pressed = credit_select(w, v, hold_s, dt) == 1;
    } else {
      pressed = analog_pulse_step(h.weight, layer.layer_ms, true, false, v, dt);
    }
    set_pressed(out, h.cell, pressed);
    scratch.decided[h.cell] = 1;
  }
  for (std::size_t c = 0; c <= m; ++c) {
    if (scratch.decided[c] != 0) continue;
    const std::span<float> v = cell_values(c);
    // A cell the point has left keeps ramping down towards weight 0, so coming back soon resumes
    // from the remaining ramp. Outside ramp mode its values are dropped at once.
    if (ramp_mode && v[3] > 0.0f) {
      ramp_step(0.0f, v, dt, ramp_s, hold_s);
    } else {
      std::fill(v.begin(), v.end(), 0.0f);
    }
  }
  block[0] = 0.0f;
  // Clearing the marker makes a later grouped pass see a new band and start without old credits.
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(marker), block.end(), 0.0f);
}

}  // namespace

AreaLayer AreaLayer::from_object(const Json& value) {
  if (!value.is_object()) return AreaLayer{};
  return read_layer(value);
}

AreaLayer AreaLayer::from_node(const core::NodeParams& params) {
  return read_layer(params);
}

bool AreaLayer::is_touch_cell(std::uint32_t cell) const {
  return std::binary_search(touch_cells.begin(), touch_cells.end(), std::uint64_t{cell});
}

// Must agree with the block divisions in the two evaluate functions: m + 2 is the phase plus one
// timer for each id from 0 to m.
std::size_t AreaLayer::block_len() const {
  const std::size_t m = max_cell();
  return analog ? 4 * m + 8 + layout.key_space() : m + 2;
}

std::vector<AreaLayer> load_area_layers(const core::NodeParams& params) {
  std::vector<AreaLayer> layers;
  const auto list = core::param_array(params, "area_layers");
  if (!list || list->empty()) {
    layers.push_back(AreaLayer::from_node(params));
    return layers;
  }
  // The list entry at this index is replaced by the node's own parameters. A missing value means
  // the first entry, and an index past the end means that all layers come from the list.
  const std::uint64_t loaded = core::param_u64(params, "_area_layer_loaded", 0);
  for (std::size_t i = 0; i < list->size(); ++i) {
    layers.push_back(i == loaded ? AreaLayer::from_node(params)
                                 : AreaLayer::from_object((*list)[i]));
  }
  return layers;
}

// Gives null for no blend, an index outside the layout and a hard boundary alike. The pointer
// leads into the layout and is valid as long as that boundary is.
const AreaGradient* blend_gradient(const AreaLayout& l, const AreaBlend& b) {
  const core::AreaBoundary* boundary = nullptr;
  if (b.kind == AreaBlend::Kind::Edge && b.index < l.edges.size()) {
    boundary = &l.edges[b.index];
  } else if (b.kind == AreaBlend::Kind::Cut && b.band < l.bands.size() &&
             b.index < l.bands[b.band].cuts.size()) {
    boundary = &l.bands[b.band].cuts[b.index];
  }
  return boundary != nullptr && boundary->g ? &*boundary->g : nullptr;
}

float apply_blend_curve(const AreaGradient& g, float t) {
  // Without a usable curve t passes through unlimited; blend_t() and rounded_hits() clamp it
  // themselves.
  if (g.curve.size() < 2) return t;
  // The layout keeps its own point type (core cannot see the curve code); the copy reuses the
  // thread's buffer.
  thread_local std::vector<curves::CurvePoint> points;
  points.clear();
  for (const core::AreaCurvePoint& p : g.curve) points.push_back({p.x, p.y});
  return clamp01(curves::eval_piecewise_curve(points, {}, clamp01(t)));
}

void area_hits(const AreaLayout& layout, float x, float y, std::vector<AreaHit>& out) {
  out.clear();
  if (layout.uses_rounded_cells()) {
    rounded_hits(layout, x, y, out);
  } else {
    general_hits(layout, x, y, out);
  }
  keep_positive_weight(out, [](const AreaHit& h) { return h.weight; });
}

std::vector<AreaHit> area_hits(const AreaLayout& layout, float x, float y) {
  std::vector<AreaHit> out;
  area_hits(layout, x, y, out);
  return out;
}

std::size_t credit_select(std::span<const float> w, std::span<float> s, float hold, float dt) {
  const std::size_t n = w.size();
  if (s.size() < n + 2 || n == 0) return 0;
  std::size_t cur = 0;
  if (s[0] > 0.0f) {
    // Saturating: NaN and negatives are 0, anything past the options wraps to 0 below.
    cur = s[0] >= static_cast<float>(n) ? n : static_cast<std::size_t>(s[0]);
  }
  if (cur >= n) cur = 0;
  for (std::size_t i = 0; i < n; ++i) {
    s[2 + i] += dt * w[i];
    // An option without weight may keep a debt but no credit, so it cannot return later with time
    // saved up.
    if (w[i] <= 0.0f) s[2 + i] = std::min(s[2 + i], 0.0f);
  }
  s[2 + cur] -= dt;
  // Bounds how much time an option can save or owe: hold 0.034 and dt 0.01 give 0.068. A NaN hold
  // is tested first because std::max(hold, dt) would pass it on.
  const float limit = 2.0f * (std::isnan(hold) ? dt : std::max(hold, dt));
  for (std::size_t i = 0; i < n; ++i) s[2 + i] = std::clamp(s[2 + i], -limit, limit);
  s[1] -= dt;
  // A current option that lost its weight is left before the hold time is over.
  if (s[1] <= 0.0f || w[cur] <= 0.0f) {
    std::size_t best = cur;
    for (std::size_t i = 0; i < n; ++i) {
      // The strict comparison keeps the current option on a tie, unless its weight is gone; then
      // the first option with weight replaces it.
      if (w[i] > 0.0f && (w[best] <= 0.0f || s[2 + i] > s[2 + best])) best = i;
    }
    if (best != cur) {
      // The timer restarts on a switch alone. If the option stays, the choice is open again on the
      // next tick.
      s[1] = hold;
      cur = best;
    }
  }
  s[0] = static_cast<float>(cur);
  return cur;
}

// A cell without an entry counts as not pressed.
bool AreaLayerResult::pressed_of(std::uint32_t cell) const {
  for (const auto& [c, p] : pressed) {
    if (c == cell) return p;
  }
  return false;
}

// Clears the result, fills in the cell under the point and hands over to the evaluator for the
// layer's mode. The evaluator also runs without an available point, because it then has to reset
// its timers. The same block must come back for the same layer on the next tick.
void evaluate_area_layer(const AreaLayer& layer, float x, float y, bool available, bool touched,
                         std::span<float> block, float dt, AreaLayerScratch& scratch,
                         AreaLayerResult& out) {
  out.hits.clear();
  out.pressed.clear();
  out.cell = 0;
  out.touch_ok = false;
  if (available) {
    out.cell = layer.layout.cell_at(x, y);
    // touch_ok depends on touching only for a touch cell; other cells need nothing but an
    // available point.
    out.touch_ok = layer.is_touch_cell(out.cell) ? touched : true;
  }
  if (layer.analog) {
    evaluate_analog(layer, x, y, available, touched, block, dt, scratch, out);
  } else {
    evaluate_digital(layer, x, y, available, touched, block, dt, out, scratch.decided);
  }
}

}  // namespace tavix::graph
