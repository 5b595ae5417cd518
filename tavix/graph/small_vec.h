// A list that keeps up to N elements inline and moves to the heap only beyond that, so that
// short lists read from parameters on every tick cost no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tavix::graph {

template <class T, std::size_t N>
class SmallVec {
 public:
  SmallVec() = default;
  SmallVec(std::initializer_list<T> init) {
    for (const T& v : init) push_back(v);
  }

  void push_back(const T& v) {
    if (!heap_.empty()) {
      heap_.push_back(v);
    } else if (size_ < N) {
      inline_[size_] = v;
    } else {
      heap_.reserve(N * 2);
      heap_.assign(inline_.begin(), inline_.end());
      heap_.push_back(v);
    }
    ++size_;
  }
  void clear() {
    heap_.clear();
    size_ = 0;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  T* data() { return heap_.empty() ? inline_.data() : heap_.data(); }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  std::span<const T> view() const { return {data(), size_}; }
  operator std::span<const T>() const { return view(); }

 private:
  std::array<T, N> inline_{};
  std::vector<T> heap_;
  std::size_t size_ = 0;
};

}  // namespace tavix::graph
