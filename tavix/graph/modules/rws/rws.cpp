/*
 * Computes one tick of aim from a rotation rate and a stick position, keeping the state between
 * ticks in a float list, a turning filter, a stick tracker and a turn queue. rws_step first
 * settles the speed gate, which decides whether a flick may start, then runs flick_part_one and
 * its flick_turn, and only then reads the engagement they left behind. Flicks, rotation, stick aim
 * and delayed catch-up are then summed into a mouse part and a stick part. Degrees that a stick
 * cannot deliver in one tick are carried over rather than dropped. queue_flick_pins feeds the turn
 * queue, which flick_part_one advances.
 */
#include "tavix/graph/modules/rws/rws.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavix/core/menu.h"
#include "tavix/core/param_table.h"
#include "tavix/graph/modules/shared/param_clamp.h"

namespace tavix::graph {
namespace {

using core::Signal;
using core::Vec2;

constexpr float kRwsPi = std::numbers::pi_v<float>;
constexpr float kRwsDegPerRad = 57.29578f;
constexpr float kFullRate = 2000.0f;  // °/s of a normalized rate of 1

// Slots of the step's float list.
enum Slot : std::size_t {
  kEngaged = 0,
  kLastAngle = 1,
  kFlickLeftDeg = 2,
  kFlickLeftS = 3,
  kReleaseTimer = 4,
  kTurnPending = 5,
  kCalMeasured = 6,
  kCalAxis = 7,
  kCalPeak = 8,
  kStickCarry = 9,
  // Accumulated stick turning in radians since engagement; kTurnDone is the filtered part of it
  // already moved to kTurnPending, which is in degrees.
  kTurnRaw = 10,
  kTurnDone = 11,
  // Gate state: 0 idle, 1 timing a push, 2 slow aiming, 3 a flick has engaged.
  kSpeedState = 12,
  kSpeedTimer = 13,
  // Stick aim in degrees collected while a push is still being timed; it moves to the catch-up
  // slots, or is dropped if the push becomes a flick.
  kHeldX = 14,
  kHeldY = 15,
  kCatchupX = 16,
  kCatchupY = 17,
  kCatchupS = 18,
  kQueuedStick = 19,
  kFlickTotalDeg = 20,
  kFlickTotalS = 21,
};
// The two flick totals lie past these 20 slots. flick_turn asks for 22, and the clearing loop in
// flick_part_one checks the size for that reason.
constexpr std::size_t kStepSlots = 20;
constexpr std::size_t kFlickSlots = 22;

constexpr std::uint8_t kFilterPrimed = 1;
// Makes the next filter pass start from the current raw angle with zero velocity, so nothing from
// an earlier push leaks in.
constexpr std::uint8_t kFilterReset = 2;

float length(Vec2 v) {
  return std::sqrt(v.x * v.x + v.y * v.y);
}

// What the first part of the flick stage hands to the rest of the step.
struct FlickPartOne {
  float turn_deg = 0.0f;       // degrees for the main mouse output
  float flick_stick_x = 0.0f;  // deflection for the main stick
  float flick_value = 0.0f;    // output 2
  // Degrees from queued mouse turns, sent to the main mouse output whenever the Flick output does
  // not carry them.
  float queue_mouse_deg = 0.0f;
  // Set when the queued stick degrees were already paid into the Flick output, so rws_step must
  // not pay them into the main stick too.
  bool part_two_done = false;
};

// Pays queued stick degrees into a stick component x within the deflection left.
void pay_queued_stick(float& queued, float& x, float o) {
  if (!(o > 0.0f) || queued == 0.0f) return;
  const float g = queued > 0.0f ? 1.0f : -1.0f;
  const float room = std::max(1.0f - x * g, 0.0f) * o;
  const float take = std::min(std::fabs(queued), room) * g;
  queued -= take;
  x += take / o;
}

// Engagement, the flick itself and the turning of an engaged stick; returns the degrees turned
// this tick.
float flick_turn(const RwsParams& p, std::vector<float>& s, TurnFilter& filter, Vec2 stick,
                 float dt, float dt_in, bool sub_step, bool may_start) {
  // dt paces what is paid out, while dt_in only drives the release timer. At dt = 0 smoothed
  // flicks and pending turning therefore stand still, but engagement and angle changes are still
  // picked up.
  const float mag = length(stick);
  const float dz = std::min(p.flick_deadzone, 0.99f);
  float v = 0.0f;
  grow_slots(s, kFlickSlots);
  if (p.flick_only) {
    s[kTurnPending] = 0.0f;
    s[kTurnRaw] = 0.0f;
    s[kTurnDone] = 0.0f;
    filter.flag = kFilterReset;
  }
  // The release threshold sits below the engagement deadzone, so a stick wavering at the edge does
  // not flick repeatedly. A deadzone of 0.85 without a ratio gives 0.425.
  const float thr = p.flick_release_ratio
                        ? std::min(dz, std::max(std::min(dz, 0.15f), *p.flick_release_ratio * dz))
                        : std::min(0.7f, std::max(0.15f, 0.5f * dz));
  const float stabilise_ms = p.flick_stabilise_ms;

  if (mag >= thr) {
    const float out_time = s[kReleaseTimer];
    s[kReleaseTimer] = 0.0f;
    const float a = std::atan2(stick.x, stick.y);
    if (s[kEngaged] > 0.5f) {
      float d = a - s[kLastAngle];
      // Takes the short way round where atan2 wraps: from 170 to -170 degrees the difference is
      // -340, which becomes +20.
      if (d > kRwsPi) {
        d -= 2.0f * kRwsPi;
      } else if (d < -kRwsPi) {
        d += 2.0f * kRwsPi;
      }
      // Coming back from inside the threshold on the far side is a jump, not a turn.
      const float turn =
          p.flick_only || (out_time > 0.0f && std::fabs(d) > kRwsPi / 2.0f) ? 0.0f : d;
      if (stabilise_ms > 0.0f) {
        s[kTurnRaw] += turn;
      } else {
        s[kTurnPending] += turn * kRwsDegPerRad;
      }
      // Updated even when the turn was discarded, so the next tick measures from the new position
      // instead of seeing the jump again.
      s[kLastAngle] = a;
    } else if (may_start && mag >= dz) {
      s[kEngaged] = 1.0f;
      s[kLastAngle] = a;
      s[kTurnRaw] = 0.0f;
      s[kTurnDone] = 0.0f;
      filter.flag = kFilterReset;
      float angle = a;
      if (p.flick_snap_mode != FlickSnap::None) {
        const float step = p.flick_snap_mode == FlickSnap::Four ? kRwsPi / 2.0f : kRwsPi / 4.0f;
        const float strength = p.flick_snap_strength;
        // Blends the snapped and the pushed angle. With four directions, a push at 50 degrees
        // snaps to 90; at strength 0.5 the flick goes to 70.
        angle = std::round(a / step) * step * strength + (1.0f - strength) * a;
      }
      float f = angle * kRwsDegPerRad;
      if (std::fabs(f) <= p.flick_fwd_dz_deg) f = 0.0f;
      // Scales the flick time by its share of a half turn. For 90 degrees, exponent 1 halves the
      // time and exponent 0 leaves it alone.
      const float k =
          f != 0.0f ? std::pow(std::fabs(f * 0.017453292f) / kRwsPi, p.flick_time_exponent) : 1.0f;
      s[kFlickLeftDeg] = 0.0f;
      s[kFlickLeftS] = 0.0f;
      const float t = (p.flick_smooth_ms / 1000.0f) * k;
      if (p.flick_smooth_ms > 0.5f && t > 0.0f) {
        s[kFlickLeftDeg] = f;
        s[kFlickLeftS] = t;
        s[kFlickTotalDeg] = f;
        s[kFlickTotalS] = t;
      } else {
        v = f;
      }
    }
  }

  // The stick must stay below the threshold for the whole disengage time; a shorter dip keeps the
  // engagement. What the filter still held back is flushed to the pending turn, so its lag loses
  // no degrees.
  if (mag < thr && s[kEngaged] > 0.5f) {
    s[kReleaseTimer] += dt_in;
    if (s[kReleaseTimer] >= p.flick_disengage_ms / 1000.0f) {
      s[kEngaged] = 0.0f;
      s[kTurnPending] += (s[kTurnRaw] - s[kTurnDone]) * kRwsDegPerRad;
      s[kTurnRaw] = 0.0f;
      s[kTurnDone] = 0.0f;
      filter.flag = kFilterReset;
    }
  }

  // The turning filter: a one-euro style low pass whose cutoff rises with the turning speed.
  if (stabilise_ms > 0.0f && !sub_step && !p.flick_only && s[kEngaged] > 0.5f) {
    const float x = s[kTurnRaw];
    const float e = std::max(dt, 0.000001f);
    const float tau_min = stabilise_ms / 1000.0f;
    if (filter.flag == kFilterPrimed) {
      const float a1 = 1.0f / (1.0f + 0.15915494f / e);
      filter.velocity += ((x - filter.prev_raw) / e - filter.velocity) * a1;
      filter.prev_raw = x;
      // At rest the time constant equals the stabilise time: 100 ms at a 10 ms tick gives an alpha
      // of 1 / 11. Faster turning raises the cutoff and cuts the lag.
      const float fc = 2.0f * std::fabs(filter.velocity) + 1.0f / (2.0f * kRwsPi * tau_min);
      const float alpha = 1.0f / (1.0f + (1.0f / (2.0f * kRwsPi * std::max(fc, 0.000001f))) / e);
      filter.value += (x - filter.value) * alpha;
    } else {
      filter.velocity = 0.0f;
      filter.prev_raw = x;
      filter.flag = kFilterPrimed;
      filter.value = x;
    }
    s[kTurnPending] += (filter.value - s[kTurnDone]) * kRwsDegPerRad;
    s[kTurnDone] = filter.value;
  }

  if (s[kFlickLeftS] > 0.0f) {
    const float r = s[kFlickLeftDeg];
    const float t = s[kFlickLeftS];
    const float t_next = std::max(t - dt, 0.0f);
    const float ease = p.flick_release_ease;
    float step;
    if (dt >= t) {
      step = r;
    } else if (ease > 0.0f) {
      // The step is whatever brings the remainder to the eased curve's value at the end of this
      // tick. For 90 degrees over 0.1 s with ease 0.5, a 0.05 s tick reaches a share of 0.75, so
      // 67.5 degrees are turned and 22.5 remain.
      const float f = flick_release_ease(1.0f - t_next / s[kFlickTotalS], ease);
      step = r - s[kFlickTotalDeg] * (1.0f - f);
    } else {
      // Dividing by the time left keeps the speed constant: 90 degrees over 0.1 s gives 9 degrees
      // for each 10 ms tick.
      step = r * dt / t;
    }
    s[kFlickLeftDeg] = r - step;
    s[kFlickLeftS] = t_next;
    v += step;
  }

  if (s[kTurnPending] != 0.0f) {
    // Spreads turning over several ticks: at 5 ms a fifth of the pending degrees is paid, at 25 ms
    // or more all of it.
    const float step = dt >= 0.025f ? s[kTurnPending] : s[kTurnPending] * dt / 0.025f;
    s[kTurnPending] -= step;
    v += step;
  }
  return v;
}

FlickPartOne flick_part_one(const RwsParams& p, NodeState& st, Vec2 stick, float dt, float dt_in,
                            bool sub_step, bool may_start, bool active, bool measuring) {
  std::vector<float>& s = st.numbers;
  float v = 0.0f;
  if (active) {
    v = flick_turn(p, s, st.turn_filter, stick, dt, dt_in, sub_step, may_start);
  } else {
    // Routing the flick off or measuring drops an unfinished flick and its carry. Queued pin turns
    // are not in this list and carry on.
    for (std::size_t i : {kEngaged, kFlickLeftDeg, kFlickLeftS, kReleaseTimer, kTurnPending,
                          kStickCarry, kTurnRaw, kTurnDone, kFlickTotalDeg, kFlickTotalS}) {
      if (i < s.size()) s[i] = 0.0f;
    }
    st.turn_filter.flag = kFilterReset;
  }

  FlickPartOne r;
  const float out_dps = p.stick_out_dps;
  float sd = 0.0f;
  if (p.flick_output == FlickOutput::Mouse) {
    s[kStickCarry] = 0.0f;
    r.flick_value = p.scale * v;
  } else {
    // A flick routed to a stick is paid at full deflection, the rest carried to later ticks.
    const float o = dt * out_dps;
    const float total = s[kStickCarry] + v;
    if (o > 0.0f) {
      // With a 10 ms tick and 360 degrees per second, at most 3.6 degrees fit. A flick of 90 gives
      // full deflection and carries 86.4.
      const float c = std::clamp(total, -o, o);
      s[kStickCarry] = total - c;
      sd = c / o;
    } else {
      s[kStickCarry] = total;
    }
    r.flick_value = p.flick_output == FlickOutput::Stick ? sd : 0.0f;
  }

  // Emptied before the queue advances, so no requested turn mixes into a measurement.
  if (measuring) {
    st.turn_queue.turns.clear();
    s[kQueuedStick] = 0.0f;
  }
  float mouse_deg = 0.0f;
  float stick_deg = 0.0f;
  st.turn_queue.advance(dt, mouse_deg, stick_deg);
  s[kQueuedStick] += stick_deg;

  if (p.flick_out_wired && p.flick_output != FlickOutput::Both) {
    // The Flick output carries the flicks and the queued turns of its own target.
    if (p.flick_output == FlickOutput::Mouse) {
      r.flick_value += p.scale * mouse_deg;
    } else {
      r.queue_mouse_deg = mouse_deg;
      pay_queued_stick(s[kQueuedStick], r.flick_value, dt * out_dps);
      r.part_two_done = true;
    }
  } else {
    r.queue_mouse_deg = mouse_deg;
    if (p.flick_output == FlickOutput::Both) {
      r.turn_deg = v;
      r.flick_stick_x = sd;
    }
  }
  return r;
}

Vec2 read_rotation(std::span<const Signal> inputs) {
  if (inputs.empty()) return {};
  const Signal& in = inputs[0];
  if (in.is_vec2()) return {in.vec2_value().x * kFullRate, in.vec2_value().y * kFullRate};
  if (in.is_float()) return {in.float_value() * kFullRate, 0.0f};
  return {};
}

using Rw = RwsParams;

// One table serves both the defaults and the reading. The lower bounds on stick_out_dps and
// flick_deadzone matter because rws_step divides by them. flick_smooth_ms has no bound here, so
// its users apply their own.
constexpr auto kRwsParams = core::param_table(
    core::number("scale", &Rw::scale, 100.0f), core::number("rws", &Rw::rws, 1.0f),
    core::number("max_rate_dps", &Rw::max_rate_dps, 360.0f),
    core::number("stick_out_dps", &Rw::stick_out_dps, 360.0f, core::at_least(1.0f)),
    core::number("stick_aim_rws", &Rw::stick_aim_rws, 1.0f),
    core::number("gyro_vh_ratio", &Rw::gyro_vh_ratio, 1.0f, core::at_least(0.0f)),
    core::number("stick_vh_ratio", &Rw::stick_vh_ratio, 1.0f, core::at_least(0.0f)),
    core::number("flick_deadzone", &Rw::flick_deadzone, 0.85f, core::at_least(0.05f)),
    core::optional_number("flick_release_ratio", &Rw::flick_release_ratio, {0.0f, 1.0f}),
    core::number("flick_disengage_ms", &Rw::flick_disengage_ms, 60.0f, {0.0f, 60.0f}),
    // Also the length of a flick pin without its own, taken as given there.
    core::number("flick_smooth_ms", &Rw::flick_smooth_ms, 100.0f),
    core::number("flick_time_exponent", &Rw::flick_time_exponent, 0.0f, {0.0f, 2.0f}),
    core::number("flick_release_ease", &Rw::flick_release_ease, 0.0f, {0.0f, 1.0f}),
    core::number("flick_fwd_dz_deg", &Rw::flick_fwd_dz_deg, 0.0f, {0.0f, 180.0f}),
    core::choice("flick_snap_mode", &Rw::flick_snap_mode, FlickSnap::None,
                 {{"four", FlickSnap::Four}, {"eight", FlickSnap::Eight}}),
    core::number("flick_snap_strength", &Rw::flick_snap_strength, 1.0f, {0.0f, 1.0f}),
    core::flag("flick_only", &Rw::flick_only, false),
    core::number("flick_stabilise_ms", &Rw::flick_stabilise_ms, 0.0f, {0.0f, 1000.0f}),
    core::number("flick_speed_ms", &Rw::flick_speed_ms, 0.0f, {0.0f, 2000.0f}),
    core::flag("flick_slow_lock", &Rw::flick_slow_lock, false),
    core::optional_number("flick_input_dt", &Rw::flick_input_dt),
    core::choice(
        "flick_output", &Rw::flick_output, FlickOutput::Mouse,
        {{"both", FlickOutput::Both}, {"main", FlickOutput::Both}, {"stick", FlickOutput::Stick}}),
    core::flag("_rws_flick_out_wired", &Rw::flick_out_wired, false),
    core::flag("stick_aim_enabled", &Rw::stick_aim_enabled, false),
    core::choice("cal_measure", &Rw::cal_measure, CalMeasure::Off,
                 {{"yaw", CalMeasure::Yaw}, {"pitch", CalMeasure::Pitch}}),
    core::choice("cal_output", &Rw::cal_output_stick, false, {{"stick", true}}),
    core::text("_rws_flick_device", &Rw::flick_device, ""),
    core::text("_rws_flick_stick", &Rw::flick_stick, ""),
    core::choice("suppress_source", &Rw::suppress_source, SuppressSource::Off,
                 {{"deadzone", SuppressSource::Deadzone}, {"full", SuppressSource::Full}}),
    core::flag("flick_target", &Rw::flick_target, false));

}  // namespace

// Fills only the members in the table; the composed pin names, block bank and ids are made in
// read.
RwsParams::RwsParams() {
  core::read_defaults(kRwsParams, *this);
}

RwsParams RwsParams::read(const core::NodeParams& params) {
  RwsParams p;
  core::read_params(params, kRwsParams, p);
  // Kept apart from the value because a key without a number still enables sub-steps, with dt
  // standing in for the missing time.
  p.has_flick_input_dt = core::find_param(params, "flick_input_dt") != nullptr;
  p.flick_stick_x = p.flick_stick + "_x";
  p.flick_stick_y = p.flick_stick + "_y";
  p.block_bank = "__src_block__:" + p.flick_device;
  static constexpr std::string_view kSuffixes[7] = {"",      "_x",    "_y",    "_up",
                                                    "_down", "_left", "_right"};
  for (std::size_t i = 0; i < 7; ++i) {
    p.block_pins[i] = p.flick_stick + std::string(kSuffixes[i]);
    p.block_ids[i] = core::pin_catalog().index_of(p.block_pins[i]);
  }
  return p;
}

std::pair<bool, bool> read_flick_routing(std::span<const Signal> inputs, const RwsParams& p) {
  bool flick_on = true;
  if (inputs.size() >= 3) {
    const Signal& in = inputs[2];
    if (in.is_int()) {
      flick_on = in.int_value() != 0;
    } else if (in.is_bool()) {
      flick_on = in.bool_value();
    } else if (in.is_float()) {
      flick_on = in.float_value() > 0.5f;
    }
  }
  if (!flick_on) return {false, false};
  // Turning "Flick On" off disables stick aim as well. A Mouse or Stick flick counts as routed
  // only when its output is wired, while Both also reaches the main outputs and needs no wire.
  return {p.flick_out_wired || p.flick_output == FlickOutput::Both, p.stick_aim_enabled};
}

float flick_release_ease(float t, float strength) {
  const float progress = std::clamp(t, 0.0f, 1.0f);
  const float e = 2.0f * std::clamp(strength, 0.0f, 1.0f);
  // The two branches meet at strength 0.5, where both equal 1 - (1 - t)^2. At strength 1 the power
  // is 3, so half the time gives 0.875 of the flick.
  return e <= 1.0f ? progress + e * (progress - progress * progress)
                   : 1.0f - std::pow(1.0f - progress, e + 1.0f);
}

void rws_step(std::span<const Signal> inputs, const RwsParams& p, NodeState& st, float dt,
              std::vector<Signal>& out) {
  const auto [routed, stick_aim] = read_flick_routing(inputs, p);
  std::vector<float>& s = st.numbers;
  grow_slots(s, kStepSlots);

  const bool measuring = p.cal_measure != CalMeasure::Off;
  const float dt_in = p.flick_input_dt.value_or(dt);
  // A tick of zero length that only samples the stick: timers using dt_in advance, while payments
  // scaled by dt do not.
  const bool sub_step = dt == 0.0f && p.has_flick_input_dt;
  const Vec2 stick = inputs.size() >= 2 && inputs[1].is_vec2() ? inputs[1].vec2_value() : Vec2{};
  const float m = length(stick);
  const float t_smooth = at_least(p.flick_smooth_ms / 1000.0f, 0.0f);
  const float t_speed = p.flick_speed_ms / 1000.0f;
  const float out_dps = p.stick_out_dps;

  // Rotation rate in °/s.
  const Vec2 raw = read_rotation(inputs);
  float r = p.rws;
  Vec2 rate;
  // Measuring uses the plain rate of one axis, without the sensitivity or the vertical ratio, so
  // the total is in unscaled degrees. The tracker exists only during a yaw measurement, so each
  // one starts with a new tracker.
  if (p.cal_measure == CalMeasure::Pitch) {
    rate = {0.0f, raw.y};
    r = 1.0f;
    st.stick_turn_tracker.reset();
  } else if (p.cal_measure == CalMeasure::Yaw) {
    if (!st.stick_turn_tracker) st.stick_turn_tracker.emplace();
    rate = {raw.x + st.stick_turn_tracker->step({}, stick, dt), 0.0f};
    r = 1.0f;
  } else {
    rate = {raw.x, raw.y * p.gyro_vh_ratio};
    st.stick_turn_tracker.reset();
  }

  // The in-game turn measurement integrates the measured axis.
  if (measuring) {
    const float code = p.cal_measure == CalMeasure::Pitch ? 1.0f : 2.0f;
    // A new axis restarts the totals. Switching off clears only the axis code, so the last results
    // stay on the outputs until the next measurement begins.
    if (s[kCalAxis] != code) {
      s[kCalMeasured] = 0.0f;
      s[kCalPeak] = 0.0f;
      s[kCalAxis] = code;
    }
    s[kCalMeasured] += (code == 1.0f ? rate.y : rate.x) * dt;
  } else {
    s[kCalAxis] = 0.0f;
  }

  // The flick-speed gate: a push held past T_speed is slow aiming, a quicker one may flick.
  const bool gate = routed && !measuring && t_speed > 0.0f;
  bool slow_lock = p.flick_slow_lock;
  // Adds the held degrees to any catch-up still running and restarts its time for the whole
  // remainder.
  auto release_held = [&] {
    if (s[kHeldX] == 0.0f && s[kHeldY] == 0.0f) return;
    s[kCatchupX] += s[kHeldX];
    s[kCatchupY] += s[kHeldY];
    s[kHeldX] = 0.0f;
    s[kHeldY] = 0.0f;
    s[kCatchupS] = t_smooth;
  };
  if (!gate) {
    // Closing the gate in the middle of a push still pays out the aim held so far.
    release_held();
    s[kSpeedState] = 0.0f;
    slow_lock = false;
  } else if (s[kSpeedState] == 0.0f) {
    if (m >= 0.1f) {
      s[kSpeedState] = 1.0f;
      s[kSpeedTimer] = 0.0f;
    }
  } else if (s[kSpeedState] == 1.0f) {
    s[kSpeedTimer] += dt_in;
    if (m < 0.1f) {
      release_held();
      s[kSpeedState] = 0.0f;
    } else if (s[kSpeedTimer] >= t_speed) {
      release_held();
      s[kSpeedState] = 2.0f;
    }
  } else if (s[kSpeedState] == 2.0f) {
    if (m < 0.1f) s[kSpeedState] = 0.0f;
  }
  // Uses this tick's gate state, so it must be settled before flick_part_one runs.
  const bool may_start = !(slow_lock && s[kSpeedState] == 2.0f);

  const FlickPartOne flick =
      flick_part_one(p, st, stick, dt, dt_in, sub_step, may_start, routed && !measuring, measuring);
  if (gate) {
    // An engaged push proved to be a flick, so the aim held while timing it is discarded. State 3
    // then lasts until the stick is both disengaged and back near the centre.
    if (s[kEngaged] > 0.5f) {
      s[kSpeedState] = 3.0f;
      s[kHeldX] = 0.0f;
      s[kHeldY] = 0.0f;
    } else if (m < 0.1f && s[kSpeedState] == 3.0f) {
      s[kSpeedState] = 0.0f;
    }
  }

  // Flick degrees are already view degrees and skip the sensitivity r. Rotation at 100 degrees per
  // second over 10 ms with r = 2 and scale 100 gives 200 counts.
  Vec2 mouse{(flick.queue_mouse_deg + flick.turn_deg) * p.scale + dt * rate.x * p.scale * r,
             dt * rate.y * p.scale * r};
  Vec2 out_stick{rate.x * r / out_dps + flick.flick_stick_x, rate.y * r / out_dps};

  // Stick aim from the flick stick: below the deadzone while flicks are routed, anywhere in the
  // gate's slow state or when no flick is routed.
  const float gate_state = gate ? s[kSpeedState] : 0.0f;
  if (stick_aim && !measuring && gate_state != 3.0f) {
    const float dz = std::min(p.flick_deadzone, 0.99f);
    bool aim = false;
    float f = 0.0f;
    if (slow_lock && gate_state == 2.0f) {
      aim = m > 0.0001f;
      f = std::min(1.0f, m / dz);
    } else if (slow_lock || routed) {
      aim = m > 0.0001f && m < dz;
      // Reaches the full aim rate at the deadzone's edge: with a deadzone of 0.8, a deflection of
      // 0.4 aims at half rate.
      f = std::min(1.0f, m / dz);
    } else {
      aim = m > 0.0001f;
      f = std::min(1.0f, m);
    }
    if (aim) {
      const float base = p.stick_aim_rws * p.max_rate_dps * f;
      const Vec2 a{base * stick.x / m, base * p.stick_vh_ratio * stick.y / m};
      if (gate_state == 1.0f) {
        // Uses dt_in so that sub-steps count towards the held angle too.
        s[kHeldX] += dt_in * a.x;
        s[kHeldY] += dt_in * a.y;
      } else {
        out_stick.x += a.x / out_dps;
        out_stick.y += a.y / out_dps;
        mouse.x += p.scale * dt * a.x;
        mouse.y += p.scale * dt * a.y;
      }
    }
  }

  // Held stick aim released over its catch-up time.
  if (!sub_step && (s[kCatchupX] != 0.0f || s[kCatchupY] != 0.0f)) {
    const float t = s[kCatchupS];
    // Taking everything once dt reaches t also avoids dividing by a catch-up time of zero.
    const Vec2 rel = dt >= t ? Vec2{s[kCatchupX], s[kCatchupY]}
                             : Vec2{s[kCatchupX] * dt / t, s[kCatchupY] * dt / t};
    s[kCatchupX] -= rel.x;
    s[kCatchupY] -= rel.y;
    s[kCatchupS] = std::max(t - dt, 0.0f);
    if (rel.x != 0.0f || rel.y != 0.0f) {
      mouse.x += p.scale * rel.x;
      mouse.y += p.scale * rel.y;
      if (dt > 0.0f) {
        out_stick.x += rel.x / dt / out_dps;
        out_stick.y += rel.y / dt / out_dps;
      }
    }
  }

  if (measuring) {
    // Taken before the clamp, so a peak above 1 shows a rate the stick cannot deliver: 720 against
    // 360 degrees per second records 2.
    s[kCalPeak] = std::max(s[kCalPeak], std::max(std::fabs(out_stick.x), std::fabs(out_stick.y)));
  }
  out_stick.x = std::clamp(out_stick.x, -1.0f, 1.0f);
  out_stick.y = std::clamp(out_stick.y, -1.0f, 1.0f);
  // Must follow the clamp, because the room for queued degrees is computed from the final
  // deflection.
  if (!flick.part_two_done) pay_queued_stick(s[kQueuedStick], out_stick.x, dt * out_dps);
  if (measuring) {
    if (p.cal_output_stick) {
      mouse = {};
    } else {
      out_stick = {};
    }
  }

  out.resize(5);
  out[0] = Signal::make_vec2(mouse);
  out[1] = Signal::make_vec2(out_stick);
  out[2] = Signal::make_vec2(flick.flick_value, 0.0f);
  out[3] = Signal::make_float(s[kCalMeasured]);
  out[4] = Signal::make_float(s[kCalPeak]);
}

void queue_flick_pins(const core::PinKeyMap<Signal>& macro_values, const RwsParams& p,
                      NodeState& st) {
  auto active = [](const Signal& v) {
    if (v.is_vec2()) return length(v.vec2_value()) >= 0.5f;
    return std::fabs(v.as_f32()) >= 0.5f;
  };
  auto& remembered = st.flick_pins;
  // Forgetting the names means a pin still active when the node becomes the target again queues a
  // new turn.
  if (!p.flick_target) {
    remembered.clear();
    return;
  }
  for (const auto& [key, value] : macro_values) {
    if (key.bank != "macro" || !core::is_flick_pin(key.pin) || !active(value)) continue;
    if (remembered.find(std::string_view(key.pin)) != remembered.end()) continue;
    if (const std::optional<core::FlickPin> pin = core::FlickPin::parse(key.pin)) {
      const float ms = pin->duration_ms ? static_cast<float>(*pin->duration_ms) : p.flick_smooth_ms;
      st.turn_queue.turns.push_back(
          {static_cast<float>(pin->angle), at_least(ms, 0.0f) / 1000.0f,
           pin->target == core::FlickTarget::Stick ? std::uint8_t{1} : std::uint8_t{0}});
    }
    // Also remembers names that failed to parse, so they are not parsed again on each tick while
    // active.
    remembered.emplace(key.pin);
  }
  // Names that left the active set may turn again when they come back.
  std::erase_if(remembered, [&](const std::string& name) {
    const auto it = macro_values.find(core::PinKeyView{"macro", name});
    return it == macro_values.end() || !active(it->second);
  });
}

}  // namespace tavix::graph
