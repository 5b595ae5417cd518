#include "hidmaestro_output/hidmaestro_pad.h"

#include "hidmaestro_output/helper_models.h"
#include "hidmaestro_output/output_session.h"
#include "tavix/hidmaestro/hid_model.h"

namespace pivora::hidmaestro_output {

namespace {

std::uint64_t micros(platform::MonoInstant::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

}  // namespace

HidMaestroPad::HidMaestroPad(std::unique_ptr<tavix::virtual_devices::HidMaestroDevice> device,
                             std::optional<tavix::hidmaestro::InputAckChannel> ack, bool ds4,
                             platform::MonotonicClock* clock)
    : device_(std::move(device)),
      ack_(std::move(ack)),
      ds4_(ds4),
      clock_(clock != nullptr ? clock : &platform::system_monotonic_clock()) {}

void HidMaestroPad::submit_timed() {
  const platform::MonoInstant t0 = clock_->now();
  device_->submit();
  const platform::MonoInstant t1 = clock_->now();

  records::HidGamepadSample sample;
  if (!first_) {
    first_ = t1;
    ack_changed_ = t1;
    if (ack_) last_acknowledged_ = ack_->acknowledged_sequence();
  }
  sample.elapsed_us = micros(t1 - *first_);
  sample.submit_gap_us = last_submit_ ? micros(t1 - *last_submit_) : 0;
  sample.submit_call_us = micros(t1 - t0);
  last_submit_ = t1;
  ++submitted_;
  max_submit_gap_us_ = std::max(max_submit_gap_us_, sample.submit_gap_us);
  max_submit_call_us_ = std::max(max_submit_call_us_, sample.submit_call_us);
  const std::uint32_t submitted = device_->input_sequence().value_or(0);
  sample.submitted_seq = submitted;

  bool ack_stall = false;
  if (ack_) {
    const std::uint32_t acknowledged = ack_->acknowledged_sequence();
    const std::uint64_t gap = micros(t1 - ack_changed_);
    if (acknowledged != last_acknowledged_) {
      ++ack_observations_;
      sample.ack_observation_gap_us = gap;
      last_acknowledged_ = acknowledged;
      ack_changed_ = t1;
    }
    // Sequences advance by two per report (odd while one is being written).
    const auto behind = static_cast<std::int32_t>(submitted - acknowledged);
    const std::uint32_t pending = behind > 0 ? static_cast<std::uint32_t>(behind) / 2 : 0;
    sample.acknowledged_seq = acknowledged;
    sample.pending_reports = pending;
    sample.since_ack_progress_us = gap;
    max_pending_ = std::max(max_pending_, pending);
    max_ack_gap_us_ = std::max(max_ack_gap_us_, gap);
    ack_stall = gap >= static_cast<std::uint64_t>(kPadStall.count());
  }
  const auto report = device_->report_buffer();
  if (ds4_ && report.size() > 4) sample.ds4_right_stick = std::array{report[3], report[4]};

  const auto stall = static_cast<std::uint64_t>(kPadStall.count());
  if (sample.submit_gap_us >= stall || sample.submit_call_us >= stall || ack_stall) {
    stalls_.push(sample);
  }
  if (!last_recent_ || t1 - *last_recent_ >= kPadSampleEvery) {
    last_recent_ = t1;
    recent_.push(sample);
    if (sample.ds4_right_stick &&
        *sample.ds4_right_stick != std::array<std::uint8_t, 2>{0x7F, 0x7F}) {
      last_motion_.push(sample);
    }
  }
}

records::HidGamepadStats HidMaestroPad::stats() const {
  records::HidGamepadStats out;
  out.ack_available = ack_.has_value();
  out.submitted_reports = submitted_;
  out.ack_observations = ack_observations_;
  out.max_submit_gap_us = max_submit_gap_us_;
  out.max_submit_call_us = max_submit_call_us_;
  out.max_ack_gap_us = max_ack_gap_us_;
  out.max_pending_reports = max_pending_;
  out.recent = recent_.list();
  out.last_motion = last_motion_.list();
  out.stalls = stalls_.list();
  return out;
}

std::expected<std::unique_ptr<HidMaestroPad>, codec::Error> open_hidmaestro_pad(
    platform::SharedObjects& objects, records::GamepadTarget target, std::uint32_t index,
    platform::MonotonicClock* clock) {
  auto text = pad_model_text(target);
  if (!text) return std::unexpected(codec::Error(kInvalidPadTarget));
  auto model = tavix::hidmaestro::parse_model_profile(*text);
  if (!model) return std::unexpected(codec::Error(kPadModelUnreadable));
  auto input = tavix::hidmaestro::open_input_channel(objects, index);
  if (!input) return std::unexpected(codec::Error(kPadChannelMissing));
  tavix::virtual_devices::HidMaestroDevice::Setup setup{.model = std::move(*model),
                                                        .id = "pivora.gamepad",
                                                        .name = "Pivora gamepad",
                                                        .instance_id = std::nullopt,
                                                        .input = std::move(*input),
                                                        .output = std::nullopt,
                                                        .remove_node = {},
                                                        .clock = clock};
  // Without the ring the pad still plays; only the games' feedback is lost.
  if (auto ring = tavix::hidmaestro::open_output_ring(objects, index)) {
    setup.output.emplace(std::move(*ring));
  }
  std::optional<tavix::hidmaestro::InputAckChannel> ack;
  if (auto opened = tavix::hidmaestro::open_input_ack_channel(objects, index)) {
    ack.emplace(std::move(*opened));
  }
  return std::make_unique<HidMaestroPad>(
      std::make_unique<tavix::virtual_devices::HidMaestroDevice>(std::move(setup)), std::move(ack),
      target == records::GamepadTarget::dualshock_4, clock);
}

}  // namespace pivora::hidmaestro_output
