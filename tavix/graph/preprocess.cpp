#include "tavix/graph/preprocess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_id_cache.h"
#include "tavix/core/quat.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using core::Vec2;

constexpr float kDeadzoneFloor = 1.1920929e-7f;
constexpr std::string_view kGyro[3] = {"gyro_x", "gyro_y", "gyro_z"};
constexpr std::string_view kAccel[3] = {"accel_x", "accel_y", "accel_z"};

int axis_of(std::string_view pin) {
  const char c = pin.back();
  return c == 'x' ? 0 : (c == 'y' ? 1 : 2);
}

float stick_deadzone_f(float v, float e) {
  const float d = std::max(1.0f - e, kDeadzoneFloor);
  if (std::fabs(v) < e) return 0.0f;
  return std::copysign((std::fabs(v) - e) / d, v);
}

Vec2 stick_deadzone_v(Vec2 v, float e) {
  const float d = std::max(1.0f - e, kDeadzoneFloor);
  const float m = std::sqrt(v.x * v.x + v.y * v.y);
  if (m < e) return {0.0f, 0.0f};
  const float k = (m - e) / d / m;
  return {v.x * k, v.y * k};
}

// Inline in the correction: a moving stick is corrected on every event.
[[gnu::always_inline]] inline Signal apply_stick_deadzone(bool right, Signal v, float deadzone,
                                                          const DeviceCalibration& cal) {
  const float e = right && cal.deadzone_r ? *cal.deadzone_r : deadzone;
  if (!(e > 0.0f)) return v;
  if (v.is_float()) return Signal::make_float(stick_deadzone_f(v.float_value(), e));
  if (v.is_vec2()) return Signal::make_vec2(stick_deadzone_v(v.vec2_value(), e));
  return v;
}

const DeviceCal& default_cal() {
  static const DeviceCal cal;
  return cal;
}

// The entry of bank, found without building a key (graphs have few devices).
const DeviceCal* find_cal(const DeviceSettings& settings, std::string_view bank) {
  for (const auto& [key, cal] : settings.devices) {
    if (key == bank) return &cal;
  }
  return nullptr;
}

[[gnu::always_inline]] inline std::array<float, 3> correct_imu(std::array<float, 3> v,
                                                               const std::array<float, 3>& offset,
                                                               const std::array<float, 3>& sign,
                                                               const DeviceCalibration& cal) {
  for (int i = 0; i < 3; ++i) v[i] -= offset[i];
  if (cal.matrix_active) {
    const auto& m = cal.matrix;
    v = {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
         m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
  }
  for (int i = 0; i < 3; ++i) v[i] *= sign[i];
  return v;
}

float length3(const std::array<float, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

struct AccelHold {
  std::mutex lock;
  core::StringMap<std::array<float, 3>> held;
};

AccelHold& accel_hold() {
  static AccelHold hold;
  return hold;
}

std::array<float, 3> hold_accel(std::string_view device, const std::array<float, 3>& a,
                                float floor) {
  AccelHold& h = accel_hold();
  std::lock_guard guard(h.lock);
  auto it = h.held.find(device);
  if (it == h.held.end()) {
    h.held.emplace(std::string(device), a);
    return a;
  }
  std::array<float, 3>& held = it->second;
  const std::array<float, 3> d{a[0] - held[0], a[1] - held[1], a[2] - held[2]};
  const float m = length3(d);
  if (floor >= m) return held;
  const float k = 1.0f - std::exp(-(m - floor) / floor);
  if (k > 0.0f) {
    for (int i = 0; i < 3; ++i) held[i] += k * d[i];
  }
  return held;
}

// The IMU step of one device: offsets, mounting matrix and signs, then the gyro noise floor and
// the accelerometer hold. raw holds gyro x, y, z and accel x, y, z (nullptr where missing); a
// triple is corrected only when all three are Floats.
struct ImuResult {
  std::array<float, 3> gyro{};
  std::array<float, 3> accel{};
  bool has_gyro = false;
  bool has_accel = false;
};

bool read_triple(const std::array<const Signal*, 6>& raw, int first, std::array<float, 3>& out) {
  for (int i = 0; i < 3; ++i) {
    const Signal* v = raw[first + i];
    if (v == nullptr || !v->is_float()) return false;
    out[i] = v->float_value();
  }
  return true;
}

// Written into r in place: a result handed back and copied in would be read whole right after
// its parts were stored, and wait on them.
void imu_step(std::string_view device, const DeviceCalibration& cal,
              const std::array<const Signal*, 6>& raw, ImuResult& r) {
  r.has_gyro = false;
  r.has_accel = false;
  std::array<float, 3> g{};
  if (read_triple(raw, 0, g)) {
    g = correct_imu(g, cal.gyro_offset, cal.gyro_sign, cal);
    const float f = cal.gyro_deadzone;
    if (f > 0.0f) {
      const float m = length3(g);
      const float factor = f >= m ? 0.0f : 1.0f - std::exp(-(m - f) / f);
      for (float& c : g) c *= factor;
    }
    r.gyro = g;
    r.has_gyro = true;
  } else {
    r.gyro = {};
  }
  std::array<float, 3> a{};
  if (read_triple(raw, 3, a)) {
    a = correct_imu(a, cal.accel_offset, cal.accel_sign, cal);
    if (cal.accel_deadzone > 0.0f) a = hold_accel(device, a, cal.accel_deadzone);
    r.accel = a;
    r.has_accel = true;
  } else {
    r.accel = {};
  }
}

using PinClass = SamplePinClass;
using PinShape = SampleShape;

PinClass classify_pin(std::string_view pin) {
  if (pin.size() == 6 && pin.starts_with("gyro_")) return PinClass::Gyro;
  if (pin.size() == 7 && pin.starts_with("accel_")) return PinClass::Accel;
  if (pin == "left_trigger") return PinClass::LeftTrigger;
  if (pin == "right_trigger") return PinClass::RightTrigger;
  if (pin == "orientation") return PinClass::Orientation;
  if (is_stick_pin(pin)) return PinClass::Stick;
  return PinClass::Plain;
}

PinShape shape_of(std::string_view pin) {
  PinShape s;
  s.cls = classify_pin(pin);
  s.left = pin.starts_with("left_");
  s.right = pin.starts_with("right_");
  s.vector = pin.size() <= 11;
  s.axis = pin.empty() ? 2 : static_cast<std::uint8_t>(axis_of(pin));
  return s;
}

// The class of every catalogue pin, by pin id.
const std::array<PinShape, core::kCatalogSize>& catalogue_shapes() {
  static const std::array<PinShape, core::kCatalogSize> shapes = [] {
    std::array<PinShape, core::kCatalogSize> out{};
    for (std::size_t i = 0; i < core::kCatalogSize; ++i) {
      out[i] = shape_of(core::pin_catalog().name(static_cast<core::PinId>(i)));
    }
    return out;
  }();
  return shapes;
}

// The position of a motion pin in gyro x, y, z, accel x, y, z; -1 for any other pin.
int motion_slot(core::PinId id) {
  static const std::array<core::PinId, 6> ids = [] {
    std::array<core::PinId, 6> out{};
    for (int i = 0; i < 3; ++i) {
      out[i] = *core::pin_catalog().index_of(kGyro[i]);
      out[3 + i] = *core::pin_catalog().index_of(kAccel[i]);
    }
    return out;
  }();
  for (int i = 0; i < 6; ++i) {
    if (ids[i] == id) return i;
  }
  return -1;
}

// Per-thread buffers of the preprocessing, reused from tick to tick: the banks met in this
// tick's samples and every sample resolved to its bank and pin ids.
struct SampleBank {
  std::string_view key;
  core::BankId id = 0;
  const DeviceCal* cal = nullptr;  // nullptr for a device the graph has no settings for
  std::array<const Signal*, 6> raw{};
  ImuResult imu;
};
struct SampleEntry {
  const core::PinKey* key = nullptr;  // where the sample sits in the map
  const Signal* value = nullptr;
  PinShape shape;
  // The catalogue's text of the pin id, which lives as long as the process; empty for the bus's
  // own (dynamic) ids, whose text is the bus's.
  std::string_view catalogue_name;
  std::uint32_t bank = 0;  // index into the banks
  core::BankId bank_id = 0;
  core::PinId id = 0;
  std::int8_t motion = -1;
  // The last correction of this sample: the value it was given and what it made, under the
  // device settings of that serial (0: none kept). The correction depends on nothing else, so
  // an unchanged value under the same settings gives the kept result again.
  std::uint64_t settings_serial = 0;
  Signal corrected_from;
  Signal corrected;
};
struct PreprocessScratch {
  std::vector<SampleBank> banks;
  std::vector<SampleEntry> entries;
  std::vector<SampleEntry> previous;  // the last tick's entries
  std::uint64_t generation = 0;       // of the bus they were resolved on
  // The map they were resolved from and its layout number as the caller gave it (0: none).
  const InputSamples* samples = nullptr;
  std::uint64_t layout = 0;
  core::PinIdCache gyro_mult;  // the id of "__gyro_mult" on that bus
  // The bus these entries last wrote in full, its stamp then and its pin counts (nullptr: none).
  const BusMap* written_bus = nullptr;
  std::uint64_t written_stamp = 0;
  std::vector<std::uint32_t> written_counts;
  // The device settings of those writes and the trigger sides they wrote (see trigger_sides).
  std::uint64_t written_settings = 0;
  std::vector<std::uint32_t> written_sides;
  std::vector<std::uint32_t> sides_now;  // this tick's, for the comparison
  // The serial of the device settings every bank's `cal` was found in (0: none): while the
  // graph keeps those settings, the banks keep them too.
  std::uint64_t cal_serial = 0;
};

// The bank id of a device met in this tick's samples; nothing for any other device (its bank,
// if the bus has one, holds no value this tick).
const SampleBank* sample_bank(const PreprocessScratch& sc, std::string_view device) {
  for (const SampleBank& b : sc.banks) {
    if (core::same_text(b.key, device)) return &b;
  }
  return nullptr;
}

// The resolutions of this thread: one for maps without a layout number, and a few for numbered
// maps, so that the graphs an event ticks one after another (each on its own bus) keep theirs.
struct PreprocessScratches {
  PreprocessScratch unnumbered;
  std::array<PreprocessScratch, 8> numbered;
  std::size_t next = 0;  // the numbered one to take next for a bus that has none
  std::size_t last = 0;  // the numbered one found last, asked first: a graph ticks on its own
};

PreprocessScratches& preprocess_scratches() {
  thread_local PreprocessScratches s;
  return s;
}

// The resolution made from this numbered map's layout on this bus's tables, or nothing.
PreprocessScratch* kept_resolution(const InputSamples& samples, std::uint64_t layout,
                                   const BusMap& bus) {
  if (layout == 0 || bus.generation() == 0) return nullptr;
  PreprocessScratches& s = preprocess_scratches();
  const auto made_for = [&](const PreprocessScratch& sc) {
    return sc.generation == bus.generation() && sc.layout == layout && sc.samples == &samples;
  };
  if (made_for(s.numbered[s.last])) return &s.numbered[s.last];
  for (std::size_t i = 0; i < s.numbered.size(); ++i) {
    if (made_for(s.numbered[i])) {
      s.last = i;
      return &s.numbered[i];
    }
  }
  return nullptr;
}

PreprocessScratch& preprocess_scratch(const InputSamples& samples, std::uint64_t layout,
                                      const BusMap& bus) {
  PreprocessScratches& s = preprocess_scratches();
  if (layout == 0) return s.unnumbered;
  PreprocessScratch* same_bus = nullptr;
  for (PreprocessScratch& sc : s.numbered) {
    if (sc.generation != bus.generation() || sc.generation == 0) continue;
    if (sc.layout == layout && sc.samples == &samples) return sc;
    same_bus = &sc;
  }
  if (same_bus != nullptr) return *same_bus;
  PreprocessScratch& taken = s.numbered[s.next];
  s.next = (s.next + 1) % s.numbered.size();
  return taken;
}

struct TriggerSide {
  std::string_view analog;
  std::string_view digital;
};
constexpr TriggerSide kSides[2] = {{"left_trigger", "btn_lt_dig"}, {"right_trigger", "btn_rt_dig"}};

// The catalogue ids of the analog and digital pin of each side.
struct TriggerSideIds {
  core::PinId analog;
  core::PinId digital;
};
const std::array<TriggerSideIds, 2>& trigger_side_ids() {
  static const std::array<TriggerSideIds, 2> ids = [] {
    std::array<TriggerSideIds, 2> out{};
    for (int side = 0; side < 2; ++side) {
      out[side] = {*core::pin_catalog().index_of(kSides[side].analog),
                   *core::pin_catalog().index_of(kSides[side].digital)};
    }
    return out;
  }();
  return ids;
}

// bank: the device's bank on source_bus, which holds this tick's corrected samples.
void digital_trigger_step(std::string_view device, core::BankId bank, const DeviceCalibration& cal,
                          float dt, DigitalTriggerStates& states, BusMap& source_bus) {
  auto it = states.devices.find(device);
  if (it == states.devices.end()) {
    it = states.devices.emplace(std::string(device), std::array<core::DigitalTrigger, 2>{}).first;
  }
  const auto& ids = trigger_side_ids();
  for (int side = 0; side < 2; ++side) {
    const Signal* v = source_bus.bank_at(bank).get(ids[side].analog);
    if (v == nullptr || !v->is_float()) continue;
    const float threshold = side == 0 ? cal.ltrig_digital_threshold : cal.rtrig_digital_threshold;
    const float lo = side == 0 ? cal.ltrig_min : cal.rtrig_min;
    const float hi = side == 0 ? cal.ltrig_max : cal.rtrig_max;
    const float span = std::fabs(hi - lo);
    const float h = span >= 0.0001f ? cal.trig_hysteresis / span : cal.trig_hysteresis;
    const core::TriggerThresholds t = core::trigger_thresholds(threshold, 0.0f, 1.0f, h);
    core::DigitalTrigger& state = it->second[side];
    state.step(t, v->float_value(), dt, cal.trig_debounce_s);
    // The analog value stays as corrected: the button is derived from it, not written over it.
    source_bus.bank_at(bank).set(ids[side].digital, Signal::make_bool(state.pressed));
  }
}

}  // namespace

bool is_stick_pin(std::string_view n) {
  return n == "left_stick" || n == "right_stick" || n == "left_stick_x" || n == "left_stick_y" ||
         n == "right_stick_x" || n == "right_stick_y";
}

Vec2 radial_scale(Vec2 v, const std::array<float, 72>& t) {
  if (!(std::sqrt(v.x * v.x + v.y * v.y) >= 0.00001f)) return v;
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
  const float a = std::atan2(v.y, v.x);
  const float s = std::fmod(a / kTwoPi + 1.0f, 1.0f) * 72.0f;
  const float fl = std::floor(s);
  const auto i = static_cast<std::size_t>(static_cast<long>(fl) % 72);
  const float f = s - fl;
  const float k = (1.0f - f) * t[i] + f * t[(i + 1) % 72];
  return {v.x * k, v.y * k};
}

namespace {

// calibrate_device_pin with the pin's class already known. Inlined into the per-sample loop: the
// signal it makes then goes straight into the bank slot instead of through memory.
[[gnu::always_inline]] inline Signal calibrate_shaped(const PinShape& shape, Signal v,
                                                      float deadzone, float gyro_multiplier,
                                                      const DeviceCalibration& cal, bool skip) {
  // One branch on the class: each class corrects only signals of its own kind, and passes any
  // other on as it is.
  switch (shape.cls) {
    case PinClass::Gyro: {
      if (!v.is_float()) return v;
      const int axis = shape.axis;
      float x = v.float_value();
      if (!skip) x = (x - cal.gyro_offset[axis]) * cal.gyro_sign[axis];
      if (std::fabs(gyro_multiplier - 1.0f) > kDeadzoneFloor) x *= gyro_multiplier;
      return Signal::make_float(x);
    }
    case PinClass::Accel: {
      if (!v.is_float() || skip) return v;
      const int axis = shape.axis;
      return Signal::make_float((v.float_value() - cal.accel_offset[axis]) * cal.accel_sign[axis]);
    }
    case PinClass::LeftTrigger:
      if (!v.is_float()) return v;
      return Signal::make_float(trigger_normalize(v.float_value(), cal.ltrig_min, cal.ltrig_max));
    case PinClass::RightTrigger:
      if (!v.is_float()) return v;
      return Signal::make_float(trigger_normalize(v.float_value(), cal.rtrig_min, cal.rtrig_max));
    case PinClass::Orientation: {
      if (!v.is_quat() || !cal.baseline_active) return v;
      const core::Quat b = core::quat_conj(core::quat_normalize(cal.baseline));
      return Signal::make_quat(
          core::quat_normalize(core::quat_mul(b, core::quat_normalize(v.quat_value()))));
    }
    case PinClass::Stick:
      break;
    default:
      return v;
  }
  const bool left = shape.left;
  const Vec2 centre = left ? cal.lstick_center : cal.rstick_center;
  if (shape.vector && v.is_vec2()) {  // "left_stick" or "right_stick"
    Vec2 p = v.vec2_value();
    p = {p.x - centre.x, p.y - centre.y};
    // (1 - f) + f rounds to exactly 1 for every fraction f, so a table of ones scales by 1.
    if (!(left ? cal.lstick_radial_unit : cal.rstick_radial_unit)) {
      p = radial_scale(p, left ? cal.lstick_radial : cal.rstick_radial);
    }
    v = Signal::make_vec2(p);
  } else if (!shape.vector && v.is_float()) {
    const float c = shape.axis == 0 ? centre.x : centre.y;
    v = Signal::make_float(v.float_value() - c);
  }
  return apply_stick_deadzone(shape.right, v, deadzone, cal);
}

// Every bank's device settings, found again unless they were found in these settings.
void find_cals(PreprocessScratch& sc, const DeviceSettings& settings) {
  if (settings.serial != 0 && sc.cal_serial == settings.serial) return;
  for (SampleBank& b : sc.banks) b.cal = find_cal(settings, b.key);
  sc.cal_serial = settings.serial;
}

// Each sample is resolved once to its bank and pin ids (banks are few, so they are matched by
// their text against the banks met so far); the writes then index the bus directly.
// True when every sample was resolved as in the last tick, in the same place of the map: the
// entries, their banks and their order are then those of the last tick.
bool resolve_samples(PreprocessScratch& sc, const DeviceSettings& settings,
                     const InputSamples& samples, BusMap& source_bus) {
  // Checked in place first: when every sample is where it was, under the same texts, the entries
  // and banks stay as they are (each sample's node, and so its value's address, is the same).
  if (sc.generation == source_bus.generation() && sc.generation != 0 &&
      sc.entries.size() == samples.size()) {
    std::size_t n = 0;
    bool all_again = true;
    for (const auto& [key, sample] : samples) {
      const SampleEntry& e = sc.entries[n++];
      if (e.key != &key || e.value != &sample ||
          !core::same_text(source_bus.bank_name(e.bank_id), key.bank) ||
          !core::same_text(e.id < core::kCatalogSize ? e.catalogue_name : source_bus.pin_name(e.id),
                           key.pin)) {
        all_again = false;
        break;
      }
    }
    if (all_again) {
      find_cals(sc, settings);
      return true;
    }
  }
  sc.banks.clear();
  std::swap(sc.entries, sc.previous);
  sc.entries.clear();
  // The previous tick's resolution of a sample is taken again when the sample sits at the same
  // place of the map and the bus still names that bank and pin the way the sample does: the ids
  // are then exactly what a lookup would give.
  const bool same_tables = sc.generation == source_bus.generation() && sc.generation != 0;
  const auto& shapes = catalogue_shapes();
  const core::PinCatalog& catalog = core::pin_catalog();
  std::size_t n = 0;
  bool all_again = same_tables;
  for (const auto& [key, sample] : samples) {
    const SampleEntry* before = same_tables && n < sc.previous.size() ? &sc.previous[n] : nullptr;
    ++n;
    SampleEntry& e = sc.entries.emplace_back();
    e.key = &key;
    e.value = &sample;
    if (before != nullptr && before->key == &key &&
        core::same_text(source_bus.bank_name(before->bank_id), key.bank) &&
        core::same_text(before->id < core::kCatalogSize ? before->catalogue_name
                                                        : source_bus.pin_name(before->id),
                        key.pin)) {
      e.bank_id = before->bank_id;
      e.id = before->id;
      e.shape = before->shape;
      e.motion = before->motion;
      e.catalogue_name = before->catalogue_name;
      // The same bank key, so the same device settings under the same serial.
      e.settings_serial = before->settings_serial;
      e.corrected_from = before->corrected_from;
      e.corrected = before->corrected;
    } else {
      all_again = false;
      e.bank_id = source_bus.bank_index(key.bank);
      e.id = source_bus.pin_index(key.pin);
      e.shape = e.id < core::kCatalogSize ? shapes[e.id] : shape_of(key.pin);
      e.motion = static_cast<std::int8_t>(motion_slot(e.id));
      if (e.id < core::kCatalogSize) e.catalogue_name = catalog.name(e.id);
    }
    std::size_t b = 0;
    while (b < sc.banks.size() && sc.banks[b].id != e.bank_id) ++b;
    if (b == sc.banks.size()) {
      SampleBank& added = sc.banks.emplace_back();
      added.key = key.bank;
      added.id = e.bank_id;
      added.cal = find_cal(settings, key.bank);
    }
    e.bank = static_cast<std::uint32_t>(b);
    if (e.motion >= 0) sc.banks[b].raw[static_cast<std::size_t>(e.motion)] = &sample;
  }
  sc.cal_serial = settings.serial;
  // A new bank or pin renews the generation, so the tables are still the same.
  all_again = all_again && n == sc.previous.size() && sc.generation == source_bus.generation();
  sc.generation = source_bus.generation();
  return all_again;
}

}  // namespace

Signal calibrate_device_pin(std::string_view pin, Signal v, float deadzone, float gyro_multiplier,
                            const DeviceCalibration& cal, bool skip) {
  return calibrate_shaped(shape_of(pin), v, deadzone, gyro_multiplier, cal, skip);
}

const DeviceCal& sample_calibration(const DeviceSettings& settings, std::string_view bank) {
  const DeviceCal* cal = find_cal(settings, bank);
  return cal != nullptr ? *cal : default_cal();
}

SampleShape sample_shape(std::string_view pin) {
  return shape_of(pin);
}

Signal correct_sample(const SampleShape& shape, Signal value, const DeviceCal& cal) {
  return calibrate_shaped(shape, value, cal.deadzone, cal.gyro_multiplier, cal.calibration, false);
}

// What calibrate_shaped does under these settings, case by case: a class that passes its
// signals on, a stick axis or vector whose centre is taken off with no radial table and no
// deadzone after it, a trigger's range; anything else takes the whole correction.
SampleFix sample_fix(const SampleShape& shape, const DeviceCal& cal) {
  using Kind = SampleFix::Kind;
  const DeviceCalibration& c = cal.calibration;
  switch (shape.cls) {
    case PinClass::Plain:
      return {Kind::as_is};
    case PinClass::LeftTrigger:
      return {Kind::range, c.ltrig_min, c.ltrig_max};
    case PinClass::RightTrigger:
      return {Kind::range, c.rtrig_min, c.rtrig_max};
    case PinClass::Stick:
      break;
    default:
      return {Kind::whole};
  }
  const float e = shape.right && c.deadzone_r ? *c.deadzone_r : cal.deadzone;
  if (e > 0.0f) return {Kind::whole};
  const Vec2 centre = shape.left ? c.lstick_center : c.rstick_center;
  if (!shape.vector) return {Kind::minus, shape.axis == 0 ? centre.x : centre.y};
  if (!(shape.left ? c.lstick_radial_unit : c.rstick_radial_unit)) return {Kind::whole};
  return {Kind::minus_both, centre.x, centre.y};
}

bool is_motion_sample(std::string_view pin) {
  return std::find(std::begin(kGyro), std::end(kGyro), pin) != std::end(kGyro) ||
         std::find(std::begin(kAccel), std::end(kAccel), pin) != std::end(kAccel);
}

void preprocess_device_signals(const Graph& graph, NodeStateTable& table,
                               const InputSamples& samples, float dt, BusMap& source_bus) {
  preprocess_device_signals(graph, table, samples, 0, dt, source_bus);
}

void preprocess_device_signals(const Graph& graph, NodeStateTable& table,
                               const InputSamples& samples, std::uint64_t samples_layout, float dt,
                               BusMap& source_bus) {
  const DeviceSettings& settings = graph.device_settings();
  NodeState& graph_state = node_state_or_default(table, kGraphStateKey);
  if (!graph_state.trigger_states) graph_state.trigger_states = make_box<DigitalTriggerStates>();

  // A bus written the same pins in the same order as last time is rewritten in place rather
  // than cleared and written anew: that holds for a numbered map whose layout the resolution was
  // made from, when no device derives trigger buttons (whose writes depend on the values).
  const bool any_digital =
      std::any_of(settings.devices.begin(), settings.devices.end(),
                  [](const auto& device) { return device.second.calibration.digital_triggers; });
  // Faster still, when the bus is as these writes left it last time (no clear, copy, move, new
  // pin or taken pin since), the values are overwritten in their slots.
  PreprocessScratch* const kept = kept_resolution(samples, samples_layout, source_bus);
  bool overwriting = kept != nullptr && kept->written_bus == &source_bus &&
                     kept->written_stamp == source_bus.stamp() &&
                     source_bus.holds_pin_counts(kept->written_counts);
  bool rewriting =
      !overwriting && samples_layout != 0 && !any_digital && source_bus.begin_rewrite();
  // A map without a layout number is resolved every tick; found the same as last time, on a bus
  // that these writes left as it is, it is overwritten too. Its clear waits for the resolution
  // (which then keeps its ids: the clear keeps the tables).
  const bool clear_after_resolving =
      !overwriting && !rewriting && samples_layout == 0 && source_bus.clear_keeps_tables();
  if (!overwriting && !rewriting && !clear_after_resolving) source_bus.clear();
  PreprocessScratch& sc =
      overwriting ? *kept : preprocess_scratch(samples, samples_layout, source_bus);
  // Kept for the next tick once the bus holds this tick's writes in full.
  // The trigger buttons write a pin for each side whose analog value is a Float: the sides of
  // every device that derives them, by the device's bank (written into out).
  const auto trigger_sides = [&](std::vector<std::uint32_t>& out) {
    out.clear();
    const auto& ids = trigger_side_ids();
    for (const auto& [device, cal] : settings.devices) {
      if (!cal.calibration.digital_triggers) continue;
      const SampleBank* b = sample_bank(sc, device);
      std::uint32_t sides = 0;
      for (int side = 0; b != nullptr && side < 2; ++side) {
        const Signal* v = source_bus.bank_at(b->id).get(ids[side].analog);
        if (v != nullptr && v->is_float()) sides |= 1u << side;
      }
      out.push_back(b != nullptr ? (b->id << 2 | sides) : ~0u);
    }
  };
  // Kept for the next tick once the bus holds this tick's writes in full.
  const auto written = [&] {
    sc.written_bus = source_bus.pin_counts(sc.written_counts) ? &source_bus : nullptr;
    sc.written_stamp = source_bus.stamp();
    sc.written_settings = settings.serial;
    trigger_sides(sc.written_sides);
  };
  const auto trigger_steps = [&] {
    // A device without samples this tick has no trigger values to derive buttons from.
    for (const auto& [device, cal] : settings.devices) {
      if (!cal.calibration.digital_triggers) continue;
      if (const SampleBank* b = sample_bank(sc, device)) {
        digital_trigger_step(device, b->id, cal.calibration, dt, *graph_state.trigger_states,
                             source_bus);
      }
    }
  };
  // A resolution holds as it is while the map has the layout it was made from and the bus the
  // tables it was made on: every entry, bank and sample pointer is then unchanged. Only the
  // devices' settings, which belong to the graph, are looked up again.
  if (samples_layout != 0 && samples_layout == sc.layout && &samples == sc.samples &&
      sc.generation == source_bus.generation() && sc.generation != 0) {
    find_cals(sc, settings);
  } else {
    if (rewriting) {
      // Not the same pins: cleared after all (begin_rewrite made sure this keeps the tables).
      source_bus.clear();
      rewriting = false;
    }
    const bool again = resolve_samples(sc, settings, samples, source_bus);
    sc.samples = &samples;
    sc.layout = samples_layout;
    if (clear_after_resolving) {
      overwriting = again && sc.written_bus == &source_bus &&
                    sc.written_stamp == source_bus.stamp() &&
                    source_bus.holds_pin_counts(sc.written_counts);
      if (!overwriting) source_bus.clear();
    }
  }
  // The IMU step of every device the graph has settings for.
  for (SampleBank& b : sc.banks) {
    if (b.cal != nullptr) imu_step(b.key, b.cal->calibration, b.raw, b.imu);
  }

  // Every corrected sample, through put(bank, pin, value), which is false to stop.
  const auto write_samples = [&](auto&& put) {
    for (SampleEntry& e : sc.entries) {
      // Most pins pass unchanged (no motion pin is of the plain class): nothing else is read.
      if (e.shape.cls == PinClass::Plain) {
        if (!put(e.bank_id, e.id, *e.value)) return false;
        continue;
      }
      const SampleBank& b = sc.banks[e.bank];
      Signal value = *e.value;
      if (e.motion >= 0 && b.cal != nullptr) {
        const int m = e.motion;
        if (m < 3 && b.imu.has_gyro) value = Signal::make_float(b.imu.gyro[m]);
        if (m >= 3 && b.imu.has_accel) value = Signal::make_float(b.imu.accel[m - 3]);
      }
      // Accelerometer pins that the IMU step corrected pass unchanged.
      if (e.shape.cls == PinClass::Accel && e.motion >= 0) {
        if (!put(b.id, e.id, value)) return false;
        continue;
      }
      // Most samples keep their value from tick to tick (an event moves one pin).
      if (settings.serial == 0 || e.settings_serial != settings.serial ||
          !e.corrected_from.same_bits(value)) {
        const DeviceCal& cal = b.cal != nullptr ? *b.cal : default_cal();
        // Written from the register it was made in: read back from the entry, the value would
        // wait on the stores that just made it.
        const Signal corrected = calibrate_shaped(e.shape, value, cal.deadzone, cal.gyro_multiplier,
                                                  cal.calibration, e.motion >= 0);
        e.corrected = corrected;
        e.corrected_from = value;
        e.settings_serial = settings.serial;
        if (!put(b.id, e.id, corrected)) return false;
        continue;
      }
      if (!put(b.id, e.id, e.corrected)) return false;
    }
    return true;
  };
  // Every device's gyro multiplier, the same way; creating makes a missing bank or pin (else a
  // missing one stops).
  static constexpr std::string_view kGyroMult[1] = {"__gyro_mult"};
  const auto write_gyro_multipliers = [&](auto&& put, bool creating) {
    for (const auto& [device, cal] : settings.devices) {
      const SampleBank* b = sample_bank(sc, device);
      std::optional<core::BankId> bank;
      if (b != nullptr) {
        bank = b->id;
      } else {
        bank = creating ? source_bus.bank_index(device) : source_bus.find_bank(device);
      }
      if (!bank) return false;
      // Resolved after the bank: a new bank renews the bus's generation.
      std::optional<core::PinId> id = sc.gyro_mult.resolve(source_bus, kGyroMult)[0];
      if (!id && creating) id = source_bus.pin_index(kGyroMult[0]);
      if (!id || !put(*bank, *id, Signal::make_float(cal.gyro_multiplier))) return false;
    }
    return true;
  };
  const auto set = [&](core::BankId bank, core::PinId id, Signal v) {
    source_bus.bank_at(bank).set(id, v);
    return true;
  };
  const auto rewrite = [&](core::BankId bank, core::PinId id, Signal v) {
    return source_bus.rewrite(bank, id, v);
  };
  const auto overwrite = [&](core::BankId bank, core::PinId id, Signal v) {
    source_bus.overwrite(bank, id, v);
    return true;
  };
  if (overwriting && write_samples(overwrite) && write_gyro_multipliers(overwrite, false)) {
    if (!any_digital) return;
    // The trigger buttons overwrite theirs too when they write the pins of the last time, under
    // the same settings; their steps run once either way.
    if (settings.serial != 0 && settings.serial == sc.written_settings) {
      trigger_sides(sc.sides_now);
      if (sc.sides_now == sc.written_sides) {
        trigger_steps();
        return;
      }
    }
  }
  if (rewriting && write_samples(rewrite) && write_gyro_multipliers(rewrite, false) &&
      source_bus.end_rewrite()) {
    written();
    return;
  }
  if (overwriting || rewriting) source_bus.clear();  // partly rewritten: written anew
  write_samples(set);
  trigger_steps();
  write_gyro_multipliers(set, true);
  written();
}

void copy_raw_samples(const InputSamples& samples, BusMap& source_bus) {
  source_bus.clear();
  for (const auto& [key, sample] : samples) source_bus.set(key.bank, key.pin, sample);
}

std::vector<ReboundDevice> rebound_devices(std::span<const Node> nodes) {
  std::vector<ReboundDevice> out;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const Node& node = nodes[n];
    if (!core::same_text(node.type, "device.source") || !node.key) continue;
    const core::Json* enabled = core::find_param(node.params, "stick_rebound_enabled");
    if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) continue;
    const std::string_view device = *node.key;
    bool seen = false;
    for (std::size_t m = 0; m < n && !seen; ++m) {
      const Node& earlier = nodes[m];
      seen = earlier.type == "device.source" && earlier.key && *earlier.key == device &&
             core::param_bool(earlier.params, "stick_rebound_enabled", false);
    }
    if (seen) continue;
    const double window =
        std::clamp(core::param_f64(node.params, "stick_rebound_ms", 40.0), 0.0, 1000.0) / 1000.0;
    out.push_back({std::string(device), window});
  }
  return out;
}

void stick_rebound_pass(std::span<const ReboundDevice> devices, BusMap& working_bus,
                        ReboundState& state, float dt) {
  state.now += dt;
  const double now = state.now;
  for (const ReboundDevice& rebound : devices) {
    const std::string_view device = rebound.device;
    const double window = rebound.window;
    for (std::string_view stick :
         {std::string_view("left_stick"), std::string_view("right_stick")}) {
      const std::string_view x_pin = stick == "left_stick" ? "left_stick_x" : "right_stick_x";
      const std::string_view y_pin = stick == "left_stick" ? "left_stick_y" : "right_stick_y";
      Vec2 v{};
      const Signal* vec = working_bus.get(device, stick);
      const Signal* xs = working_bus.get(device, x_pin);
      const Signal* ys = working_bus.get(device, y_pin);
      if (vec != nullptr && vec->is_vec2()) {
        v = vec->vec2_value();
      } else if (xs != nullptr && ys != nullptr && xs->is_float() && ys->is_float()) {
        v = {xs->float_value(), ys->float_value()};
      } else {
        continue;
      }
      auto it = state.sticks.find(core::PinKeyView{device, stick});
      if (it == state.sticks.end()) {
        it = state.sticks.emplace(core::PinKey(device, stick), StickReboundState{}).first;
      }
      StickReboundState& s = it->second;
      const float m = std::sqrt(v.x * v.x + v.y * v.y);
      const bool near = m < 0.15f;
      Vec2 o = v;
      constexpr double kNegInf = -std::numeric_limits<double>::infinity();
      if (now < s.suppress_end) {
        const float dot = s.rebound_dir.x * v.x + s.rebound_dir.y * v.y;
        if (m >= 0.25f && dot > 0.0f) {
          s.suppress_end = kNegInf;
          s.hold_end = kNegInf;
          s.last_dir = {v.x / m, v.y / m};
          s.last_out_time = now;
        } else if (near || dot < 0.0f) {
          o = {0.0f, 0.0f};
        }
      } else {
        bool held = false;
        if (now < s.hold_end) {
          if (near) {
            o = {0.0f, 0.0f};
            held = true;
          } else {
            s.hold_end = kNegInf;
          }
        }
        if (!held) {
          if (m >= 0.25f) {
            s.last_dir = {v.x / m, v.y / m};
            s.last_out_time = now;
          } else if (now - s.last_out_time <= 0.035 &&
                     (near || s.last_dir.x * v.x + s.last_dir.y * v.y < 0.0f)) {
            s.rebound_dir = s.last_dir;
            s.suppress_end = now + window;
            s.hold_end = now + 4.0 * window;
            s.last_out_time = kNegInf;
            o = {0.0f, 0.0f};
          }
        }
      }
      if (o == v) continue;
      if (vec != nullptr) working_bus.set(device, stick, Signal::make_vec2(o));
      if (working_bus.get(device, x_pin) != nullptr) {
        working_bus.set(device, x_pin, Signal::make_float(o.x));
      }
      if (working_bus.get(device, y_pin) != nullptr) {
        working_bus.set(device, y_pin, Signal::make_float(o.y));
      }
    }
  }
}

void apply_touchpad_calibration(const Graph& graph, BusMap& working_bus) {
  static constexpr std::string_view kPoints[2][3] = {{"touch1_active", "touch1_x", "touch1_y"},
                                                     {"touch2_active", "touch2_x", "touch2_y"}};
  for (const auto& [device, cal] : graph.device_settings().devices) {
    if (!cal.calibration.touchpads_active) continue;
    for (int p = 0; p < 2; ++p) {
      const TouchpadCalibration& pad = cal.calibration.touchpads[p];
      const Signal* active = working_bus.get(device, kPoints[p][0]);
      const Signal* xs = working_bus.get(device, kPoints[p][1]);
      const Signal* ys = working_bus.get(device, kPoints[p][2]);
      if (active == nullptr || !active->is_bool() || !active->bool_value()) continue;
      if (xs == nullptr || ys == nullptr || !xs->is_float() || !ys->is_float()) continue;
      Vec2 v = radial_scale({xs->float_value(), ys->float_value()}, pad.radial);
      const float r = 1.0f - pad.deadzone;
      const float c = pad.offset;
      const float lo = std::max(c - r, -1.0f);
      const float hi = std::max(lo + 0.2f, std::min(c + r, 1.0f));
      const float x = std::clamp(
          (std::clamp(v.x, -1.0f, 1.0f) - (lo + hi) / 2.0f) / ((hi - lo) / 2.0f), -1.0f, 1.0f);
      const float y = std::clamp(std::clamp(v.y, -1.0f, 1.0f) / r, -1.0f, 1.0f);
      working_bus.set(device, kPoints[p][1], Signal::make_float(x));
      working_bus.set(device, kPoints[p][2], Signal::make_float(y));
    }
  }
}

void apply_held_pins(NodeState& graph_state, BusMap& working_bus) {
  // Updated in place rather than rebuilt, so that pins held tick after tick allocate nothing.
  std::erase_if(graph_state.held_values, [&](const auto& entry) {
    const core::PinKey& key = entry.first;
    return !graph_state.held_pins.contains(key.view()) ||
           working_bus.get(key.bank, key.pin) == nullptr;
  });
  for (const core::PinKey& key : graph_state.held_pins) {
    if (const Signal* v = working_bus.get(key.bank, key.pin)) {
      const auto it = graph_state.held_values.find(key.view());
      if (it != graph_state.held_values.end()) {
        it->second = *v;
      } else {
        graph_state.held_values.emplace(key, *v);
      }
    }
    working_bus.set(key.bank, key.pin, core::pin_neutral_value(key.pin));
  }
}

void apply_orient_neutral(NodeState& graph_state, BusMap& working_bus) {
  for (const std::string& device : graph_state.orient_neutral_requests) {
    working_bus.set(device, "__orient_neutral", Signal::make_bool(true));
    const Signal* o = working_bus.get(device, "orientation");
    if (o == nullptr || !o->is_quat()) continue;
    const core::Quat q = o->quat_value();
    if (!(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w > 1e-6f)) continue;
    graph_state.orient_neutrals.insert_or_assign(device,
                                                 core::heading_inverse(core::quat_normalize(q)));
  }
  for (const auto& [device, neutral] : graph_state.orient_neutrals) {
    const Signal* o = working_bus.get(device, "orientation");
    if (o == nullptr || !o->is_quat()) continue;
    working_bus.set(
        device, "orientation",
        Signal::make_quat(core::quat_normalize(core::quat_mul(neutral, o->quat_value()))));
  }
}

void reset_accel_hold_for_testing() {
  AccelHold& h = accel_hold();
  std::lock_guard guard(h.lock);
  h.held.clear();
}

}  // namespace tavix::graph
