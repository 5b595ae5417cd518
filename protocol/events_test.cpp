/*
 * Writes sample events through the plain write_ipc_message and compares the whole text with a
 * literal. This fixes key order, number format, escaping and the treatment of absent values at
 * once. The samples are built first and compared in one loop at the end.
 */
#include "protocol/events.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pivora::protocol {
namespace {

// The writer appends, so each call starts from a new empty string.
std::string text(const Event& event) {
  std::string out;
  write_ipc_message(out, event);
  return out;
}

TEST(Events, EveryVariantByteExact) {
  // Infinity has no JSON form, so "degrees" is expected as null, the same text that the absent
  // error gives.
  GameAngleMeasurement measured{"yaw",        std::numeric_limits<float>::infinity(), 1.5f,
                                std::nullopt, records::GyroOutput::right_stick,       2.0f};
  records::SensorCalibration sensor;
  // Fills one side of one axis, so the expected text shows [1.0,null] beside two untouched
  // [null,null] pairs.
  sensor.accel_faces[0] = {1.0f, std::nullopt};
  struct Case {
    Event event;
    std::string expected;
  };
  // Filled by push_back because Event can hold a unique_ptr and cannot be copied, which an
  // initializer list would require.
  std::vector<Case> cases;
  cases.push_back({Hello{33, "0.19.12"}, R"({"type":"hello","protocol":33,"version":"0.19.12"})"});
  cases.push_back({Reply{7, true, std::nullopt, std::nullopt},
                   R"({"type":"reply","id":7,"ok":true,"error":null})"});
  cases.push_back({Reply{18446744073709551615u, false, "busy", measured},
                   R"({"type":"reply","id":18446744073709551615,"ok":false,"error":"busy",)"
                   R"("measurement":{"axis":"yaw","degrees":null,"peak":1.5,"error":null,)"
                   R"("output":"right_stick","scale":2.0}})"});
  cases.push_back({DevicesEvent{}, R"({"type":"devices","devices":[]})"});
  cases.push_back({CalibrationButton{*codec::parse_uuid("6BA7B8109DAD11D180B400C04FD430C8"),
                                     CalibrationControl::back},
                   R"({"type":"calibration_button","session_id":)"
                   R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8","button":"back"})"});
  cases.push_back({CalibrationEvent{"dev", {0.5f, -1.0f, 0.0f}, sensor},
                   R"({"type":"calibration","device_path":"dev","bias":[0.5,-1.0,0.0],)"
                   R"("sensor":{"accel_offset":[0.0,0.0,0.0],"accel_scale":[1.0,1.0,1.0],)"
                   R"("gyro_sign":[1.0,1.0,1.0],"accel_sign":[1.0,1.0,1.0],)"
                   R"("mounting":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0],"gyro_noise_dps":0.0,)"
                   R"("accel_noise_g":0.0,"accel_faces":[[1.0,null],[null,null],[null,null]]}})"});
  // The expected text is a raw string, so its backslashes are literal: the line feed, the quotes
  // and the control byte are escaped, while the Chinese characters pass through as they are.
  cases.push_back(
      {Log{"a\nb \"q\" \x01 中文"}, R"({"type":"log","message":"a\nb \"q\" \u0001 中文"})"});
  for (const Case& c : cases) EXPECT_EQ(text(c.event), c.expected);
}

}  // namespace
}  // namespace pivora::protocol
