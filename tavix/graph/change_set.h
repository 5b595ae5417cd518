// What changed since a reader last looked, as every stage from the engine's raw pins through its
// conditioning, its graph ticks and its chord groups hands it on: the items its writers named,
// while they fit the set's room, or everything. One rule for all of them: a writer that cannot
// name what it changed, or a set that would outgrow its room, says everything changed, and the
// reader then does its full work, which is always right.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavix/core/signal.h"

namespace tavix::graph {

template <class T>
class ChangeSet {
 public:
  // Nearly every event changes a few pins, and each stage a few entries of them.
  static constexpr std::size_t kRoom = 16;

  // New, and as a copy (whose items may stand for another owner's entries), everything.
  ChangeSet() = default;
  ChangeSet(const ChangeSet&) noexcept {}
  ChangeSet& operator=(const ChangeSet&) noexcept {
    all_ = true;
    return *this;
  }

  // An item may be named more than once; a reader takes it once or more.
  void add(T item) {
    if (count_ < kRoom) [[likely]] {
      items_[count_++] = item;
    } else {
      all_ = true;
    }
  }
  void add_all() { all_ = true; }
  bool all() const { return all_; }
  bool none() const { return !all_ && count_ == 0; }
  // When not all(): the items named, in the order they were.
  std::span<const T> items() const { return {items_.data(), count_}; }
  // The reader looked: nothing changed since.
  void clear() {
    all_ = false;
    count_ = 0;
  }

 private:
  std::array<T, kRoom> items_{};
  std::uint8_t count_ = 0;
  bool all_ = true;
};

// The samples whose values changed since the last tick of an evaluation state, by their places
// in the samples map (every sample not named holds the value it held then), or everything. A
// list longer than a change set's room is everything, as it would be in the set.
struct ChangedSamples {
  std::span<const core::Signal* const> items;
  bool all = false;

  ChangedSamples(const ChangeSet<const core::Signal*>& set)  // NOLINT: taken as it is
      : items(set.items()), all(set.all()) {}
  template <class R>
    requires std::convertible_to<const R&, std::span<const core::Signal* const>>
  ChangedSamples(const R& list)  // NOLINT: a plain list of samples
      : items(list), all(items.size() > ChangeSet<const core::Signal*>::kRoom) {}
};

}  // namespace tavix::graph
