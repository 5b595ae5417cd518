// Area layouts come from shared profiles: any JSON text given as a layer's parameters parses into
// a valid layout or none, every query and hit test answers at points inside and outside the pad
// (NaN included), and a few ticks of the layer stay inside its state block. Cell ids stay below
// the cap, so the block a layout asks for stays bounded by the size of the text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavix/core/area.h"
#include "tavix/graph/modules/area_mapper/area_layers.h"

namespace {

using tavix::core::AreaLayout;
using tavix::core::Json;
namespace graph = tavix::graph;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kPoints[][2] = {{0, 0},     {0.3f, 0.4f}, {-1, 1},   {1, -1},  {0.05f, -0.9f},
                                {-0.7f, 0}, {5, -5},      {kNan, 0}, {0, kNan}};

void check_layout(const AreaLayout& l) {
  if (l.bands.size() != l.edges.size() + 1) std::abort();
  if (l.max_cell_id() > tavix::core::kMaxAreaCellId) std::abort();
  for (const auto& p : kPoints) {
    const tavix::core::AreaCell c = l.locate(p[0], p[1]);
    if (c.band >= l.bands.size() || c.column >= l.bands[c.band].cells.size()) std::abort();
    (void)l.cell_at(p[0], p[1]);
    for (std::size_t e = 0; e < l.edges.size(); ++e) (void)l.edge_metric(e, p[0], p[1]);
    for (const graph::AreaHit& h : graph::area_hits(l, p[0], p[1])) {
      if (h.band >= l.bands.size() || h.column >= l.bands[h.band].cells.size()) std::abort();
      if (!(h.weight > 0.0f)) std::abort();
    }
    tavix::core::AreaAngularBlend blend;
    l.blend_angular(p[0], p[1], 0.95f, 0.5f, blend);
    for (const auto& s : blend.sets) {
      if (s.key >= l.key_space()) std::abort();
    }
    (void)l.blend_projection(p[0], p[1], 0.95f, 0.5f);
  }
  for (std::size_t b = 0; b < l.bands.size(); ++b) {
    for (std::size_t c = 0; c < l.bands[b].cells.size(); ++c) {
      (void)l.cell_direction(b, c);
      (void)l.adjacency({b, c}, {b, c + 1});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const Json value = Json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  if (const auto layout = AreaLayout::from_params(value)) check_layout(*layout);

  // The same text as a layer's parameters, ticked at a few points with its block.
  const graph::AreaLayer layer = graph::AreaLayer::from_object(value);
  if (layer.max_cell() > tavix::core::kMaxAreaCellId) std::abort();
  std::vector<float> block(layer.block_len(), 0.0f);
  graph::AreaLayerScratch scratch;
  graph::AreaLayerResult result;
  for (const auto& p : kPoints) {
    graph::evaluate_area_layer(layer, p[0], p[1], true, p[0] > 0.0f, block, 1.0f / 128.0f, scratch,
                               result);
    if (block.size() != layer.block_len()) std::abort();
  }
  graph::evaluate_area_layer(layer, 0, 0, false, false, block, 1.0f / 128.0f, scratch, result);
  return 0;
}
