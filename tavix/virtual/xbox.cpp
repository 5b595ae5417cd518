#include "tavix/virtual/xbox.h"

#include "tavix/virtual/conversions.h"

namespace tavix::virtual_devices {

namespace pp = pivora::platform;

namespace {

constexpr std::uint32_t kLastXboxSerial = 65534;

struct XboxButtonBit {
  std::string_view name;
  std::uint16_t bit;
};
constexpr XboxButtonBit kXboxButtons[] = {
    {"dpad_up", kXboxDpadUp},     {"dpad_down", kXboxDpadDown},
    {"dpad_left", kXboxDpadLeft}, {"dpad_right", kXboxDpadRight},
    {"btn_start", 0x0010},        {"btn_back", 0x0020},
    {"btn_ls", 0x0040},           {"btn_rs", 0x0080},
    {"btn_lb", 0x0100},           {"btn_rb", 0x0200},
    {"btn_guide", 0x0400},        {"btn_south", 0x1000},
    {"btn_east", 0x2000},         {"btn_west", 0x4000},
    {"btn_north", 0x8000},
};

void set_bit(std::uint16_t& word, std::uint16_t bit, bool on) {
  word = static_cast<std::uint16_t>(on ? (word | bit) : (word & ~bit));
}

}  // namespace

VirtualXbox::VirtualXbox(std::optional<std::uint32_t> index)
    : id_(index ? "virtual.xinput." + std::to_string(*index + 1) : "virtual.xinput"),
      name_(index ? "Virtual XInput Controller #" + std::to_string(*index + 1)
                  : "Virtual XInput Controller") {
  polled_ = {FeedbackValue{"rumble_strong", core::Signal::make_float(0)},
             FeedbackValue{"rumble_weak", core::Signal::make_float(0)}};
}

std::unique_ptr<VirtualXbox> VirtualXbox::create(pp::VigemDriver& driver,
                                                 std::optional<std::uint32_t> index) {
  std::unique_ptr<VirtualXbox> pad(new VirtualXbox(index));
  auto bus = open_vigem_bus(driver);
  if (!bus) return pad;
  auto target = std::make_unique<VigemTarget>(std::move(*bus));
  if (!target->plug_in(pp::kVigemTargetXbox360, kXbox360VendorId, kXbox360ProductId,
                       kLastXboxSerial)) {
    return pad;
  }
  if (!target->wait_until_ready()) {
    (void)target->unplug();
    return pad;
  }
  pad->target_ = std::move(target);
  pad->start_notifications();
  return pad;
}

void VirtualXbox::start_notifications() {
  auto duplicate = target_->bus().duplicate();
  if (!duplicate) return;  // the pad works without feedback
  listener_ = std::move(*duplicate);
  try {
    thread_ = std::thread([bus = listener_, feedback = feedback_, serial = target_->serial()] {
      auto buffer = serial_request<12>(serial);
      for (;;) {
        const auto input = buffer;
        auto r = bus->request(pp::kVigemXusbNotification, input, buffer);
        if (r) {
          std::lock_guard guard(feedback->lock);
          feedback->large = buffer[8];
          feedback->small = buffer[9];
          ++feedback->count;
          continue;
        }
        if (r.error() == pp::kErrorIoIncomplete) continue;
        return;  // aborted by the unplug, or failed: feedback ends
      }
    });
  } catch (const std::exception&) {
    listener_.reset();
  }
}

VirtualXbox::~VirtualXbox() {
  if (target_) (void)target_->unplug();
  if (listener_) listener_->cancel();
  if (thread_.joinable()) thread_.join();
}

void VirtualXbox::set_input(std::string_view port, core::Signal value) {
  if (value.is_vec2()) {
    const core::Vec2 v = value.vec2_value();
    if (port == "dpad") {
      set_bit(buttons_, kXboxDpadUp, v.y > 0.5f);
      set_bit(buttons_, kXboxDpadDown, v.y < -0.5f);
      set_bit(buttons_, kXboxDpadLeft, v.x < -0.5f);
      set_bit(buttons_, kXboxDpadRight, v.x > 0.5f);
    } else if (port == "left_stick") {
      lx_ = stick_i16(v.x);
      ly_ = stick_i16(v.y);
    } else if (port == "right_stick") {
      rx_ = stick_i16(v.x);
      ry_ = stick_i16(v.y);
    }
    return;
  }
  if (port == "dpad" || port == "left_stick" || port == "right_stick") return;
  for (const XboxButtonBit& b : kXboxButtons) {
    if (port == b.name) {
      set_bit(buttons_, b.bit, value.as_bool());
      return;
    }
  }
  if (port == "left_stick_x") {
    lx_ = stick_i16(value.as_f32());
  } else if (port == "left_stick_y") {
    ly_ = stick_i16(value.as_f32());
  } else if (port == "right_stick_x") {
    rx_ = stick_i16(value.as_f32());
  } else if (port == "right_stick_y") {
    ry_ = stick_i16(value.as_f32());
  } else if (port == "left_trigger") {
    lt_ = trigger_u8(value.as_f32());
  } else if (port == "right_trigger") {
    rt_ = trigger_u8(value.as_f32());
  }
}

std::array<std::uint8_t, 12> VirtualXbox::report() const {
  std::array<std::uint8_t, 12> r{};
  put_le16(r, 0, buttons_);
  r[2] = lt_;
  r[3] = rt_;
  put_le16(r, 4, static_cast<std::uint16_t>(lx_));
  put_le16(r, 6, static_cast<std::uint16_t>(ly_));
  put_le16(r, 8, static_cast<std::uint16_t>(rx_));
  put_le16(r, 10, static_cast<std::uint16_t>(ry_));
  return r;
}

std::expected<void, std::string> VirtualXbox::submit_report() {
  if (!target_) return std::unexpected(std::string("ViGEm Xbox target is disconnected"));
  const auto r = report();
  auto sent = target_->submit_xbox360_report(r);
  if (!sent) return std::unexpected("ViGEm Xbox report: " + sent.error().display());
  return {};
}

void VirtualXbox::reset() {
  lx_ = ly_ = rx_ = ry_ = 0;
  buttons_ = 0;
  lt_ = rt_ = 0;
  submit();
}

std::optional<std::uint32_t> VirtualXbox::user_index() {
  if (!target_) return std::nullopt;
  auto index = target_->user_index();
  if (!index || *index > 3) return std::nullopt;
  return *index;
}

std::span<const FeedbackValue> VirtualXbox::poll_feedback() {
  std::uint8_t large = 0, small = 0;
  {
    std::lock_guard guard(feedback_->lock);
    sequence_ = feedback_->count;
    large = feedback_->large;
    small = feedback_->small;
  }
  polled_[0].value = core::Signal::make_float(large / 255.0f);
  polled_[1].value = core::Signal::make_float(small / 255.0f);
  return polled_;
}

}  // namespace tavix::virtual_devices
