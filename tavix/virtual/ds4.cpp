#include "tavix/virtual/ds4.h"

#include <cmath>
#include <cstdio>

#include "pivora/platform/errors.h"
#include "pivora/platform/timers.h"
#include "tavix/virtual/conversions.h"

namespace tavix::virtual_devices {

namespace pp = pivora::platform;

namespace {

constexpr std::uint32_t kLastDs4Serial = 65535;
// Samples further apart than this restart the counter's steps.
constexpr std::uint64_t kMaxSampleGapNs = 50'000'000;

struct ButtonBit {
  std::string_view name;
  std::uint16_t bit;
};
constexpr ButtonBit kButtons[] = {
    {"btn_west", 0x0010},  {"btn_south", 0x0020},  {"btn_east", 0x0040},   {"btn_north", 0x0080},
    {"btn_lb", 0x0100},    {"btn_rb", 0x0200},     {"btn_lt_dig", 0x0400}, {"btn_rt_dig", 0x0800},
    {"btn_back", 0x1000},  {"btn_start", 0x2000},  {"btn_ls", 0x4000},     {"btn_rs", 0x8000},
};

constexpr std::string_view kMotionNames[] = {"gyro_x",  "gyro_y",  "gyro_z",
                                             "accel_x", "accel_y", "accel_z"};

// Hat of the d-pad: 0 up, clockwise to 7 up-left; 8 for none and for opposing or three or
// more directions.
std::uint8_t ds4_hat(bool up, bool right, bool down, bool left) {
  const int count = up + right + down + left;
  if (count == 0 || count > 2 || (up && down) || (left && right)) return 8;
  if (up) return right ? 1 : left ? 7 : 0;
  if (down) return right ? 3 : left ? 5 : 4;
  return right ? 2 : 6;
}

void put_i16(std::span<std::uint8_t> b, std::size_t at, std::int16_t v) {
  put_le16(b, at, static_cast<std::uint16_t>(v));
}

}  // namespace

VirtualDS4::VirtualDS4(std::optional<std::uint32_t> index)
    : id_(index ? "virtual.ds4." + std::to_string(*index + 1) : "virtual.ds4"),
      name_(index ? "Virtual DualShock 4 #" + std::to_string(*index + 1) : "Virtual DualShock 4") {
  const auto list = pad_feedback();
  for (std::size_t i = 0; i < polled_.size(); ++i) {
    polled_[i] = {list[i].name, core::Signal::make_float(0)};
  }
}

std::unique_ptr<VirtualDS4> VirtualDS4::create(pp::VigemDriver& driver,
                                               std::optional<std::uint32_t> index) {
  std::unique_ptr<VirtualDS4> pad(new VirtualDS4(index));
  auto bus = open_vigem_bus(driver);
  if (!bus) return pad;
  auto target = std::make_unique<VigemTarget>(std::move(*bus));
  if (!target->plug_in(pp::kVigemTargetDualShock4, kDs4VendorId, kDs4ProductId, kLastDs4Serial)) {
    return pad;
  }
  (void)target->wait_until_ready();  // a DualShock 4 target works without the answer
  std::fprintf(stderr, "[VirtualDS4] plugged in serial=%u\n", target->serial());
  pad->target_ = std::move(target);
  pad->start_notifications();
  return pad;
}

void VirtualDS4::start_notifications() {
  auto duplicate = target_->bus().duplicate();
  if (!duplicate) {
    std::fprintf(stderr, "[VirtualDS4] failed to duplicate ViGEm handle — feedback disabled\n");
    return;
  }
  listener_ = std::move(*duplicate);
  try {
    thread_ = std::thread([bus = listener_, feedback = feedback_, serial = target_->serial()] {
      pp::set_thread_name("ds4-notif-" + std::to_string(serial));
      auto buffer = serial_request<16>(serial);
      for (;;) {
        {
          std::lock_guard guard(feedback->lock);
          if (feedback->stop) return;
        }
        const auto input = serial_request<16>(serial);
        auto r = bus->request(pp::kVigemDs4Notification, input, buffer);
        if (!r) {
          if (r.error() != pp::kErrorOperationAborted) {
            std::fprintf(stderr, "[VirtualDS4 notif-thread] error winerr=0x%08x, exiting\n",
                         r.error());
          }
          return;
        }
        const std::uint8_t small = buffer[8], large = buffer[9];
        const std::uint8_t red = buffer[10], green = buffer[11], blue = buffer[12];
        std::lock_guard guard(feedback->lock);
        if (feedback->stop) return;
        if (large != feedback->large || small != feedback->small || red != feedback->red ||
            green != feedback->green || blue != feedback->blue) {
          std::fprintf(stderr,
                       "[VirtualDS4] notification: large=%u small=%u rgb=(%u,%u,%u)\n", large,
                       small, red, green, blue);
        }
        feedback->large = large;
        feedback->small = small;
        feedback->red = red;
        feedback->green = green;
        feedback->blue = blue;
        ++feedback->count;
      }
    });
  } catch (const std::exception&) {
    listener_.reset();
  }
}

VirtualDS4::~VirtualDS4() {
  {
    std::lock_guard guard(feedback_->lock);
    feedback_->stop = true;
  }
  if (target_) (void)target_->unplug();
  if (listener_) listener_->cancel();
  if (thread_.joinable()) thread_.join();
}

void VirtualDS4::set_input(std::string_view port, core::Signal value) {
  if (value.is_vec2()) {
    const core::Vec2 v = value.vec2_value();
    if (port == "dpad") {
      up_ = v.y > 0.5f;
      right_ = v.x > 0.5f;
      down_ = v.y < -0.5f;
      left_ = v.x < -0.5f;
    } else if (port == "left_stick" || port == "right_stick") {
      const std::size_t at = port == "left_stick" ? 0 : 2;
      sticks_[at] = axis_u8(v.x, false);
      sticks_[at + 1] = axis_u8(v.y, true);
    }
    return;
  }
  if (port == "dpad" || port == "left_stick" || port == "right_stick") return;
  for (const ButtonBit& b : kButtons) {
    if (port == b.name) {
      buttons_ = static_cast<std::uint16_t>(value.as_bool() ? (buttons_ | b.bit)
                                                            : (buttons_ & ~b.bit));
      return;
    }
  }
  for (std::size_t i = 0; i < 6; ++i) {
    if (port == kMotionNames[i]) {
      motion_inputs_[i] = value.as_f32();
      return;
    }
  }
  const float n = value.as_f32();
  const bool pressed = value.as_bool();
  if (port == "dpad_up") up_ = pressed;
  else if (port == "dpad_right") right_ = pressed;
  else if (port == "dpad_down") down_ = pressed;
  else if (port == "dpad_left") left_ = pressed;
  else if (port == "left_stick_x") sticks_[0] = axis_u8(n, false);
  else if (port == "left_stick_y") sticks_[1] = axis_u8(n, true);
  else if (port == "right_stick_x") sticks_[2] = axis_u8(n, false);
  else if (port == "right_stick_y") sticks_[3] = axis_u8(n, true);
  else if (port == "left_trigger") l2_ = trigger_u8(n);
  else if (port == "right_trigger") r2_ = trigger_u8(n);
  else if (port == "btn_guide") special_ = static_cast<std::uint8_t>(pressed ? special_ | 1 : special_ & ~1);
  else if (port == "btn_touchpad") special_ = static_cast<std::uint8_t>(pressed ? special_ | 2 : special_ & ~2);
}

void VirtualDS4::rest_from_latest() {
  const float x = latest_->accel_x, y = latest_->accel_y, z = latest_->accel_z;
  const float length = std::sqrt(x * x + y * y + z * z);
  std::array<float, 3> g{0.0f, 0.0f, 0.0f};
  if (length != 0.0f && std::isfinite(length)) g = {x / length, y / length, z / length};
  if (g[0] == 0.0f && g[1] == 0.0f && g[2] == 0.0f) g = {0.0f, 0.0f, 1.0f};
  gravity_ = g;
  latest_.reset();
  ++counter_;
  extended_due_ = true;
}

void VirtualDS4::push_motion(const std::optional<Ds4MotionSample>& sample) {
  if (!sample) {
    if (latest_) rest_from_latest();
    return;
  }
  if (latest_ && latest_->timestamp_ns == sample->timestamp_ns) {
    latest_ = sample;
    return;
  }
  std::uint64_t step = 1;
  if (latest_) {
    const std::uint64_t s = latest_->timestamp_ns, t = sample->timestamp_ns;
    if (t >= s && t - s <= kMaxSampleGapNs) {
      step = scaled_floor(t, 3, 16000) - scaled_floor(s, 3, 16000);
      if (step == 0) step = 1;
    }
  }
  counter_ = static_cast<std::uint16_t>(counter_ + step);
  latest_ = sample;
  extended_due_ = false;
}

void VirtualDS4::hold_motion() {
  if (latest_) {
    rest_from_latest();
  } else if (!extended_sent_ && !extended_due_) {
    ++counter_;
    extended_due_ = true;
  }
}

std::uint16_t VirtualDS4::button_word() const {
  return static_cast<std::uint16_t>(ds4_hat(up_, right_, down_, left_) | (buttons_ & 0xFFF0));
}

std::size_t VirtualDS4::encode_request(std::span<std::uint8_t, kDs4ExtendedRequest> out) const {
  const bool extended = latest_.has_value() || extended_due_;
  const std::size_t size = extended ? kDs4ExtendedRequest : kDs4PlainRequest;
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  put_le32(out, 0, static_cast<std::uint32_t>(size));
  put_le32(out, 4, target_ ? target_->serial() : 0);
  auto r = std::span(out).subspan(8);
  std::copy(sticks_.begin(), sticks_.end(), r.begin());
  put_le16(r, 4, button_word());
  r[6] = special_;
  r[7] = l2_;
  r[8] = r2_;
  if (!extended) {
    out[17] = static_cast<std::uint8_t>(counter_);
    return size;
  }
  put_le16(r, 9, counter_);
  r[11] = 6;
  float ax = gravity_[0], ay = gravity_[1], az = gravity_[2];
  if (latest_) {
    const Ds4MotionSample& m = *latest_;
    put_i16(r, 12, round_i16(double{m.gyro_y} * 16.366667 + 1.0));
    put_i16(r, 14, round_i16(-(double{m.gyro_z} * 16.45463)));
    put_i16(r, 16, round_i16(-(double{m.gyro_x} * 16.46852)));
    ax = m.accel_x;
    ay = m.accel_y;
    az = m.accel_z;
  } else {
    put_i16(r, 12, 1);
  }
  put_i16(r, 18, round_i16(double{ay} * -8104.5 - 297.0));
  put_i16(r, 20, round_i16(double{az} * 8074.0 - 42.0));
  put_i16(r, 22, round_i16(double{ax} * -7994.0 - 512.0));
  r[29] = 0x1B;
  r[32] = 1;
  for (std::size_t packet = 33; packet < 60; packet += 9) {
    r[packet + 1] = 0x80;
    r[packet + 5] = 0x80;
  }
  return size;
}

std::expected<void, std::string> VirtualDS4::submit_report() {
  if (!target_) return std::unexpected(std::string("ViGEm DS4 target is disconnected"));
  std::array<std::uint8_t, kDs4ExtendedRequest> request;
  const std::size_t size = encode_request(request);
  auto sent = target_->bus().request(pp::kVigemDs4Report, std::span(request).first(size), {});
  if (sent) {
    if (size == kDs4ExtendedRequest) extended_sent_ = true;
    extended_due_ = false;
    return {};
  }
  if (sent.error() == pp::kErrorNoMoreItems) return {};
  if (size == kDs4ExtendedRequest) {
    return std::unexpected("ViGEm DS4 extended motion report: " +
                           pp::windows_error_text(sent.error()) +
                           ". Use ViGEmBus 1.17 or later.");
  }
  return std::unexpected("ViGEm DS4 report: " + pp::windows_error_text(sent.error()));
}

std::expected<void, std::string> VirtualDS4::flush_motion() {
  if (!extended_due_) return {};
  return submit_report();
}

void VirtualDS4::reset() {
  sticks_ = {0x7F, 0x7F, 0x7F, 0x7F};
  l2_ = r2_ = 0;
  buttons_ = 0;
  special_ = 0;
  up_ = right_ = down_ = left_ = false;
  motion_inputs_ = {};
  if (latest_) rest_from_latest();
  submit();
}

std::span<const FeedbackValue> VirtualDS4::poll_feedback() {
  if (!target_) return {};
  std::array<std::uint8_t, 5> v{};
  {
    std::lock_guard guard(feedback_->lock);
    sequence_ = feedback_->count;
    v = {feedback_->large, feedback_->small, feedback_->red, feedback_->green, feedback_->blue};
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    polled_[i].value = core::Signal::make_float(v[i] / 255.0f);
  }
  return polled_;
}

}  // namespace tavix::virtual_devices
