#include "host/output_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/keyboard_keys.h"

namespace pivora::host {

namespace {

constexpr std::int32_t kMaxWheel = 1024;
constexpr double kMaxRemainder = 1'000'000.0;

// The whole counts of a remainder: truncated toward zero, clamped to 32 bits, NaN as 0.
std::int32_t whole_counts(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(t);
}

bool valid_remainder(double v) {
  return std::isfinite(v) && std::abs(v) <= kMaxRemainder;
}

bool has_digital_input(const records::PadState& p) {
  return p.buttons != 0 || p.touchpad_click || p.mic_mute || p.touches[0] || p.touches[1] ||
         p.left_trigger_pressed || p.right_trigger_pressed || p.left_trigger != 0 ||
         p.right_trigger != 0;
}

}  // namespace

// --- NameSet --------------------------------------------------------------------------------

std::size_t OutputStage::NameSet::lower_bound(std::string_view name) const {
  const auto end = slots_.begin() + static_cast<std::ptrdiff_t>(count_);
  return static_cast<std::size_t>(
      std::lower_bound(slots_.begin(), end, name,
                       [](const std::string& a, std::string_view b) { return a < b; }) -
      slots_.begin());
}

bool OutputStage::NameSet::contains(std::string_view name) const {
  const std::size_t i = lower_bound(name);
  return i < count_ && slots_[i] == name;
}

void OutputStage::NameSet::insert(std::string_view name) {
  const std::size_t i = lower_bound(name);
  if (i < count_ && slots_[i] == name) return;
  if (count_ == slots_.size()) slots_.emplace_back();
  slots_[count_].assign(name);
  const auto base = slots_.begin();
  std::rotate(base + static_cast<std::ptrdiff_t>(i), base + static_cast<std::ptrdiff_t>(count_),
              base + static_cast<std::ptrdiff_t>(count_ + 1));
  ++count_;
}

void OutputStage::NameSet::erase(std::string_view name) {
  const std::size_t i = lower_bound(name);
  if (i >= count_ || slots_[i] != name) return;
  const auto base = slots_.begin();
  std::rotate(base + static_cast<std::ptrdiff_t>(i), base + static_cast<std::ptrdiff_t>(i + 1),
              base + static_cast<std::ptrdiff_t>(count_));
  --count_;
}

// --- OutputStage ----------------------------------------------------------------------------

OutputStage::OutputStage(std::unique_ptr<OutputSink> sink, engine::PreviewClock clock)
    : sink_(std::move(sink)), clock_(clock), pad_trace_(clock) {
  if (!sink_->mouse_trace()) mouse_trace_.emplace(std::move(clock));
}

OutputStage::~OutputStage() {
  (void)release_all();
}

engine::PreviewInstant OutputStage::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::vector<std::string_view> OutputStage::held() const {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < held_.size(); ++i) names.push_back(held_[i]);
  return names;
}

bool OutputStage::holds(std::string_view name) const {
  return held_.contains(name);
}

SinkResult OutputStage::send_whole_counts() {
  const std::int32_t x = whole_counts(remainder_[0]);
  const std::int32_t y = whole_counts(remainder_[1]);
  if (x == 0 && y == 0) return {};
  if (auto moved = sink_->move_mouse(x, y); !moved) return moved;
  if (mouse_trace_) mouse_trace_->add_mouse_motion(x, y, now());
  mouse_counts_[0] += x;
  mouse_counts_[1] += y;
  remainder_[0] -= x;
  remainder_[1] -= y;
  return {};
}

void OutputStage::collect_releases(std::span<const std::string> keep) {
  release_count_ = 0;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (std::binary_search(keep.begin(), keep.end(), held_[i])) continue;
    if (release_count_ == release_names_.size()) release_names_.emplace_back();
    release_names_[release_count_++].assign(held_[i]);
  }
  changes_.clear();
  for (std::size_t i = 0; i < release_count_; ++i) changes_.push_back(release_names_[i]);
  engine::sort_key_changes(changes_, engine::KeyOrder::release, ordered_);
}

// Inline, ahead of its callers: a paced stage asks it of every frame.
[[gnu::always_inline]] inline bool OutputStage::digital_change(
    const std::optional<records::PadState>& frame_pad) const {
  if (!frame_pad) return last_pad_.has_value();
  if (!last_pad_) return has_digital_input(*frame_pad);
  const records::PadState& l = *last_pad_;
  const records::PadState& f = *frame_pad;
  return l.buttons != f.buttons || l.touchpad_click != f.touchpad_click ||
         l.mic_mute != f.mic_mute || l.touches != f.touches ||
         l.left_trigger_pressed != f.left_trigger_pressed ||
         l.right_trigger_pressed != f.right_trigger_pressed ||
         (l.left_trigger == 0) != (f.left_trigger == 0) ||
         (l.right_trigger == 0) != (f.right_trigger == 0);
}

// Inline, ahead of its callers, as the test above it. `no_names` tells it without comparing
// names, and only for frames that hold none, as the held names' comparison calls out and would
// make the path that takes such frames without a call save registers first.
template <bool no_names>
[[gnu::always_inline]] inline bool OutputStage::steady_for_paced(
    const engine::OutputFrame& frame) const {
  if (!paced || !spare_steady_frames) return false;
  if (frame.scroll_x != 0 || frame.scroll_y != 0) return false;
  const std::vector<std::string>& wanted = frame.held_outputs;
  if (wanted.size() != held_.size() || (no_names && !wanted.empty())) return false;
  for (std::size_t i = 0; !no_names && i < wanted.size(); ++i) {
    if (wanted[i] != held_[i]) return false;
  }
  return valid_remainder(remainder_[0] + frame.mouse_dx) &&
         valid_remainder(remainder_[1] + frame.mouse_dy) && sensor_report_is(frame, last_sensor_) &&
         !digital_change(frame.pad);
}

// What the full path leaves of a steady frame: its motion owed and its pad for the tick.
[[gnu::always_inline]] inline SinkResult OutputStage::take_steady(
    const engine::OutputFrame& frame) {
  remainder_ = {remainder_[0] + frame.mouse_dx, remainder_[1] + frame.mouse_dy};
  pending_pad_ = frame.pad;
  return {};
}

// A paced stage takes most frames of a controller in hand as steady ones, several a pass: their
// motion and analog pad wait for the output tick, which sends them. The full path would come to
// the same two stores after finding that none of its steps has anything to do. A sink that
// needs no health check (one that observes) takes those that hold no names without a call.
SinkResult OutputStage::apply_frame(const engine::OutputFrame& frame) {
  if (sink_->healthy_unasked() && steady_for_paced<true>(frame)) return take_steady(frame);
  return apply_checked(frame);
}

[[gnu::noinline]] SinkResult OutputStage::apply_checked(const engine::OutputFrame& frame) {
  if (auto healthy = sink_->check_health(); !healthy) return healthy;
  if (steady_for_paced<false>(frame)) return take_steady(frame);
  if (std::abs(static_cast<std::int64_t>(frame.scroll_x)) > kMaxWheel ||
      std::abs(static_cast<std::int64_t>(frame.scroll_y)) > kMaxWheel) {
    return std::unexpected(Error("Oversized scroll output"));
  }
  const std::vector<std::string>& wanted = frame.held_outputs;
  const bool wheel = frame.scroll_x != 0 || frame.scroll_y != 0;
  bool keys_differ = wanted.size() != held_.size();
  for (std::size_t i = 0; !keys_differ && i < wanted.size(); ++i) {
    keys_differ = wanted[i] != held_[i];
  }
  if (paced && (keys_differ || wheel)) {
    if (auto sent = send_whole_counts(); !sent) return sent;
  }
  if (keys_differ) {
    collect_releases(wanted);
    for (const std::string_view name : ordered_) {
      if (auto up = sink_->set_key(name, false); !up) return up;
      held_.erase(name);
      ++key_changes_;
    }
    changes_.clear();
    for (const std::string& name : wanted) {
      if (!held_.contains(name)) changes_.push_back(name);
    }
    engine::sort_key_changes(changes_, engine::KeyOrder::press, ordered_);
    for (const std::string_view name : ordered_) {
      held_.insert(name);
      if (auto down = sink_->set_key(name, true); !down) return down;
      ++key_changes_;
    }
  }
  if (wheel) {
    if (auto scrolled = sink_->scroll(frame.scroll_x, frame.scroll_y); !scrolled) return scrolled;
  }
  const std::array<double, 2> next = {remainder_[0] + frame.mouse_dx,
                                      remainder_[1] + frame.mouse_dy};
  if (!valid_remainder(next[0]) || !valid_remainder(next[1])) {
    return std::unexpected(Error("Invalid/oversized mouse displacement; stopping output"));
  }
  if (paced) {
    remainder_ = next;
  } else {
    const std::array<double, 2> old = remainder_;
    remainder_ = next;
    if (auto sent = send_whole_counts(); !sent) {
      remainder_ = old;
      return sent;
    }
  }
  pending_pad_ = frame.pad;
  const SensorReport sensor = sensor_report_of(frame);
  if (sensor != last_sensor_) {
    resync_ = true;
    if (auto sent = sink_->submit_sensor(sensor); !sent) return sent;
    if (auto pad = send_pad_if_changed(); !pad) return std::unexpected(std::move(pad.error()));
    last_sensor_ = sensor;
    return {};
  }
  if (paced && !digital_change(frame.pad)) return {};
  if (auto pad = send_pad_if_changed(); !pad) return std::unexpected(std::move(pad.error()));
  return {};
}

std::expected<bool, Error> OutputStage::send_pad_if_changed() {
  if (!pending_pad_) {
    if (!last_pad_ && !resync_) return false;
    resync_ = true;
    if (auto sent = sink_->submit_pad(records::PadState{}); !sent) {
      return std::unexpected(std::move(sent.error()));
    }
  } else {
    if (last_pad_ && *pending_pad_ == *last_pad_ && !resync_) return false;
    resync_ = true;
    if (auto sent = sink_->submit_pad(*pending_pad_); !sent) {
      return std::unexpected(std::move(sent.error()));
    }
  }
  resync_ = false;
  ++pad_reports_;
  last_pad_ = pending_pad_;
  if (last_pad_) pad_trace_.push_sample(*last_pad_);
  return true;
}

SinkResult OutputStage::flush() {
  if (std::abs(remainder_[0]) < 1.0 && std::abs(remainder_[1]) < 1.0) {
    if (auto idle = sink_->idle_tick(); !idle) return idle;
  } else if (auto sent = send_whole_counts(); !sent) {
    return sent;
  }
  auto pad = send_pad_if_changed();
  if (!pad) return std::unexpected(std::move(pad.error()));
  if (*pad) return {};
  if (auto refreshed = sink_->refresh_pad(); !refreshed) return refreshed;
  if (last_pad_) pad_trace_.push_sample(*last_pad_);
  return {};
}

SinkResult OutputStage::release_all() {
  std::string failures;
  const auto collect = [&](const SinkResult& r) {
    if (r) return;
    if (!failures.empty()) failures += "; ";
    failures += r.error().message;
  };
  ++generation_;
  pad_trace_.clear();
  pending_pad_ = last_pad_ ? std::optional<records::PadState>(records::PadState{}) : std::nullopt;
  if (mouse_trace_) mouse_trace_->reset();
  collect(sink_->release_all());
  if (last_sensor_ != SensorReport::off() || resync_) {
    resync_ = true;
    auto off = sink_->submit_sensor(SensorReport::off());
    if (off) last_sensor_ = SensorReport::off();
    collect(off);
  }
  collect_releases({});
  for (const std::string_view name : ordered_) {
    auto up = sink_->set_key(name, false);
    if (up) {
      held_.erase(name);
      ++key_changes_;
    }
    collect(up);
  }
  if (resync_ || (last_pad_ && *last_pad_ != records::PadState{})) {
    auto neutral = sink_->submit_pad(records::PadState{});
    if (neutral) {
      resync_ = false;
      pending_pad_ = records::PadState{};
      last_pad_ = records::PadState{};
      ++pad_reports_;
    } else {
      resync_ = true;
    }
    collect(neutral);
  }
  remainder_ = {0.0, 0.0};
  if (failures.empty()) return {};
  return std::unexpected(Error("Output release failed: " + failures));
}

engine::OutputPreview OutputStage::preview() {
  records::OutputPreview p;
  p.generation = generation_;
  if (mouse_trace_) {
    p.mouse = mouse_trace_->snapshot();
  } else if (auto trace = sink_->mouse_trace()) {
    p.mouse = std::move(*trace);
  }
  p.key_mouse = sink_->key_mouse_preview();
  p.pad = last_pad_;
  p.pad_trace = pad_trace_.snapshot();
  p.pad_time_ms = pad_trace_.elapsed_ms();
  p.sample_ms = engine::kPreviewBucketMs;
  return p;
}

}  // namespace pivora::host
