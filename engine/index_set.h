// A set of small indexes (held-output ids, actions, chord groups), one bit each, as the action
// pass keeps what is due, held, waiting or fired.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pivora::engine {

// The first 64 indexes inline, as nearly every profile has fewer.
struct IndexSet {
  std::uint64_t low = 0;            // indexes 0 to 63
  std::vector<std::uint64_t> high;  // from 64 on, 64 to a word; sized by reset

  // Empty, for indexes below `size`, keeping the storage.
  void reset(std::size_t size) {
    low = 0;
    if (size > 64 || !high.empty()) reset_high(size);
  }
  void reset_high(std::size_t size);
  // Every index below `size`, for a set reset to at least that size.
  void fill(std::size_t size);
  std::size_t words() const { return high.size() + 1; }
  std::uint64_t& word_at(std::size_t w) { return w == 0 ? low : high[w - 1]; }
  std::uint64_t word_at(std::size_t w) const { return w == 0 ? low : high[w - 1]; }
  void add(std::size_t i) { word_at(i >> 6) |= std::uint64_t{1} << (i & 63); }
  void remove(std::size_t i) { word_at(i >> 6) &= ~(std::uint64_t{1} << (i & 63)); }
  void set(std::size_t i, bool on) { on ? add(i) : remove(i); }
  bool has(std::size_t i) const { return (word_at(i >> 6) >> (i & 63) & 1) != 0; }
  bool empty() const;
  // Whether an index is in both, and `other`'s indexes added to these (sets of the same size).
  bool meets(const IndexSet& other) const {
    if ((low & other.low) != 0) return true;
    for (std::size_t w = 0; w < high.size() && w < other.high.size(); ++w) {
      if ((high[w] & other.high[w]) != 0) return true;
    }
    return false;
  }
  void unite(const IndexSet& other) {
    low |= other.low;
    for (std::size_t w = 0; w < high.size() && w < other.high.size(); ++w) high[w] |= other.high[w];
  }
  // Every index in the set, in increasing order.
  template <typename Fn>
  void for_each(Fn fn) const {
    for (std::size_t w = 0; w <= high.size(); ++w) {
      for (std::uint64_t bits = word_at(w); bits != 0; bits &= bits - 1) {
        fn(static_cast<std::uint16_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits))));
      }
    }
  }
  bool operator==(const IndexSet&) const = default;
};

}  // namespace pivora::engine
