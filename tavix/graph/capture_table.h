// The tables a tick fills for display (captured outputs, display values, port values, scope
// traces). They are emptied at the start of every tick and refilled by the nodes, usually with
// the same keys and the same sizes as the tick before, so they keep their entries and the
// storage of the values: clearing only marks the entries stale, and refilling a stale entry
// reuses it. A tick with capture on therefore allocates nothing once every key has been seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavix::graph {

// A map whose clear() keeps the entries for reuse. Reads see only the entries written since the
// last clear().
template <class K, class V, class Hash = std::hash<K>>
class CaptureTable {
 public:
  // Empties the table. Entries not refilled for a while are freed, so keys of nodes that are
  // gone do not pile up.
  void clear() {
    if (slots_.size() > 2 * live_ + 64) {
      std::erase_if(slots_, [&](const auto& e) { return e.second.stamp != stamp_; });
    }
    ++stamp_;
    live_ = 0;
  }

  // The entry of key, written in this tick: a stale entry comes back empty (a value that has a
  // clear() keeps its storage), a new one default-constructed.
  V& operator[](const K& key) {
    Slot& s = slots_[key];
    if (s.stamp != stamp_) {
      s.stamp = stamp_;
      ++live_;
      if constexpr (requires { s.value.clear(); }) {
        s.value.clear();
      } else {
        s.value = V();
      }
    }
    return s.value;
  }

  void insert_or_assign(const K& key, const V& value) { (*this)[key] = value; }

  // The entry of key when written since the last clear(), else nullptr.
  const V* find(const K& key) const {
    const auto it = slots_.find(key);
    return it != slots_.end() && it->second.stamp == stamp_ ? &it->second.value : nullptr;
  }
  bool contains(const K& key) const { return find(key) != nullptr; }
  const V& at(const K& key) const {
    const V* v = find(key);
    if (v == nullptr) throw std::out_of_range("no captured entry for this key");
    return *v;
  }

  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // Calls f(key, value) for every entry written since the last clear(), in no given order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [key, slot] : slots_) {
      if (slot.stamp == stamp_) f(key, slot.value);
    }
  }

 private:
  struct Slot {
    V value{};
    std::uint64_t stamp = 0;
  };
  std::unordered_map<K, Slot, Hash> slots_;
  std::uint64_t stamp_ = 1;
  std::size_t live_ = 0;
};

// A list whose clear() keeps its elements for reuse: next() hands out the next element, emptied
// by the caller's reset.
template <class T>
class CaptureList {
 public:
  void clear() { size_ = 0; }

  // The next element, reset with reset(T&) when it is reused.
  template <class Reset>
  T& next(Reset&& reset) {
    if (size_ < items_.size()) {
      T& t = items_[size_++];
      reset(t);
      return t;
    }
    ++size_;
    return items_.emplace_back();
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }

 private:
  std::vector<T> items_;
  std::size_t size_ = 0;
};

}  // namespace tavix::graph
