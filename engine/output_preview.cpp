/*
 * Keeps mouse motion, pad samples and key changes as timestamped ring entries and copies them out
 * on request. The two trails measure time from a start instant taken at construction and renewed
 * when they are emptied; output landing in the newest point's bucket overwrites that point. The
 * key history stores absolute instants instead and works out ages when a snapshot is taken.
 * Nothing here locks, so recording and reading from different threads must be serialized by the
 * caller.
 */
#include "engine/output_preview.h"

#include <algorithm>
#include <limits>

namespace pivora::engine {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Calling an empty std::function throws, and the trace constructors call the clock at once to set
// `start_`.
PreviewClock or_steady(PreviewClock clock) {
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

// Whole milliseconds from `from` to `to`; a clock earlier than `from` counts as zero.
std::uint64_t elapsed_ms(PreviewInstant from, PreviewInstant to) {
  // A negative difference cast to unsigned would become a huge count.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(to - from).count());
}

// Rounds down to the bucket's start: 13 ms gives 13 - 5 = 8, and 7 ms gives 0.
std::uint64_t bucketed(PreviewInstant start, PreviewInstant at) {
  const std::uint64_t ms = elapsed_ms(start, at);
  return ms - ms % kPreviewBucketMs;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    // A sum overflows only when both operands have the same sign, so the sign of `b` alone tells
    // which limit was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

// --- mouse trace ---------------------------------------------------------------------------------

MouseTrace::MouseTrace(PreviewClock clock)
    : clock_(or_steady(std::move(clock))), start_(clock_()) {}

// Emptying the ring also restarts the numbering, because the next motion writes a new origin with
// sequence 0.
void MouseTrace::reset() {
  start_ = clock_();
  position_ = {};
  points_.clear();
}

void MouseTrace::add_mouse_motion(std::int32_t dx, std::int32_t dy, PreviewInstant at) {
  if (dx == 0 && dy == 0) return;
  const std::uint64_t t = bucketed(start_, at);
  if (points_.empty()) {
    // The origin: where the trail starts, never moved afterwards.
    points_.push_slot() = MouseTracePoint{0, t, position_, 0};
  }
  position_ = {saturating_add(position_[0], dx), saturating_add(position_[1], dy)};
  MouseTracePoint& newest = points_.back();
  // The sequence test protects the origin: a first motion in the origin's own bucket must still
  // add point 1.
  if (newest.sequence != 0 && newest.time_ms == t) {
    newest.position = position_;
    return;
  }
  // Counts on from the newest point, not from the ring's size, so numbers keep rising after old
  // points drop out.
  const std::uint64_t sequence = newest.sequence + 1;
  points_.push_slot() = MouseTracePoint{sequence, t, position_, 0};
}

std::vector<MouseTracePoint> MouseTrace::snapshot() const {
  const std::uint64_t now_ms = elapsed_ms(start_, clock_());
  std::vector<MouseTracePoint> out;
  out.reserve(points_.size());
  for (std::size_t i = 0; i < points_.size(); ++i) {
    MouseTracePoint p = points_[i];
    // Measured from the bucket's start, so an age can exceed the motion's real age by up to 7 ms.
    p.age_ms = now_ms > p.time_ms ? now_ms - p.time_ms : 0;
    out.push_back(p);
  }
  return out;
}

// --- pad trace -----------------------------------------------------------------------------------

PadTrace::PadTrace(PreviewClock clock) : clock_(or_steady(std::move(clock))), start_(clock_()) {}

void PadTrace::clear() {
  start_ = clock_();
  points_.clear();
}

void PadTrace::push_sample(const PadState& state) {
  const std::uint64_t t = bucketed(start_, clock_());
  const std::array<std::int16_t, 4> axes = {state.left_x, state.left_y, state.right_x,
                                            state.right_y};
  // There is no fixed origin here, so even the first point, sequence 0, is overwritten by a later
  // sample in its bucket.
  if (!points_.empty() && points_.back().time_ms == t) {
    points_.back().axes = axes;
    return;
  }
  const std::uint64_t sequence = points_.empty() ? 0 : points_.back().sequence + 1;
  points_.push_slot() = PadTracePoint{sequence, t, axes};
}

std::vector<PadTracePoint> PadTrace::snapshot() const {
  std::vector<PadTracePoint> out;
  out.reserve(points_.size());
  for (std::size_t i = 0; i < points_.size(); ++i) out.push_back(points_[i]);
  return out;
}

std::uint64_t PadTrace::elapsed_ms() const {
  // Unqualified, the name would find this member, which takes no arguments.
  return engine::elapsed_ms(start_, clock_());
}

// --- key and mouse history -----------------------------------------------------------------------

KeyMouseHistory::KeyMouseHistory(PreviewClock clock) : clock_(or_steady(std::move(clock))) {
  held_.reserve(kMaxEvents);
}

void KeyMouseHistory::record_key(std::string_view name, bool down, PreviewInstant at) {
  // One search answers whether the name is held and where to insert it so that `held_` stays
  // sorted.
  const auto it = std::lower_bound(held_.begin(), held_.end(), name);
  const bool held = it != held_.end() && *it == name;
  if (held == down) return;
  if (down) {
    held_.insert(it, std::string(name));
  } else {
    held_.erase(it);
  }
  Entry& e = events_.push_slot();
  e.at = at;
  // The slot's name keeps its storage from the entry it replaces.
  if (auto* button = std::get_if<ButtonChange>(&e.change)) {
    button->name.assign(name);
    button->down = down;
  } else {
    e.change = ButtonChange{std::string(name), down};
  }
}

// Leaves `held_` alone, so a button change passed here would not alter the held names.
void KeyMouseHistory::push_event(PreviewInstant at, const KeyMouseChange& change) {
  Entry& e = events_.push_slot();
  e.at = at;
  e.change = change;
}

KeyMousePreview KeyMouseHistory::snapshot() const {
  const PreviewInstant now = clock_();
  KeyMousePreview out;
  out.held = held_;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const Entry& e = events_[i];
    const auto age = e.at >= now ? PreviewInstant::duration::zero() : now - e.at;
    // Skips instead of stopping, because callers supply the instants and the entries need not be
    // in time order. An age of exactly 1000 ms is already out.
    if (age >= std::chrono::seconds(1)) continue;
    out.recent.push_back(KeyMouseEvent{
        static_cast<std::uint64_t>(duration_cast<milliseconds>(age).count()), e.change});
  }
  return out;
}

void KeyMouseHistory::clear() {
  // With the held names forgotten, a later release of a key that is still down records nothing.
  held_.clear();
  events_.clear();
}

}  // namespace pivora::engine
