#pragma once

// Which kept input the driver mutates next. Picking every kept input as often as any other spends
// most of a run on the longest ones: a fuzzing run keeps an input for one new edge, and the
// inputs it keeps grow longer as it goes, while the cost of a run grows with its input. So the
// schedule keeps, for every edge the kept inputs reach, the shortest input that reaches it, and
// a small set of such inputs that together reach every edge any kept input reaches (each picked
// for an edge no input picked before it reaches). Most mutations start from that set; the rest
// start from any kept input, so that every input is still mutated now and then (a long input may
// hold a state a short one does not, and its hit counts are not in the set's reckoning).
//
// The cost of an input is its length, not its measured time: a run with the same seed then picks
// the same inputs, on a loaded machine as on an idle one.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "edge_map.h"

namespace pivora::fuzz {

class Schedule {
 public:
  // One count an edge, `map_size` of them (at most 65,536: an edge is kept as 16 bits).
  explicit Schedule(std::size_t map_size) : shortest_(map_size, kNone) {}

  // The next kept input (its index is the number added before it): `size` bytes long, it reached
  // the edges whose counts are not zero.
  PIVORA_MAP_CODE void add(std::size_t size, const std::uint8_t* counts) {
    const auto input = static_cast<std::uint32_t>(inputs_.size());
    Input& in = inputs_.emplace_back();
    in.size = size;
    for (std::size_t edge = 0; edge < shortest_.size(); ++edge) {
      if (counts[edge] == 0) continue;
      in.edges.push_back(static_cast<std::uint16_t>(edge));
      std::uint32_t& best = shortest_[edge];
      // An earlier input of the same length keeps the edge.
      if (best == kNone || inputs_[best].size > size) {
        best = input;
        changed_ = true;
      }
    }
  }

  std::size_t size() const { return inputs_.size(); }

  // The index of the input to mutate next; there must be one. After an add the set is worked
  // out again at the latest kStalePicks picks later, not at once: a run keeps inputs in bursts,
  // and working the set out walks every edge of its members, as long as a short run takes.
  std::size_t pick(std::mt19937_64& rng) {
    if (changed_ && (favoured_.empty() || ++stale_picks_ >= kStalePicks)) favoured();
    const std::vector<std::uint32_t>& set = favoured_;
    const bool from_set = !set.empty() && std::uniform_int_distribution<int>(0, 7)(rng) != 0;
    const std::size_t n = from_set ? set.size() : inputs_.size();
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    return from_set ? set[at] : at;
  }

  // The set, in the order of the edges that picked them: for each edge not yet reached by an
  // input of the set, its shortest input joins, with every edge that input reaches. Worked out
  // again only after an add changed some edge's shortest input.
  PIVORA_MAP_CODE const std::vector<std::uint32_t>& favoured() {
    if (!changed_) return favoured_;
    changed_ = false;
    stale_picks_ = 0;
    favoured_.clear();
    reached_.assign(shortest_.size(), 0);
    std::uint8_t* reached = reached_.data();
    for (std::size_t edge = 0; edge < shortest_.size(); ++edge) {
      const std::uint32_t best = shortest_[edge];
      if (best == kNone || reached[edge]) continue;
      favoured_.push_back(best);
      for (const std::uint16_t e : inputs_[best].edges) reached[e] = 1;
    }
    return favoured_;
  }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  static constexpr std::size_t kStalePicks = 64;
  struct Input {
    std::size_t size = 0;
    std::vector<std::uint16_t> edges;
  };
  std::vector<Input> inputs_;
  std::vector<std::uint32_t> shortest_;  // by edge: the shortest input that reaches it
  std::vector<std::uint32_t> favoured_;
  std::vector<std::uint8_t> reached_;  // by edge, while the set is worked out
  bool changed_ = false;
  std::size_t stale_picks_ = 0;  // picks since an add changed the set's reckoning
};

}  // namespace pivora::fuzz
