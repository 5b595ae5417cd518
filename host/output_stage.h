// The output stage: the wrapper of a session's output sink that compares each engine frame with
// what the sink has accepted and sends only the differences, in a fixed order and after range
// checks. It carries the sub-count mouse remainder between frames, paces motion and analog pad
// changes to the output tick when `paced` is set, and keeps the pad trace (and the mouse trace
// when the sink keeps none) of the output preview.
//
// Steady state allocates nothing: the held names reuse their storage, the change lists are
// scratch vectors kept between frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/output_preview.h"
#include "host/output_sink.h"

namespace pivora::host {

class OutputStage {
 public:
  // Asks the sink once whether it keeps its own mouse trace; the stage keeps one when it does
  // not. `clock` stamps the traces (the steady clock when empty).
  explicit OutputStage(std::unique_ptr<OutputSink> sink, engine::PreviewClock clock = {});
  // Releases everything held (errors ignored) before the sink goes.
  ~OutputStage();
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;

  // Motion and analog pad changes wait for the output tick.
  bool paced = false;
  // Whether a paced stage takes a frame that changes nothing but the motion owed and the pad's
  // analog part by storing both, without the full path's steps; off only in tests that compare
  // the two.
  bool spare_steady_frames = true;

  OutputSink& sink() { return *sink_; }

  // Emits one engine frame: the first error ends the call.
  SinkResult apply_frame(const engine::OutputFrame& frame);
  // One output tick: motion (or an idle tick), then the pad if changed, else a pad refresh.
  SinkResult flush();
  // Releases everything whatever fails; one error naming every failure.
  SinkResult release_all();
  records::OutputPreview preview();
  // Drops the motion not yet sent.
  void clear_remainder() { remainder_ = {0.0, 0.0}; }

  // The names pressed and not yet released, in byte order.
  std::vector<std::string_view> held() const;
  bool holds(std::string_view name) const;
  std::array<double, 2> remainder() const { return remainder_; }
  std::array<std::int64_t, 2> mouse_counts() const { return mouse_counts_; }
  std::uint64_t key_changes() const { return key_changes_; }
  std::uint64_t pad_reports() const { return pad_reports_; }
  std::uint64_t generation() const { return generation_; }
  const SensorReport& last_sensor() const { return last_sensor_; }
  const std::optional<records::PadState>& last_pad() const { return last_pad_; }
  bool resync() const { return resync_; }

 private:
  // A sorted set of names whose strings keep their storage when names leave it.
  class NameSet {
   public:
    std::size_t size() const { return count_; }
    const std::string& operator[](std::size_t i) const { return slots_[i]; }
    bool contains(std::string_view name) const;
    void insert(std::string_view name);
    void erase(std::string_view name);
    void clear() { count_ = 0; }

   private:
    std::size_t lower_bound(std::string_view name) const;
    std::vector<std::string> slots_;
    std::size_t count_ = 0;
  };

  engine::PreviewInstant now() const;
  // Whether the frame changes nothing beyond the motion owed and the pad's analog part, for a
  // paced stage that spares such frames: the full path would then only store those two.
  template <bool no_names>
  bool steady_for_paced(const engine::OutputFrame& frame) const;
  SinkResult take_steady(const engine::OutputFrame& frame);
  // The frame after the sink's health check: keys, wheel, motion, sensor and pad.
  SinkResult apply_checked(const engine::OutputFrame& frame);
  SinkResult send_whole_counts();
  // An error, or whether a report was sent.
  std::expected<bool, Error> send_pad_if_changed();
  bool digital_change(const std::optional<records::PadState>& frame_pad) const;
  // The held names missing from `keep`, copied into `release_names_` and ordered for release.
  void collect_releases(std::span<const std::string> keep);

  std::unique_ptr<OutputSink> sink_;
  engine::PreviewClock clock_;
  NameSet held_;
  std::array<double, 2> remainder_{};
  std::array<std::int64_t, 2> mouse_counts_{};
  SensorReport last_sensor_;
  std::optional<records::PadState> pending_pad_;
  std::optional<records::PadState> last_pad_;
  bool resync_ = false;
  std::uint64_t key_changes_ = 0;
  std::uint64_t pad_reports_ = 0;
  std::uint64_t generation_ = 0;
  std::optional<engine::MouseTrace> mouse_trace_;
  engine::PadTrace pad_trace_;
  // Scratch lists reused between frames.
  std::vector<std::string> release_names_;
  std::size_t release_count_ = 0;
  std::vector<std::string_view> changes_;
  std::vector<std::string_view> ordered_;
};

}  // namespace pivora::host
