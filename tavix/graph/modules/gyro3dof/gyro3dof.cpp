#include "tavix/graph/modules/gyro3dof/gyro3dof.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tavix/core/param_table.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/shared/param_clamp.h"

namespace tavix::graph {
namespace {

using core::Quat;
using core::Signal;
using core::Vec3;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kDegPerRad = 57.295776f;
constexpr float kFullRateRad = 34.906586f;  // 2000 °/s, the normalized rate of 1, in rad/s

// Slots of the node's float list.
enum Slot : std::size_t {
  kSteerH = 0,
  kSteerV = 1,
  kGravity = 2,  // 2..4
  kSteerResetLevel = 5,
  kSteerReset = 6,
  kOrient = 7,  // 7..10, x y z w
  kOrientResetLevel = 11,
  kOrientReset = 12,
  kDriftRef = 13,  // 13..15
  kRestTime = 16,
  kNeutral = 17,  // 17..20
  kEdgeR = 21,
  kEdgeH = 22,
  kEdgeV = 23,
  kEdgeSvX = 24,
  kEdgeSvY = 25,
  kEdgeMx = 26,
  kEdgeMy = 27,
  kEdgePrimed = 29,
};
constexpr std::size_t kNodeSlots = 17;
constexpr std::size_t kOrientSlots = 30;

Vec3 vec3_at(const std::vector<float>& s, std::size_t i) {
  return {s[i], s[i + 1], s[i + 2]};
}
void store_vec3(std::vector<float>& s, std::size_t i, Vec3 v) {
  s[i] = v.x;
  s[i + 1] = v.y;
  s[i + 2] = v.z;
}
Quat quat_at(const std::vector<float>& s, std::size_t i) {
  return {s[i], s[i + 1], s[i + 2], s[i + 3]};
}
void store_quat(std::vector<float>& s, std::size_t i, Quat q) {
  s[i] = q.x;
  s[i + 1] = q.y;
  s[i + 2] = q.z;
  s[i + 3] = q.w;
}

// Smoothstep (3 − 2t)·t².
float smooth(float t) {
  return (3.0f - 2.0f * t) * t * t;
}

// The share of what is left to undo that an eased reset takes this tick: the step's part of the
// progress still to go, so the reset ends exactly at zero when its time is up (taking a fixed
// share each tick would leave about a third of the angle when the progress runs out).
float reset_share(float step, float progress_left) {
  return std::clamp(step / progress_left, 0.0f, 1.0f);
}

// A rising edge of the Reset input against the level remembered in slot `level`.
bool reset_edge(std::span<const Signal> inputs, std::vector<float>& s, std::size_t level) {
  const bool on = inputs.size() > 1 && inputs[1].as_bool();
  const bool edge = s[level] < 0.5f && on;
  s[level] = on ? 1.0f : 0.0f;
  return edge;
}

Vec3 rate_for_space(Gyro3dofSpace space, Vec3 g, Vec3 gravity, float roll_contribution,
                    float& vertical) {
  switch (space) {
    case Gyro3dofSpace::PitchYaw:
      vertical = g.y;
      return {g.z - g.x * roll_contribution / 100.0f, 0, 0};
    case Gyro3dofSpace::PitchRoll:
      vertical = g.y;
      return {g.x, 0, 0};
    case Gyro3dofSpace::World:
    case Gyro3dofSpace::Player:
      break;
  }
  // Yaw about gravity, and the pitch left over.
  const float u = -g.x * gravity.x + g.y * gravity.y + g.z * gravity.z;
  vertical = g.y - gravity.y * u;
  return {u, 0, 0};
}

// Yaw, pitch and roll of an output-basis orientation, in degrees.
struct Angles {
  float yaw = 0.0f;
  float pitch = 0.0f;
  float roll = 0.0f;
};
Angles angles_of(Quat q) {
  const Vec3 x = core::quat_rotate(q, {1.0f, 0.0f, 0.0f});
  const Vec3 y = core::quat_rotate(q, {0.0f, 1.0f, 0.0f});
  return {std::atan2(-x.y, x.x) * kDegPerRad,
          std::atan2(x.z, std::sqrt(x.x * x.x + x.y * x.y)) * kDegPerRad,
          std::asin(std::clamp(y.z, -1.0f, 1.0f)) * kDegPerRad};
}

struct OrientationResult {
  std::optional<Quat> output;  // in the output basis
  bool from_device = false;
};

// Integration, eased reset, drift correction, recentring and heading reset of the computed
// orientation (slots 7 to 20), and the choice of the orientation that is output.
OrientationResult track_orientation(std::span<const Signal> inputs, const Gyro3dofParams& p,
                                    const Gyro3dofSensors& sensors, Vec3 gyro, Vec3 accel,
                                    std::vector<float>& s, float dt) {
  const bool edge = reset_edge(inputs, s, kOrientResetLevel);
  if (s[kOrient] == 0.0f && s[kOrient + 1] == 0.0f && s[kOrient + 2] == 0.0f) {
    s[kOrient + 3] = 1.0f;
  }
  Quat q = quat_at(s, kOrient);

  const float k = kFullRateRad / sensors.gyro_mult * p.orient_scale;
  const Vec3 omega{k * (p.inv_pitch ? -1.0f : 1.0f) * gyro.y,
                   -k * (p.inv_yaw ? -1.0f : 1.0f) * gyro.z, -k * gyro.x};
  const float w_len = core::length(omega);
  if (dt > 0.0f && w_len > 0.000001f) {
    q = core::quat_normalize(core::quat_mul(q, core::quat_from_axis_angle(omega, w_len * dt)));
  }

  // Eased reset towards the identity.
  if (edge) s[kOrientReset] = 1.0f;
  const float ease = p.reset_ease_in;
  if (ease > 0.001f && s[kOrientReset] > 0.001f) {
    const float step = std::clamp(dt / ease, 0.0f, 1.0f);
    q = core::quat_slerp(q, core::kQuatIdentity, reset_share(step, s[kOrientReset]));
    s[kOrientReset] = std::max(s[kOrientReset] - step, 0.0f);
  } else if (ease <= 0.001f && edge) {
    q = core::kQuatIdentity;
    s[kOrientReset] = 0.0f;
  }

  // Gravity in the integration basis; measured only while the accelerometer reads something.
  const float a_len = core::length(accel);
  const bool has_accel = a_len > 0.0001f;
  const Vec3 body_gravity = has_accel ? Vec3{-accel.y, accel.z, -accel.x} * (1.0f / a_len) : Vec3{};
  Vec3 ref = vec3_at(s, kDriftRef);
  auto ref_set = [&] { return core::dot(ref, ref) >= 0.5f; };

  const float drift = p.orient_drift;
  if (dt > 0.0f && drift > 0.0f && has_accel) {
    // Correct only while turning slowly and reading about one gravity (8 units to 1 g).
    const float w1 = std::clamp(1.0f - w_len / 0.6f, 0.0f, 1.0f);
    const float w2 = std::clamp(1.0f - 25.0f * std::fabs(8.0f * a_len - 1.0f), 0.0f, 1.0f);
    const float w = w1 * w2;
    const Vec3 g = core::quat_rotate(q, body_gravity);
    if (!ref_set() || edge || s[kOrientReset] > 0.001f) {
      if (w > 0.5f) ref = g;
    } else if (w > 0.0f) {
      const float gain = std::min(1.0f, w * drift * drift * 8.0f * dt);
      const Vec3 c = core::cross(g, ref) * gain;
      const float c_len = core::length(c);
      if (c_len != 0.0f) {
        q = core::quat_normalize(core::quat_mul(core::quat_from_axis_angle(c, c_len), q));
      }
    }
  }

  if (p.orient_auto_recenter) {
    if (core::length(gyro) < p.orient_recenter_thresh) {
      s[kRestTime] += dt;
    } else {
      s[kRestTime] = 0.0f;
    }
    if (dt > 0.0f && s[kRestTime] >= 3.0f) {
      q = core::quat_normalize(core::quat_slerp(q, core::kQuatIdentity, 1.0f - std::exp(-dt)));
      if (has_accel) ref = core::quat_rotate(q, body_gravity);
    }
  } else {
    s[kRestTime] = 0.0f;
  }

  if (p.device_id && sensors.orient_neutral) {
    // Keep pitch and roll, cancel the heading.
    store_quat(s, kNeutral, {0.0f, 0.0f, 0.0f, 0.0f});
    const Quat out = core::quat_y_up_to_z_up(q);
    const Quat y = core::heading_inverse(out);
    q = core::quat_z_up_to_y_up(core::quat_normalize(core::quat_mul(y, out)));
    if (ref_set()) ref = core::quat_rotate(core::quat_z_up_to_y_up(y), ref);
  }
  store_quat(s, kOrient, q);
  store_vec3(s, kDriftRef, ref);

  OrientationResult r;
  if (p.orient_source != OrientSource::Computed && sensors.device_orientation) {
    const Quat d = *sensors.device_orientation;
    if (edge) store_quat(s, kNeutral, d);
    const Quat n = quat_at(s, kNeutral);
    r.output =
        core::quat_dot(n, n) > 0.5f
            ? core::quat_normalize(core::quat_mul(core::quat_conj(core::quat_normalize(n)), d))
            : d;
    r.from_device = true;
  } else if (p.orient_source != OrientSource::Device) {
    r.output = core::quat_y_up_to_z_up(q);
  }
  return r;
}

// Pushes at the edge of the pointer's free zone (slots 21 to 29); replaces the two values.
void handle_edges(const Gyro3dofParams& p, const OrientationResult& o, float gyro_mult,
                  std::vector<float>& s, float dt, float& horizontal, float& vertical) {
  const Angles a = angles_of(*o.output);
  const bool pitch_roll = p.space == Gyro3dofSpace::PitchRoll;
  float h = pitch_roll ? a.roll : a.yaw;
  float v = a.pitch;
  if (o.from_device) {
    if (pitch_roll && p.inv_roll) h = -h;
    if (p.inv_yaw) h = -h;
    if (p.inv_pitch) v = -v;
  } else {
    if (pitch_roll && p.inv_yaw) h = -h;
    const float scale = std::max(std::fabs(p.orient_scale), 0.001f);
    h /= scale;
    v /= scale;
  }
  if (p.edge_x_only) v = 0.0f;
  const float r = std::sqrt(h * h + v * v);
  const float ux = r > 0.0f ? h / r : 0.0f;
  const float uy = r > 0.0f ? v / r : 0.0f;

  const bool primed = s[kEdgePrimed] > 0.5f;
  float nu_x = 0.0f;
  float nu_y = 0.0f;
  if (dt > 0.0f && primed) {
    nu_x = (h - s[kEdgeH]) / dt;
    nu_y = (v - s[kEdgeV]) / dt;
  }
  const float k = 1.0f - std::exp(-dt / 0.03f);
  const float sv_x = s[kEdgeSvX] + (nu_x - s[kEdgeSvX]) * k;
  const float sv_y = s[kEdgeSvY] + (nu_y - s[kEdgeSvY]) * k;

  const float zone = p.edge_zone_deg;
  float mx = s[kEdgeMx];
  float my = s[kEdgeMy];
  if (r <= zone) {
    mx = 0.0f;
    my = 0.0f;
  } else if (primed) {
    // Moving outward faster than the kept speed: keep this speed instead.
    const float outward = ux * sv_x + uy * sv_y;
    if (outward > 0.0f && std::sqrt(mx * mx + my * my) < outward) {
      mx = sv_x;
      my = sv_y;
    }
    const float decay = p.edge_decay_s;
    if (decay > 0.0f) {
      const float f = std::exp(-dt / decay);
      mx *= f;
      my *= f;
    }
  }
  s[kEdgeR] = r;
  s[kEdgeH] = h;
  s[kEdgeV] = v;
  s[kEdgeSvX] = sv_x;
  s[kEdgeSvY] = sv_y;
  s[kEdgeMx] = mx;
  s[kEdgeMy] = my;
  s[kEdgePrimed] = 1.0f;

  const float blend_deg = p.edge_blend_deg;
  float beta = 0.0f;
  if (r > zone) beta = blend_deg == 0.0f ? 1.0f : smooth(std::min((r - zone) / blend_deg, 1.0f));
  const float wx = 1.0f - (1.0f - p.edge_gyro_keep) * beta;
  const float wy = p.edge_x_only ? 1.0f : wx;

  float px = 0.0f;
  float py = 0.0f;
  if ((p.edge_mode == EdgeMode::Ramp || p.edge_mode == EdgeMode::Both) && r > zone) {
    const float ramp_deg = p.edge_ramp_deg;
    const float push =
        p.edge_max_dps * (ramp_deg == 0.0f ? 1.0f : smooth(std::min((r - zone) / ramp_deg, 1.0f)));
    px = push * ux;
    py = push * uy;
  }
  if (p.edge_mode == EdgeMode::Momentum || p.edge_mode == EdgeMode::Both) {
    const float speed = std::sqrt(mx * mx + my * my);
    const float momentum = p.edge_momentum;
    if (momentum * speed > 0.0f) {
      const float mhx = mx / speed;
      const float mhy = my / speed;
      // What already moves the pointer along the kept direction; a non-number counts as none.
      auto non_negative = [](float x) { return x > 0.0f ? x : 0.0f; };
      const float present =
          non_negative(sv_x * wx * mhx + sv_y * wy * mhy) + non_negative(px * mhx + py * mhy);
      const float extra = std::max(momentum * speed - present, 0.0f);
      px += extra * beta * mhx;
      py += extra * beta * mhy;
    }
  }
  horizontal = gyro_mult / 2000.0f * px + wx * horizontal;
  vertical = gyro_mult / 2000.0f * py + wy * vertical;
}

using G3 = Gyro3dofParams;

constexpr auto kGyro3dofParams = core::param_table(
    core::optional_text("_automap_device_id", &G3::device_id),
    core::optional_text("_automap_collector_id", &G3::collector_id),
    core::flag("inv_roll", &G3::inv_roll, false),
    core::flag("inv_accel_x", &G3::inv_accel_x, false),
    core::flag("inv_accel_y", &G3::inv_accel_y, false),
    core::flag("inv_accel_z", &G3::inv_accel_z, false),
    core::number("roll_contribution", &G3::roll_contribution, 0.0f, {-100.0f, 100.0f}),
    core::flag("inv_yaw", &G3::inv_yaw, false), core::flag("inv_pitch", &G3::inv_pitch, false),
    core::flag("steering_exclude_y", &G3::steering_exclude_y, false),
    core::number("recenter_strength", &G3::recenter_strength, 0.0f, {0.0f, 4.0f}),
    core::number("reset_ease_in", &G3::reset_ease_in, 0.25f, {0.0f, 2.0f}),
    core::number("lean_threshold", &G3::lean_threshold, 0.3f, {0.01f, 4.0f}),
    // The scale divides the pointer's angles by its magnitude and flips the integration with its
    // sign: kept as given.
    core::number("orient_scale", &G3::orient_scale, 1.0f),
    core::number("orient_drift", &G3::orient_drift, 0.0f, {0.0f, 1.0f}),
    core::flag("orient_auto_recenter", &G3::orient_auto_recenter, false),
    core::number("orient_recenter_thresh", &G3::orient_recenter_thresh, 0.005f,
                 core::at_least(0.00001f)),
    core::choice("orient_source", &G3::orient_source, OrientSource::Automatic,
                 {{"device", OrientSource::Device}, {"computed", OrientSource::Computed}}),
    core::choice(
        "edge_mode", &G3::edge_mode, EdgeMode::Off,
        {{"ramp", EdgeMode::Ramp}, {"momentum", EdgeMode::Momentum}, {"both", EdgeMode::Both}}),
    core::number("edge_zone_deg", &G3::edge_zone_deg, 30.0f, {0.0f, 170.0f}),
    core::number("edge_blend_deg", &G3::edge_blend_deg, 15.0f, {0.0f, 170.0f}),
    core::number("edge_ramp_deg", &G3::edge_ramp_deg, 30.0f, {0.0f, 170.0f}),
    core::number("edge_max_dps", &G3::edge_max_dps, 180.0f, {0.0f, 4000.0f}),
    core::number("edge_momentum", &G3::edge_momentum, 1.0f, {0.0f, 10.0f}),
    core::number("edge_decay_s", &G3::edge_decay_s, 0.0f, {0.0f, 30.0f}),
    core::number("edge_gyro_keep", &G3::edge_gyro_keep, 1.0f, {0.0f, 1.0f}),
    core::flag("edge_x_only", &G3::edge_x_only, false));

// The parameters that shape the family, the space and the holding rotation.
enum class MountMode : std::uint8_t { Local, World, Player, Laser };
struct Gyro3dofShape {
  std::optional<Gyro3dofFamily> family;  // when "family" is a text
  Gyro3dofSpace axis;
  MountMode mode;
  float hold_yaw;
  float hold_pitch;
  float hold_roll;
};

constexpr auto kGyro3dofShapeParams = core::param_table(
    core::choice("family", &Gyro3dofShape::family, std::nullopt,
                 {{"steering", Gyro3dofFamily::Steering}}, Gyro3dofFamily::Pointer),
    core::choice("axis", &Gyro3dofShape::axis, Gyro3dofSpace::PitchYaw,
                 {{"world", Gyro3dofSpace::World},
                  {"player", Gyro3dofSpace::Player},
                  {"pitch_roll", Gyro3dofSpace::PitchRoll}}),
    core::choice(
        "mode", &Gyro3dofShape::mode, MountMode::Local,
        {{"world", MountMode::World}, {"player", MountMode::Player}, {"laser", MountMode::Laser}}),
    core::number("hold_yaw", &Gyro3dofShape::hold_yaw, 0.0f),
    core::number("hold_pitch", &Gyro3dofShape::hold_pitch, 0.0f),
    core::number("hold_roll", &Gyro3dofShape::hold_roll, 0.0f));

}  // namespace

Gyro3dofParams::Gyro3dofParams() {
  core::read_defaults(kGyro3dofParams, *this);
}

Gyro3dofParams Gyro3dofParams::read(const core::NodeParams& params) {
  Gyro3dofParams p;
  core::read_params(params, kGyro3dofParams, p);
  Gyro3dofShape shape;
  core::read_params(params, kGyro3dofShapeParams, shape);
  if (shape.family) {
    p.family = *shape.family;
    p.space = shape.axis;
  } else if (shape.mode == MountMode::World) {
    p.space = Gyro3dofSpace::World;
  } else if (shape.mode == MountMode::Player) {
    p.space = Gyro3dofSpace::Player;
  } else if (shape.mode == MountMode::Laser) {
    p.family = Gyro3dofFamily::Steering;
  }
  if (shape.hold_yaw != 0.0f || shape.hold_pitch != 0.0f || shape.hold_roll != 0.0f) {
    constexpr float kRadPerDeg = kPi / 180.0f;
    p.hold = core::quat_mul(
        core::quat_mul(core::quat_from_axis_angle({0, 0, 1}, shape.hold_yaw * kRadPerDeg),
                       core::quat_from_axis_angle({0, 1, 0}, shape.hold_pitch * kRadPerDeg)),
        core::quat_from_axis_angle({1, 0, 0}, shape.hold_roll * kRadPerDeg));
  }
  return p;
}

Gyro3dofSensors read_gyro3dof_sensors(const Gyro3dofParams& p, core::BusView working_bus,
                                      core::BusView node_bus, ModuleBusIds& ids) {
  // The sensor pins are catalogue pins with fixed ids; each bank is looked up once.
  struct Pins {
    core::PinId accel_z, gyro_x, gyro_y, gyro_z, accel_x, accel_y, orientation;
  };
  static const Pins kPins = [] {
    const core::PinCatalog& c = core::pin_catalog();
    return Pins{*c.index_of("accel_z"),    *c.index_of("gyro_x"),  *c.index_of("gyro_y"),
                *c.index_of("gyro_z"),     *c.index_of("accel_x"), *c.index_of("accel_y"),
                *c.index_of("orientation")};
  }();
  const core::SignalBank* device =
      p.device_id ? ids.working.bank_if_any(working_bus, 0, *p.device_id) : nullptr;
  const core::SignalBank* collector =
      p.collector_id ? ids.node.bank_if_any(node_bus, 0, *p.collector_id) : nullptr;

  Gyro3dofSensors s;
  if (p.device_id) {
    auto read = [&](core::PinId id, float& into) {
      const Signal* v = collector != nullptr ? collector->get(id) : nullptr;
      if (v == nullptr || !v->is_float()) v = device != nullptr ? device->get(id) : nullptr;
      if (v != nullptr && v->is_float()) into = v->float_value();
    };
    read(kPins.accel_z, s.accel.z);
    read(kPins.gyro_x, s.gyro.x);
    read(kPins.gyro_y, s.gyro.y);
    read(kPins.gyro_z, s.gyro.z);
    read(kPins.accel_x, s.accel.x);
    read(kPins.accel_y, s.accel.y);
    if (device != nullptr) {
      // Requests of the tick, not device pins: their ids are the working bus's own.
      const auto dynamic = [&](std::size_t slot, std::string_view name) -> const Signal* {
        const std::optional<core::PinId> id = ids.working.find_pin(working_bus, slot, name);
        return id ? device->get(*id) : nullptr;
      };
      const Signal* mult = dynamic(0, "__gyro_mult");
      if (mult != nullptr && mult->is_float() && std::fabs(mult->float_value()) > 0.000001f) {
        s.gyro_mult = mult->float_value();
      }
      const Signal* neutral = dynamic(1, "__orient_neutral");
      s.orient_neutral = neutral != nullptr && neutral->as_bool();
    }
  }
  if (p.orient_source != OrientSource::Computed) {
    const Signal* o = collector != nullptr ? collector->get(kPins.orientation) : nullptr;
    if (o == nullptr && device != nullptr) o = device->get(kPins.orientation);
    if (o != nullptr && o->is_quat()) {
      const Quat q = o->quat_value();
      if (core::quat_dot(q, q) > 0.000001f) s.device_orientation = core::quat_normalize(q);
    }
  }
  return s;
}

void gyro_3dof_step(std::span<const Signal> inputs, const Gyro3dofParams& p,
                    const Gyro3dofSensors& sensors, NodeState& state, float dt,
                    std::vector<Signal>& out) {
  std::vector<float>& s = state.numbers;
  grow_slots(s, kNodeSlots);

  Vec3 g = sensors.gyro;
  Vec3 a = sensors.accel;
  float* const overrides[6] = {&g.x, &g.y, &g.z, &a.x, &a.y, &a.z};
  for (std::size_t i = 0; i < 6; ++i) {
    if (i + 2 < inputs.size() && inputs[i + 2].has_value()) *overrides[i] = inputs[i + 2].as_f32();
  }
  if (p.inv_roll) g.x = -g.x;
  if (p.inv_accel_x) a.x = -a.x;
  if (p.inv_accel_y) a.y = -a.y;
  if (p.inv_accel_z) a.z = -a.z;
  const Vec3 gyro_read = g;
  const Vec3 accel_read = a;

  // The holding rotation turns the gyro in the controller's own spaces, and the accelerometer
  // (whose y and z point the other way) in every space.
  const bool world_like = p.space == Gyro3dofSpace::World || p.space == Gyro3dofSpace::Player;
  if (p.hold) {
    if (!world_like) g = core::quat_rotate(*p.hold, g);
    const Vec3 f = core::quat_rotate(*p.hold, {a.x, -a.y, -a.z});
    a = {f.x, -f.y, -f.z};
  }

  const float a_len = core::length(a);
  if (a_len > 0.01f) {
    const float tau = p.space == Gyro3dofSpace::World    ? 3.0f
                      : p.space == Gyro3dofSpace::Player ? 1.0f
                                                         : 2.0f;
    const Vec3 est = vec3_at(s, kGravity);
    store_vec3(s, kGravity, est + (a * (1.0f / a_len) - est) * (1.0f - std::exp(-dt / tau)));
  }
  const Vec3 est = vec3_at(s, kGravity);
  const float est_len = core::length(est);
  const Vec3 gravity = est_len > 0.01f ? est * (1.0f / est_len) : Vec3{0.0f, 0.0f, 1.0f};

  float vertical = 0.0f;
  float horizontal = rate_for_space(p.space, g, gravity, p.roll_contribution, vertical).x;

  if (p.family == Gyro3dofFamily::Steering) {
    s[kSteerH] += horizontal * dt;
    s[kSteerV] += vertical * dt;
    const float k = p.recenter_strength;
    if (k > 0.0f && !world_like) {
      // Pull the wheel angle toward the controller's tilt.
      const bool pitch_yaw = p.space == Gyro3dofSpace::PitchYaw;
      const float target = pitch_yaw ? std::atan2(-a.x, -a.y) : std::atan2(-a.x, a.z);
      const float len =
          pitch_yaw ? std::sqrt(a.x * a.x + a.y * a.y) : std::sqrt(a.x * a.x + a.z * a.z);
      const float w = std::clamp(k * (len / std::max(a_len, 0.001f)) * dt, 0.0f, 1.0f);
      float d = target - s[kSteerH];
      d -= 2.0f * kPi * std::floor(d / (2.0f * kPi) + 0.5f);
      s[kSteerH] += d * w;
    }
    const bool edge = reset_edge(inputs, s, kSteerResetLevel);
    if (edge) s[kSteerReset] = 1.0f;
    const float ease = p.reset_ease_in;
    if (ease > 0.001f && s[kSteerReset] > 0.001f) {
      const float step = std::clamp(dt / ease, 0.0f, 1.0f);
      const float share = reset_share(step, s[kSteerReset]);
      s[kSteerH] *= 1.0f - share;
      s[kSteerV] *= 1.0f - share;
      s[kSteerReset] = std::max(s[kSteerReset] - step, 0.0f);
    } else if (ease <= 0.001f && edge) {
      s[kSteerH] = 0.0f;
      s[kSteerV] = 0.0f;
      s[kSteerReset] = 0.0f;
    }
    horizontal = s[kSteerH];
    vertical = p.steering_exclude_y ? 0.0f : s[kSteerV];
  }
  if (p.inv_yaw) horizontal = -horizontal;
  if (p.inv_pitch) vertical = -vertical;

  grow_slots(s, kOrientSlots);
  const OrientationResult orientation =
      track_orientation(inputs, p, sensors, gyro_read, accel_read, s, dt);
  if (p.edge_mode != EdgeMode::Off && p.family == Gyro3dofFamily::Pointer && orientation.output) {
    handle_edges(p, orientation, sensors.gyro_mult, s, dt, horizontal, vertical);
  } else {
    std::fill(s.begin() + kEdgeR, s.begin() + kOrientSlots, 0.0f);
  }

  float tilt = 1.0f;
  if (p.space == Gyro3dofSpace::PitchYaw || p.space == Gyro3dofSpace::PitchRoll) {
    const float denom = std::max(std::sqrt(gravity.z * gravity.z + gravity.x * gravity.x), 0.001f);
    tilt = std::fabs(p.space == Gyro3dofSpace::PitchYaw ? gravity.z : gravity.x) / denom;
  }
  const float lean = std::clamp(a.y / std::max(a_len, 0.001f) * tilt, -1.0f, 1.0f);
  const bool leaning = std::min(std::fabs(lean), 1.0f) >= p.lean_threshold;

  out.resize(7);
  out[0] = Signal::make_vec2(horizontal, vertical);
  out[1] = Signal::make_float(horizontal);
  out[2] = Signal::make_float(vertical);
  out[3] = Signal::make_float(lean);
  out[4] = Signal::make_bool(leaning);
  out[5] = orientation.output ? Signal::make_quat(*orientation.output) : Signal::empty();
  out[6] = Signal::empty();
}

}  // namespace tavix::graph
