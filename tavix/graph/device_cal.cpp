#include "tavix/graph/device_cal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace tavix::graph {
namespace {

using core::Json;
using core::NodeParams;

bool is_number(const Json& v) {
  return v.is_number();
}

float as_f32(const Json& v) {
  return core::param_f32(&v, 0.0f);
}

// The first n elements when all of them are numbers.
template <std::size_t N>
bool read_leading_numbers(const NodeParams& params, std::string_view name,
                          std::array<float, N>& out) {
  auto items = core::param_array(params, name);
  if (!items || items->size() < N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!is_number((*items)[i])) return false;
  }
  for (std::size_t i = 0; i < N; ++i) out[i] = as_f32((*items)[i]);
  return true;
}

void read_signs(const NodeParams& params, std::string_view name, std::array<float, 3>& signs) {
  auto items = core::param_array(params, name);
  if (!items) return;
  for (std::size_t i = 0; i < 3 && i < items->size(); ++i) {
    const Json& v = (*items)[i];
    if (v.is_boolean() && v.get<bool>()) signs[i] = -1.0f;
  }
}

void read_radial(const NodeParams& params, std::string_view name, std::array<float, 72>& table) {
  auto items = core::param_array(params, name);
  if (!items) return;
  for (std::size_t i = 0; i < table.size() && i < items->size(); ++i) {
    const Json& v = (*items)[i];
    if (is_number(v)) table[i] = as_f32(v);
  }
}

core::Vec2 read_center(const NodeParams& params, std::string_view name) {
  std::array<float, 2> c{};
  if (!read_leading_numbers(params, name, c)) return {};
  return {c[0], c[1]};
}

float pad_fraction(const NodeParams& params, const std::string& name) {
  return std::clamp(core::param_f32(params, name, 0.0f), 0.0f, 0.4f);
}

}  // namespace

TouchpadCalibration TouchpadCalibration::from_params(const NodeParams& params, char pad) {
  const std::string prefix = std::string("tpad_") + pad + "_";
  TouchpadCalibration t;
  read_radial(params, prefix + "radial", t.radial);
  t.deadzone = pad_fraction(params, prefix + "deadzone");
  t.offset = pad_fraction(params, prefix + "offset");
  if (pad == 'r') t.offset = -t.offset;
  return t;
}

bool TouchpadCalibration::is_identity() const {
  for (float r : radial) {
    if (r != 1.0f) return false;
  }
  return deadzone == 0.0f && offset == 0.0f;
}

DeviceCalibration DeviceCalibration::from_params(const NodeParams& params) {
  DeviceCalibration c;

  if (auto items = core::param_array(params, "gyro_orient_matrix"); items && items->size() >= 9) {
    for (std::size_t i = 0; i < 9; ++i) {
      const Json& v = (*items)[i];
      if (is_number(v)) c.matrix[i] = as_f32(v);
    }
    static constexpr std::array<float, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (std::size_t i = 0; i < 9; ++i) {
      if (std::fabs(c.matrix[i] - kIdentity[i]) > 0.01f) c.matrix_active = true;
    }
  }

  if (auto items = core::param_array(params, "orientation_baseline"); items && items->size() == 4) {
    std::array<float, 4> q{};
    for (std::size_t i = 0; i < 4; ++i) {
      const Json& v = (*items)[i];
      q[i] = is_number(v) ? as_f32(v) : 0.0f;
    }
    c.baseline = {q[0], q[1], q[2], q[3]};
  }
  {
    const core::Quat& b = c.baseline;
    c.baseline_active = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z + b.w * b.w) > 0.5f;
  }

  if (core::param_bool(params, "gyro_dz_enabled", false)) {
    const float width = core::param_f32(params, "gyro_dz_width", 2.0f);
    c.gyro_deadzone = std::max(width * core::param_f32(params, "gyro_noise_floor", 0.0f), 0.0f);
    c.accel_deadzone = std::max(width * core::param_f32(params, "accel_noise_floor", 0.0f), 0.0f);
  }

  read_leading_numbers(params, "gyro_offset", c.gyro_offset);
  read_leading_numbers(params, "accel_offset", c.accel_offset);
  read_signs(params, "gyro_invert", c.gyro_sign);
  read_signs(params, "accel_invert", c.accel_sign);
  c.lstick_center = read_center(params, "lstick_center");
  c.rstick_center = read_center(params, "rstick_center");
  read_radial(params, "lstick_radial", c.lstick_radial);
  read_radial(params, "rstick_radial", c.rstick_radial);
  const auto unit = [](const std::array<float, 72>& t) {
    return std::all_of(t.begin(), t.end(), [](float k) { return k == 1.0f; });
  };
  c.lstick_radial_unit = unit(c.lstick_radial);
  c.rstick_radial_unit = unit(c.rstick_radial);

  c.ltrig_min = core::param_f32(params, "ltrig_min", 0.0f);
  c.ltrig_max = core::param_f32(params, "ltrig_max", 1.0f);
  c.rtrig_min = core::param_f32(params, "rtrig_min", 0.0f);
  c.rtrig_max = core::param_f32(params, "rtrig_max", 1.0f);
  c.digital_triggers = core::param_bool(params, "digital_triggers", false);
  c.ltrig_digital_threshold = core::param_f32(params, "ltrig_digital_threshold", 0.1f);
  c.rtrig_digital_threshold = core::param_f32(params, "rtrig_digital_threshold", 0.1f);
  c.trig_hysteresis = core::param_f32(params, "trig_hysteresis", 0.02f);
  c.trig_debounce_s = std::max(core::param_f32(params, "trig_debounce_ms", 4.0f), 4.0f) / 1000.0f;
  if (const Json* v = core::find_param(params, "deadzone_r"); v != nullptr && v->is_number()) {
    c.deadzone_r = as_f32(*v);
  }

  c.touchpads[0] = TouchpadCalibration::from_params(params, 'l');
  c.touchpads[1] = TouchpadCalibration::from_params(params, 'r');
  c.touchpads_active = !c.touchpads[0].is_identity() || !c.touchpads[1].is_identity();
  return c;
}

DeviceCal DeviceCal::from_params(const NodeParams& params) {
  DeviceCal d;
  d.deadzone = core::param_f32(params, "deadzone", 0.1f);
  d.gyro_multiplier = core::param_f32(params, "gyro_multiplier", 1.0f);
  d.calibration = DeviceCalibration::from_params(params);
  return d;
}

}  // namespace tavix::graph
