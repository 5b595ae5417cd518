// The common face of the virtual output devices (ViGEm Xbox 360 and DualShock 4 targets, the
// USB/IP DualSense, HIDMaestro gamepads): what a device accepts and reports, named input writes
// into in-memory state, submitting that state, neutral, and the feedback the game sent back.
// A device is used from the engine's tick thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tavix/core/signal.h"
#include "tavix/hidmaestro/encode.h"

namespace tavix::virtual_devices {

enum class PortKind : std::uint64_t { Number = 0, Button = 1, Vector = 2, AutoMap = 6 };

struct PortDescriptor {
  std::string_view name;
  std::string_view display_name;
  PortKind kind = PortKind::Number;
};

// One reported feedback value; the name is that of an entry of the device's feedback list.
struct FeedbackValue {
  std::string_view name;
  core::Signal value;
};

// The input lists: Xbox 360 (25 names), DualShock 4 (40), DualSense (43), DualSense Edge (47).
std::span<const PortDescriptor> xbox360_inputs();
std::span<const PortDescriptor> ds4_inputs();
std::span<const PortDescriptor> dualsense_inputs();
std::span<const PortDescriptor> dualsense_edge_inputs();

// The feedback lists: rumble (2), pad (5), DualSense (21), composite (25).
std::span<const PortDescriptor> rumble_feedback();
std::span<const PortDescriptor> pad_feedback();
std::span<const PortDescriptor> dualsense_feedback();
std::span<const PortDescriptor> composite_feedback();

// The input list of a HID model: Edge when its id contains "dualsense-edge", DualSense when it
// contains "dualsense", otherwise DualShock 4.
std::span<const PortDescriptor> inputs_for_model(std::string_view model_id);

class VirtualDevice {
 public:
  virtual ~VirtualDevice() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  virtual std::span<const PortDescriptor> inputs() const = 0;
  // Changes only the in-memory state; names the device does not handle are ignored.
  virtual void set_input(std::string_view port, core::Signal value) = 0;
  // Sends the state; a failure is dropped here (each kind has a submit that returns it).
  virtual void submit() = 0;
  // Every input to neutral, then submit.
  virtual void reset() = 0;
  virtual bool is_connected() const = 0;
  virtual std::span<const PortDescriptor> feedback_outputs() const = 0;
  // The count of feedback updates as it stood at the last poll_feedback (or set_rumble).
  virtual std::uint64_t feedback_sequence() const = 0;
  // The current feedback in list order; valid until the next call on the device.
  virtual std::span<const FeedbackValue> poll_feedback() = 0;
  virtual void set_rumble(float /*large*/, float /*small*/) {}
  // Gives the driver resources back ahead of destruction.
  virtual void release() {}
};

// Writes one named value into a pin state: "dpad" as a vector presses the directions beyond
// ±0.5 (strictly), "left_stick"/"right_stick" as a vector write both axes, anything else is one
// write of the value as a number and as a button.
void write_named_input(hidmaestro::PinState& pins, std::string_view name, core::Signal value);

}  // namespace tavix::virtual_devices
