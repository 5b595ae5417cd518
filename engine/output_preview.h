// The output preview: what the engine actually sends, kept as three small bounded histories for
// the front-end to draw: a trail of mouse motion, the keys and buttons held with their recent
// changes, and a trail of the virtual pad's stick positions. Time in the trails counts in 8 ms
// buckets, so a burst of output within one bucket becomes one point however high the rate.
//
// Each history reads an injected monotonic clock (the steady clock by default), so that tests
// step time exactly. Recording allocates nothing once a history's storage is reserved, except
// for key names too long to be held inline.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/record_names.h"
#include "records/pad_state.h"
#include "records/status_records.h"

namespace pivora::engine {

using PreviewInstant = std::chrono::steady_clock::time_point;
using PreviewClock = std::function<PreviewInstant()>;

// The width of a time bucket, also the preview's "sample_ms".
inline constexpr std::uint64_t kPreviewBucketMs = 8;

// A fixed-capacity ring: appending to a full ring drops the oldest entry.
template <class T, std::size_t N>
class PreviewRing {
 public:
  static constexpr std::size_t capacity = N;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // i = 0 is the oldest.
  T& operator[](std::size_t i) { return items_[(head_ + i) % N]; }
  const T& operator[](std::size_t i) const { return items_[(head_ + i) % N]; }
  T& back() { return (*this)[count_ - 1]; }
  const T& back() const { return (*this)[count_ - 1]; }
  // The slot of a new newest entry, reused in place (its old content is still there).
  T& push_slot() {
    if (count_ == N) {
      head_ = (head_ + 1) % N;
      --count_;
    }
    ++count_;
    return back();
  }
  void clear() { head_ = count_ = 0; }

 private:
  std::array<T, N> items_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

class MouseTrace {
 public:
  static constexpr std::size_t kMaxPoints = 40;

  explicit MouseTrace(PreviewClock clock = {});

  void add_mouse_motion(std::int32_t dx, std::int32_t dy, PreviewInstant at);
  // Starts over at the clock's now, at position 0.
  void reset();
  std::vector<MouseTracePoint> snapshot() const;

 private:
  PreviewClock clock_;
  PreviewInstant start_;
  std::array<std::int64_t, 2> position_{};
  PreviewRing<MouseTracePoint, kMaxPoints> points_;
};

class PadTrace {
 public:
  static constexpr std::size_t kMaxPoints = 40;

  explicit PadTrace(PreviewClock clock = {});

  void push_sample(const PadState& state);
  void clear();
  std::vector<PadTracePoint> snapshot() const;
  // Milliseconds since the start, not bucketed.
  std::uint64_t elapsed_ms() const;

 private:
  PreviewClock clock_;
  PreviewInstant start_;
  PreviewRing<PadTracePoint, kMaxPoints> points_;
};

class KeyMouseHistory {
 public:
  static constexpr std::size_t kMaxEvents = 48;

  explicit KeyMouseHistory(PreviewClock clock = {});

  // A key or button going down or up; a repeat of the current state records nothing.
  void record_key(std::string_view name, bool down, PreviewInstant at);
  void push_event(PreviewInstant at, const KeyMouseChange& change);
  // The held names and the changes less than one second old, with their ages.
  KeyMousePreview snapshot() const;
  void clear();

  const std::vector<std::string>& held() const { return held_; }

 private:
  struct Entry {
    PreviewInstant at;
    KeyMouseChange change;
  };

  PreviewClock clock_;
  std::vector<std::string> held_;  // sorted by bytes
  PreviewRing<Entry, kMaxEvents> events_;
};

}  // namespace pivora::engine
