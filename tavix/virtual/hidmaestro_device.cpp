#include "tavix/virtual/hidmaestro_device.h"

#include <cstdio>

namespace tavix::virtual_devices {

namespace pp = pivora::platform;

HidMaestroDevice::HidMaestroDevice(Setup s)
    : model_(std::move(s.model)),
      xusb_(model_.id == "xbox360"),
      id_(std::move(s.id)),
      name_(std::move(s.name)),
      instance_id_(std::move(s.instance_id)),
      input_(std::move(s.input)),
      output_(std::move(s.output)),
      remove_node_(std::move(s.remove_node)),
      clock_(s.clock != nullptr ? s.clock : &pp::system_monotonic_clock()) {
  const auto& layout = model_.layout;
  report_.assign((layout.total_bits + 7) / 8 + (layout.report_id != 0 ? 1 : 0), 0);
  xusb_values_ = {FeedbackValue{"rumble_strong", core::Signal::make_float(0)},
                  FeedbackValue{"rumble_weak", core::Signal::make_float(0)}};
  taken_.reserve(hidmaestro::kOutputRingSlots);
  taken_spans_.reserve(hidmaestro::kOutputRingSlots);
}

HidMaestroDevice::~HidMaestroDevice() {
  if (!instance_id_) return;
  const std::string instance = *instance_id_;
  input_.reset();
  output_.reset();
  if (!remove_node_) return;
  if (auto removed = remove_node_(instance); !removed) {
    std::fprintf(stderr, "[hidmaestro] destroy via helper failed for %s: %s\n", instance.c_str(),
                 removed.error().c_str());
  }
}

std::span<const PortDescriptor> HidMaestroDevice::inputs() const {
  return xusb_ ? xbox360_inputs() : inputs_for_model(model_.id);
}

std::span<const PortDescriptor> HidMaestroDevice::feedback_outputs() const {
  if (xusb_) return rumble_feedback();
  return model_.id.find("dualsense") != std::string::npos ? dualsense_feedback() : pad_feedback();
}

void HidMaestroDevice::set_input(std::string_view port, core::Signal value) {
  write_named_input(pins_, port, value);
}

void HidMaestroDevice::submit() {
  if (!input_) return;
  const hidmaestro::NormalizedState state = hidmaestro::normalize_gamepad_state(pins_);
  if (xusb_) {
    const hidmaestro::GipData gip = hidmaestro::gip_from_state(state);
    std::fill(report_.begin(), report_.end(), std::uint8_t{0});
    input_->publish_report(report_, &gip);
    return;
  }
  hidmaestro::encode_input_report(model_, state, report_);
  std::span<const std::uint8_t> out = report_;
  if (model_.layout.report_id != 0 && !out.empty()) out = out.subspan(1);
  input_->publish_report(out);
}

void HidMaestroDevice::reset() {
  pins_ = hidmaestro::PinState{};
  submit();
}

void HidMaestroDevice::set_rumble(float large, float small) {
  ++sequence_;
  rumble_ = {large, small};
  last_rumble_.reset();
}

void HidMaestroDevice::release() {
  instance_id_.reset();
  input_.reset();
  output_.reset();
}

std::span<const FeedbackValue> HidMaestroDevice::poll_feedback() {
  if (xusb_) {
    while (output_) {
      const auto record = output_->next_report();
      if (!record) break;
      const auto b = record->bytes();
      if (b.size() < 5 || b[4] != 2) continue;
      if (b.size() >= 9 && b[1] == 0 && b[2] == 0 && b[3] == 0) continue;
      ++sequence_;
      rumble_ = {b[2] / 255.0f, b[3] / 255.0f};
      if (rumble_.large > 0.0f || rumble_.small > 0.0f) {
        last_rumble_ = clock_->now();
      } else {
        last_rumble_.reset();
      }
    }
    if (last_rumble_ && clock_->now() - *last_rumble_ >= kXusbRumbleHold) {
      ++sequence_;
      rumble_ = {};
      last_rumble_.reset();
    }
    xusb_values_[0].value = core::Signal::make_float(rumble_.large);
    xusb_values_[1].value = core::Signal::make_float(rumble_.small);
    return xusb_values_;
  }
  taken_.clear();
  while (output_ && taken_.size() < hidmaestro::kOutputRingSlots) {
    auto record = output_->next_report();
    if (!record) break;
    if (record->header0 != 0) continue;
    ++sequence_;
    taken_.push_back(*record);
  }
  taken_spans_.clear();
  for (const auto& r : taken_) taken_spans_.push_back(r.bytes());
  return read_output_reports(feedback_, model_, rumble_, taken_spans_);
}

}  // namespace tavix::virtual_devices
