#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pivora::records {

// Where in the motion processing a custom filter runs.
enum class Stage : std::uint8_t { raw_gyro, before_builtin, after_builtin };

// One custom IMU filter script of a profile (an entry of gyro.motion.custom_filters).
struct FilterConfig {
  std::uint32_t api_version = 1;
  std::string id;
  std::string name;
  bool enabled = true;
  bool requires_accel = false;
  Stage stage = Stage::before_builtin;
  std::string source;
  // Named numeric parameters; a std::map keeps them in ascending key order, as they are written.
  std::map<std::string, double> params;

  bool operator==(const FilterConfig&) const = default;
};

}  // namespace pivora::records
