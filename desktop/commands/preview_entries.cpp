// The editors' previews: pure calculations over their arguments. The two cheapest answer on the
// delivering thread, the two bounded by the curve's size compute inside their task, and the
// simulations run on the blocking pool.

#include "codec/record.h"
#include "desktop/app/app_state.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/preview_jobs.h"
#include "desktop/commands/reply.h"
#include "desktop/previews/curve_previews.h"
#include "desktop/previews/preview_json.h"
#include "desktop/records/arguments.h"
#include "desktop/records/enum_names.h"
#include "records/profile_io.h"

namespace pivora::desktop::commands {
namespace {

using records::FloatPair;

// A JSON number as a 32-bit float.
float number(const Call& call, std::string_view key) {
  // Integers are accepted as well: the tests send `exponent` as 2 and `targetPercent` as 40. A
  // missing key and a null are both refused with a text naming `key`.
  return call.read(key, &codec::read_json_value_as<float>);
}

Outcome chart_reply(const std::expected<std::vector<previews::PreviewPoint>, std::string>& chart) {
  return reply_with(chart, previews::serialize_chart);
}

// The reads are done before the Body is built, in the order the keys should be reported: with
// `filter` 1 and `signal` "wave" both bad, the text names `filter`. Swapping the two reads would
// change that reply.
Prepared preview_motion_filter_entry(const Call& call) {
  auto filter = call.read("filter", &deserialize_filter_config_value);
  const auto signal = call.read("signal", &read_enum_value<PreviewSignal>);
  // The body captures its own values and the handles, not `call`, so it does not depend on how
  // long the call lives.
  return Body([handles = call.handles(), filter = std::move(filter), signal] {
    // The lambda is not mutable, so `filter` is const here and the job's by-value parameter
    // receives a copy.
    return reply_with(preview_motion_filter(*handles->state, filter, signal),
                      previews::serialize_filter_preview);
  });
}

Prepared preview_motion_stability_entry(const Call& call) {
  auto gyro = call.read("gyro", &codec::RecordIo<records::Gyro>::from_json_value);
  // A missing key and a null both come out as no measurement, but a value of the wrong type, such
  // as "3", is still refused.
  const auto sensor_noise = call.read_opt("sensorNoise", &codec::read_json_value_as<float>);
  return Body([handles = call.handles(), gyro = std::move(gyro), sensor_noise] {
    return reply_with(preview_motion_stability(*handles->state, gyro, sensor_noise),
                      previews::serialize_stability_preview);
  });
}

Prepared preview_gyro_acceleration_entry(const Call& call) {
  auto acceleration =
      call.read("acceleration", &codec::RecordIo<records::GyroAcceleration>::from_json_value);
  // Only a JSON boolean is accepted; the string "true" is an invalid type.
  const bool jsm = call.boolean("jsm");
  return Body([handles = call.handles(), acceleration = std::move(acceleration), jsm] {
    return chart_reply(preview_gyro_acceleration(*handles->state, acceleration, jsm));
  });
}

Prepared preview_flick_release_entry(const Call& call) {
  const float strength = number(call, "strength");
  return Body([handles = call.handles(), strength] {
    return chart_reply(preview_flick_release(*handles->state, strength));
  });
}

Prepared preview_stick_mouse_response_entry(const Call& call) {
  const float exponent = number(call, "exponent");
  // No handles are captured because the calculation needs nothing but the exponent. The range is
  // judged there and not by the read: 0.99 reads as a number and is then refused.
  return Body([exponent] {
    return reply_with(previews::stick_mouse_response_preview(exponent), previews::serialize_pairs);
  });
}

Prepared preview_right_stick_curve_entry(const Call& call) {
  // A key the record does not know, such as `shape`, fails this read instead of being ignored.
  auto curve = call.read("curve", &codec::RecordIo<records::RightStickCurve>::from_json_value);
  const float target = number(call, "targetPercent");
  return Body([curve = std::move(curve), target] {
    return reply_with(previews::right_stick_curve_preview(curve, target),
                      previews::serialize_right_stick_preview);
  });
}

Prepared split_bezier_curve_entry(const Call& call) {
  // An item that is not a pair, such as [0, 0, 0], fails here with the argument's name. The number
  // of points is not checked by this read.
  auto points = call.read("points", &codec::read_json_value_as<std::vector<FloatPair>>);
  const float travel = number(call, "travel");
  // Names match by exact case: "game" reads, "Game" is an unknown variant.
  const auto domain = call.read("domain", &read_enum_value<CurveDomain>);
  return Body([points = std::move(points), travel, domain] {
    return reply_with(previews::split_bezier_segment(points, travel, domain),
                      previews::serialize_bezier_split);
  });
}

Prepared preview_bezier_travel_entry(const Call& call) {
  auto points = call.read("points", &codec::read_json_value_as<std::vector<FloatPair>>);
  const float target = number(call, "targetPercent");
  return Body([points = std::move(points), target] {
    // The reply is a bare JSON number: 50.0 for a straight line and a target of 50.
    return reply_with(previews::bezier_travel_preview(points, target), previews::serialize_number);
  });
}

// The pool entries are those that go through preview_jobs.h and pass the state; the sync and task
// entries call the calculations directly.
constexpr CommandEntry kEntries[] = {
    {"preview_motion_filter", Execution::pool, preview_motion_filter_entry},
    {"preview_motion_stability", Execution::pool, preview_motion_stability_entry},
    {"preview_gyro_acceleration", Execution::pool, preview_gyro_acceleration_entry},
    {"preview_stick_mouse_response", Execution::sync, preview_stick_mouse_response_entry},
    {"preview_right_stick_curve", Execution::task, preview_right_stick_curve_entry},
    {"split_bezier_curve", Execution::task, split_bezier_curve_entry},
    {"preview_bezier_travel", Execution::sync, preview_bezier_travel_entry},
    {"preview_flick_release", Execution::pool, preview_flick_release_entry},
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const CommandEntry> preview_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
