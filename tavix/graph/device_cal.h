// Per-device input settings of a graph, read from the parameters of its "device.source" nodes:
// the stick deadzone, the gyro multiplier and the device calibration record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavix/core/node_params.h"
#include "tavix/core/signal.h"

namespace tavix::graph {

// One touch pad's shaping: a radial gain per 5-degree sector, an edge margin and a horizontal
// centre shift.
struct TouchpadCalibration {
  std::array<float, 72> radial{};
  float deadzone = 0.0f;
  float offset = 0.0f;

  TouchpadCalibration() { radial.fill(1.0f); }
  // pad is 'l' or 'r'; the right pad's offset is stored negated.
  static TouchpadCalibration from_params(const core::NodeParams& params, char pad);
  bool is_identity() const;
};

struct DeviceCalibration {
  std::array<float, 3> gyro_offset{};
  std::array<float, 3> accel_offset{};
  std::array<float, 3> gyro_sign{1.0f, 1.0f, 1.0f};
  std::array<float, 3> accel_sign{1.0f, 1.0f, 1.0f};
  std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major mounting matrix
  bool matrix_active = false;
  core::Quat baseline{0.0f, 0.0f, 0.0f, 1.0f};
  bool baseline_active = false;
  float gyro_deadzone = 0.0f;
  float accel_deadzone = 0.0f;
  core::Vec2 lstick_center{};
  core::Vec2 rstick_center{};
  std::array<float, 72> lstick_radial{};
  std::array<float, 72> rstick_radial{};
  // The table is all ones: scaling by it gives every stick value back exactly, so it is skipped.
  bool lstick_radial_unit = true;
  bool rstick_radial_unit = true;
  float ltrig_min = 0.0f;
  float ltrig_max = 1.0f;
  float rtrig_min = 0.0f;
  float rtrig_max = 1.0f;
  float ltrig_digital_threshold = 0.1f;
  float rtrig_digital_threshold = 0.1f;
  float trig_hysteresis = 0.02f;
  float trig_debounce_s = 0.004f;
  bool digital_triggers = false;
  std::optional<float> deadzone_r;
  std::array<TouchpadCalibration, 2> touchpads{};  // left "l", right "r"
  bool touchpads_active = false;

  DeviceCalibration() {
    lstick_radial.fill(1.0f);
    rstick_radial.fill(1.0f);
  }
  // Never fails: malformed parameters keep their defaults.
  static DeviceCalibration from_params(const core::NodeParams& params);
};

// One device's entry in the graph's settings.
struct DeviceCal {
  float deadzone = 0.1f;
  float gyro_multiplier = 1.0f;
  DeviceCalibration calibration;

  static DeviceCal from_params(const core::NodeParams& params);
};

// What the per-pin correction does with a pin, decided from its name alone.
enum class SamplePinClass : std::uint8_t {
  Plain,
  Gyro,
  Accel,
  LeftTrigger,
  RightTrigger,
  Orientation,
  Stick
};

// What the per-pin correction needs of a pin's name, worked out once per name: its class, the
// side of a stick pin, whether a stick pin is the vector rather than one axis, and the axis
// (0 x, 1 y, 2 z) its last letter names.
struct SampleShape {
  SamplePinClass cls = SamplePinClass::Plain;
  bool left = false;    // a "left_" pin
  bool right = false;   // a "right_" pin
  bool vector = false;  // "left_stick" or "right_stick"
  std::uint8_t axis = 0;
};

// What the per-pin correction comes to for one shape under one calibration, worked out once
// for a sample corrected again and again: nothing, a centre taken off one axis or both, a
// trigger's range, or the whole correction (see correct_sample and fixed_sample).
struct SampleFix {
  enum class Kind : std::uint8_t { as_is, minus, minus_both, range, whole };
  Kind kind = Kind::whole;
  float a = 0.0f;  // minus: the centre's axis; minus_both: the centre's x; range: its low end
  float b = 0.0f;  // minus_both: the centre's y; range: its high end
};
// A device whose sticks the stick-rebound pass holds, with its window in seconds.
struct ReboundDevice {
  std::string device;
  double window = 0.04;
};

struct DeviceSettings {
  std::unordered_map<std::string, DeviceCal> devices;  // by device key
  // Some device needs the stateful preprocessing steps (accelerometer hold, digital triggers).
  bool any_active = false;
  // The devices the stick-rebound pass works on, in node order.
  std::vector<ReboundDevice> rebound;
  // The graph (or a subpatch of it) has a streaming module: only then is game feedback
  // collected for the devices.
  bool feedback_stream = false;
  // Handed out anew each time a graph builds its settings, never 0 for built ones: a step that
  // keeps results worked out from these settings knows by it whether they still hold. 0 for
  // settings made by hand, whose results are not kept.
  std::uint64_t serial = 0;
};

}  // namespace tavix::graph
