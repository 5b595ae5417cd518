#include "tavix/virtual/composite_dualsense.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "tavix/usbip/vhci.h"

namespace tavix::virtual_devices {

namespace {

// Report units of the motion pins: 32769 / 2^26 per degree per second, 32769 / 2^17 per g.
constexpr float kGyroScale = 0.00048829615f;
constexpr float kAccelScale = 0.25000763f;
constexpr std::uint64_t kMaxMotionGapNs = 50'000'000;
constexpr std::size_t kMotionQueueDepth = 16;
constexpr std::uint8_t kOutputReportId = 0x02;
constexpr std::uint8_t kHostRequestReportId = 0x80;
constexpr float kHapticLowHz = 80.0f;
constexpr float kHapticSpanHz = 420.0f;

constexpr std::string_view kGyroNames[3] = {"gyro_x", "gyro_y", "gyro_z"};
constexpr std::string_view kAccelNames[3] = {"accel_x", "accel_y", "accel_z"};

std::uint64_t motion_units(std::uint64_t ns) {
  // floor(ns × 3 / 1000) without overflow for any ns.
  return (ns / 1000) * 3 + (ns % 1000) * 3 / 1000;
}

}  // namespace

std::string composite_serial(std::string_view id) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : id) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  return fmt::format("TV{:012X}", hash & 0xFFFFFFFFFFFFull);
}

void HostRecordFilter::filter(std::span<const usbip::OutputReport> records,
                              std::vector<std::span<const std::uint8_t>>& kept) {
  kept.clear();
  for (const usbip::OutputReport& r : records) {
    const std::span<const std::uint8_t> b = r.payload;
    if (!r.feature && r.report_id == kOutputReportId) {
      kept.push_back(b);
      continue;
    }
    if (!r.feature || r.report_id != kHostRequestReportId || b.size() < 2 || b[0] != 6) continue;
    if (b[1] == 4) {
      const bool request =
          b.size() >= 22 && b[2] == 0 && b[3] == 0 && b[4] == 8 &&
          std::all_of(b.begin() + 5, b.end(), [](std::uint8_t v) { return v == 0; });
      if (request) {
        request_state = 1;
      } else {
        request_state = 0;
        request_event = 0;
      }
    } else if (b[1] == 2 && b.size() > 4 && b[2] <= 1 && b[3] == 1 && b[4] == 0) {
      request_event = b[2] == 1 ? request_state : 0;
    }
  }
}

std::optional<std::uint32_t> rumble_flags_of(std::span<const std::uint8_t> p) {
  const std::size_t n = p.size();
  if (n < 4) return std::nullopt;
  const std::uint32_t common =
      (p[0] & 3u) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  if (n > 38) return common | ((p[38] & 4u) << 8);
  if ((p[0] & 3u) != 0) return common;
  return std::nullopt;
}

CompositeDualSense::CompositeDualSense(std::string id, hidmaestro::DeviceModel model)
    : id_(std::move(id)), model_(std::move(model)) {
  const auto& layout = model_.layout;
  report_.assign((layout.total_bits + 7) / 8 + (layout.report_id != 0 ? 1 : 0), 0);
  taken_.reserve(usbip::kMaxOutputReports);
  kept_.reserve(usbip::kMaxOutputReports);
  values_.reserve(composite_feedback().size());
}

std::expected<std::unique_ptr<CompositeDualSense>, std::string> CompositeDualSense::create(
    std::string id, std::string_view profile_text, usbip::AudioSink audio, Host host) {
  if (host.nodes == nullptr || host.io == nullptr || !usbip::vhci_installed(*host.nodes)) {
    return std::unexpected(std::string(kVhciMissing));
  }
  const std::string serial = composite_serial(id);
  auto made = create_unserved(std::move(id), profile_text);
  if (!made) return made;
  std::unique_ptr<CompositeDualSense> device = std::move(*made);
  device->host_ = host;

  auto served = usbip::serve_device(profile_text, serial);
  if (!served) return std::unexpected(served.error().render());
  device->registration_.emplace(std::move(*served));
  // The same packets also feed the pad's own haptic converter, so that its hd_ values follow
  // what the game plays on the haptic channels.
  device->registration_->device().set_audio_sink(
      [haptics = device->haptics_, audio = std::move(audio)](std::span<const std::uint8_t> pcm) {
        if (audio) audio(pcm);
        std::lock_guard guard(haptics->lock);
        haptics->pcm.feed(pcm);
      });

  device->submit();
  auto port =
      usbip::vhci_attach(*host.nodes, *host.io, "127.0.0.1", device->registration_->server().port(),
                         device->registration_->device().busid());
  if (!port) {
    device->registration_.reset();
    return std::unexpected(port.error().render());
  }
  device->attached_port_ = *port;
  return device;
}

std::expected<std::unique_ptr<CompositeDualSense>, std::string> CompositeDualSense::create_unserved(
    std::string id, std::string_view profile_text) {
  auto model = hidmaestro::parse_model_profile(profile_text);
  if (!model) return std::unexpected(std::string("Invalid DualSense profile"));
  return std::unique_ptr<CompositeDualSense>(
      new CompositeDualSense(std::move(id), std::move(*model)));
}

CompositeDualSense::~CompositeDualSense() {
  if (attached_port_) {
    if (auto detached = usbip::vhci_detach(*host_.nodes, *host_.io, *attached_port_); !detached) {
      std::fprintf(stderr, "[usbip] detach of %s failed: %s\n", id_.c_str(),
                   detached.error().render().c_str());
    }
  }
  registration_.reset();
}

const std::string& CompositeDualSense::busid() const {
  static const std::string kNone;
  return registration_ ? registration_->device().busid() : kNone;
}

bool CompositeDualSense::is_usb_connected() const {
  return registration_ && registration_->device().is_connected();
}

void CompositeDualSense::set_input(std::string_view port, core::Signal value) {
  write_named_input(pins_, port, value);
}

void CompositeDualSense::set_touches(const TouchContact& first,
                                     const std::optional<TouchContact>& second) {
  const Touches next{first, second};
  if (touches_ && *touches_ == next) return;
  const bool first_was = touches_ && touches_->first.active;
  const bool second_was = touches_ && touches_->second && touches_->second->active;
  touches_ = next;
  dirty_ = true;
  // A new contact takes the next id, never the id the other active contact keeps.
  auto new_id = [&](std::size_t slot, bool other_keeps) {
    const std::uint8_t other = touch_ids_[1 - slot];
    if (other_keeps && next_touch_id_ == other) next_touch_id_ = (next_touch_id_ + 1) % 128;
    touch_ids_[slot] = next_touch_id_;
    next_touch_id_ = (next_touch_id_ + 1) % 128;
  };
  if (first.active) {
    if (!first_was) new_id(0, second && second->active && second_was);
    pins_.set_named("touch1_active", 1.0f, true);
    pins_.set_named("touch1_x", first.x, false);
    pins_.set_named("touch1_y", first.y, false);
  } else {
    pins_.set_named("touch1_active", 0.0f, false);
  }
  if (!second) return;
  if (second->active) {
    if (!second_was) new_id(1, first.active);
    pins_.set_named("touch2_active", 1.0f, true);
    pins_.set_named("touch2_x", second->x, false);
    pins_.set_named("touch2_y", second->y, false);
  } else {
    pins_.set_named("touch2_active", 0.0f, false);
  }
}

void CompositeDualSense::push_motion(std::uint64_t t, const std::array<float, 3>& gyro,
                                     const std::array<float, 3>& accel) {
  std::uint32_t step = 1;
  if (motion_ == Motion::none) {
    sensor_stamp_ = 0;
  } else if (motion_ == Motion::live && t >= last_motion_ns_ &&
             t - last_motion_ns_ <= kMaxMotionGapNs) {
    const std::uint64_t d = motion_units(t) - motion_units(last_motion_ns_);
    step = d == 0 ? 1 : static_cast<std::uint32_t>(d);
  }
  sensor_stamp_ += step;
  motion_ = Motion::live;
  last_motion_ns_ = t;
  last_accel_ = accel;
  streaming_ = true;
  for (int i = 0; i < 3; ++i) {
    pins_.set_named(kGyroNames[i], gyro[i] * kGyroScale, false);
    pins_.set_named(kAccelNames[i], accel[i] * kAccelScale, false);
  }
}

void CompositeDualSense::clear_motion(bool keep) {
  if (!keep && motion_ == Motion::none) return;
  if (motion_ == Motion::none) sensor_stamp_ = 0;
  sensor_stamp_ += 1;
  motion_ = Motion::held;
  streaming_ = keep;
  motion_due_ = true;
  std::array<float, 3> rest = {0.0f, 0.0f, 1.0f};
  const double norm =
      std::sqrt(double{last_accel_[0]} * last_accel_[0] + double{last_accel_[1]} * last_accel_[1] +
                double{last_accel_[2]} * last_accel_[2]);
  if (std::isfinite(norm) && norm > 0.0) {
    for (int i = 0; i < 3; ++i) rest[i] = static_cast<float>(last_accel_[i] / norm);
  }
  for (int i = 0; i < 3; ++i) {
    pins_.set_named(kGyroNames[i], 0.0f, false);
    pins_.set_named(kAccelNames[i], rest[i] * kAccelScale, false);
  }
}

void CompositeDualSense::encode() {
  const hidmaestro::NormalizedState state = hidmaestro::normalize_gamepad_state(pins_);
  hidmaestro::encode_input_report(model_, state, report_);
  if (model_.id.find("dualsense") != std::string::npos && report_.size() > 54) {
    report_[54] |= 0x18;
  }
  const hidmaestro::ReportOffsets& at = model_.offsets;
  if (touches_) {
    for (std::size_t i = 0; i < 2 && i < at.touch_fingers.size(); ++i) {
      const std::uint64_t b = at.touch_fingers[i];
      if (b < report_.size()) {
        report_[b] = static_cast<std::uint8_t>((report_[b] & 0x80) | (touch_ids_[i] & 0x7F));
      }
    }
  }
  if (at.sequence_num && *at.sequence_num < report_.size()) report_[*at.sequence_num] = counter_++;
  if (motion_ != Motion::none && at.sensor_timestamp && *at.sensor_timestamp < report_.size() &&
      report_.size() - *at.sensor_timestamp >= 4) {
    for (std::size_t i = 0; i < 4; ++i) {
      report_[*at.sensor_timestamp + i] = static_cast<std::uint8_t>(sensor_stamp_ >> (8 * i));
    }
  }
}

void CompositeDualSense::post() {
  if (!registration_) return;
  usbip::UsbIpDevice& device = registration_->device();
  if (motion_ != Motion::none && (streaming_ || motion_due_)) {
    const std::size_t dropped = device.post_input_report(report_, kMotionQueueDepth, motion_due_);
    drops_ = dropped > std::numeric_limits<std::uint64_t>::max() - drops_
                 ? std::numeric_limits<std::uint64_t>::max()
                 : drops_ + dropped;
    motion_due_ = false;
  } else if (dirty_) {
    device.post_input_report(report_, kMotionQueueDepth, false);
  } else {
    device.post_input_report(report_);
  }
  dirty_ = false;
}

void CompositeDualSense::submit() {
  encode();
  post();
}

void CompositeDualSense::repost() {
  if (!registration_ || motion_due_) return;
  registration_->device().post_input_report(report_);
}

void CompositeDualSense::reset() {
  if (touches_) set_touches(TouchContact{}, TouchContact{});
  pins_ = hidmaestro::PinState{};
  clear_motion(false);
  submit();
}

std::span<const FeedbackValue> CompositeDualSense::poll_feedback() {
  host_requests_.request_event = 2;
  if (registration_) {
    registration_->device().take_output_reports(taken_);
  } else {
    taken_.clear();
  }
  host_requests_.filter(taken_, kept_);
  rumble_flags_.clear();
  right_blob_.reset();
  left_blob_.reset();
  const hidmaestro::ReportOffsets& at = model_.offsets;
  auto blob = [](std::span<const std::uint8_t> p,
                 std::optional<std::uint64_t> pos) -> std::optional<std::array<std::uint8_t, 11>> {
    if (!pos || *pos == 0 || *pos > p.size() || p.size() - *pos < 10) return std::nullopt;
    std::array<std::uint8_t, 11> out{};
    std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(*pos - 1), 11, out.begin());
    return out;
  };
  for (const std::span<const std::uint8_t> p : kept_) {
    if (auto flags = rumble_flags_of(p)) rumble_flags_.push_back(*flags);
    if (p.empty()) continue;
    if ((p[0] & 0x04) != 0) {
      if (auto b = blob(p, at.right_trigger_effect)) right_blob_ = b;
    }
    if ((p[0] & 0x08) != 0) {
      if (auto b = blob(p, at.left_trigger_effect)) left_blob_ = b;
    }
  }
  sequence_ += kept_.size();
  const std::span<const FeedbackValue> read =
      read_output_reports(feedback_, model_, rumble_, kept_);
  values_.assign(read.begin(), read.end());
  core::HapticAnalysis haptic{};
  {
    std::lock_guard guard(haptics_->lock);
    haptic = haptics_->pcm.analyze();
  }
  auto hz = [](float pitch) { return kHapticLowHz + pitch * kHapticSpanHz; };
  values_.push_back({"hd_l_amp", core::Signal::make_float(haptic.left_level)});
  values_.push_back({"hd_l_freq", core::Signal::make_float(hz(haptic.left_pitch))});
  values_.push_back({"hd_r_amp", core::Signal::make_float(haptic.right_level)});
  values_.push_back({"hd_r_freq", core::Signal::make_float(hz(haptic.right_pitch))});
  return values_;
}

std::pair<std::optional<std::array<std::uint8_t, 11>>, std::optional<std::array<std::uint8_t, 11>>>
CompositeDualSense::take_trigger_effects() {
  auto out = std::make_pair(right_blob_, left_blob_);
  right_blob_.reset();
  left_blob_.reset();
  return out;
}

void CompositeDualSense::take_rumble_flags(std::vector<std::uint32_t>& out) {
  out.clear();
  out.swap(rumble_flags_);
}

std::uint8_t CompositeDualSense::take_host_request_event() {
  const std::uint8_t event = host_requests_.request_event;
  host_requests_.request_event = 2;
  return event;
}

}  // namespace tavix::virtual_devices
