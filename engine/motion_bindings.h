// Motion bindings: tilting or turning the controller past a threshold presses keys, mouse
// buttons or wheel notches, or drives virtual gamepad pins. Each binding reads one of the eight
// IMU readings of the motion input, shapes it through its range and curve, and emits by its
// mode (hold, turbo, toggle). Everything a binding needs is prepared when the engine is built,
// so an evaluation only compares and indexes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/record_names.h"
#include "records/pad_state.h"
#include "records/profile.h"
#include "tavix/core/imu_pins.h"
#include "tavix/graph/curves/piecewise.h"

namespace pivora::engine {

// The runtime of one binding; all zero at build.
struct MotionBindingSlot {
  float timer = 0.0f;  // seconds into the turbo period
  bool was_active = false;
  bool toggled = false;
  bool emitted = false;
  friend bool operator==(const MotionBindingSlot&, const MotionBindingSlot&) = default;
};

// What the bindings emitted in one evaluation. The texts point into the prepared bindings.
struct MotionBindingOutputs {
  std::vector<std::string_view> held;   // key and mouse outputs, in binding order
  std::vector<std::uint16_t> held_ids;  // the same by the ids assign_held_ids gave
  std::vector<std::pair<std::string_view, float>> pad_offsets;
  // The pad pin of each pad offset, in the same order (nothing for a name the pad lacks).
  std::vector<std::optional<PadPin>> pad_pins;
  std::int32_t scroll_x = 0;
  std::int32_t scroll_y = 0;
};

class MotionBindings {
 public:
  // The bindings of a validated gyro section; an input that is no IMU pin is an internal fault.
  static MotionBindings prepare(std::span<const MotionBinding> bindings);

  std::size_t size() const { return bindings_.size(); }

  // One evaluation over the first min(bindings, slots) bindings: clears `out`'s lists, then
  // fills them and adds wheel notches (one per press) to its scroll counts.
  void evaluate(const std::array<float, 8>& readings, float dt, std::span<MotionBindingSlot> slots,
                MotionBindingOutputs& out) const;

  // Room for every output of every binding, so that evaluations allocate nothing.
  void reserve(MotionBindingOutputs& out) const;

  // Appends every key and mouse output the bindings may hold.
  void add_held_names(std::vector<std::string>& names) const;
  // Gives every held output the id of its name, which evaluations then report beside it.
  template <typename IdOf>
  void assign_held_ids(IdOf id_of) {
    for (Prepared& p : bindings_) {
      p.held_ids.clear();
      for (const std::string& part : p.held_parts) p.held_ids.push_back(id_of(part));
    }
  }

 private:
  struct Prepared {
    const tavix::core::ImuPinSpec* spec = nullptr;
    float range = 1.0f;
    float threshold = 0.0f;
    float turbo_s = 0.0f;
    BindingMode mode = BindingMode::hold;
    bool bezier = false;
    std::vector<tavix::graph::curves::CurvePoint> points;
    std::vector<FloatPair> bezier_points;
    // "pad:" outputs: the pin and whether it is a signed stick axis.
    bool pad = false;
    std::string pad_pin;
    std::optional<PadPin> pad_target;
    bool stick_axis = false;
    std::vector<std::string> held_parts;
    std::vector<std::uint16_t> held_ids;
    std::array<std::int32_t, 2> wheel{};  // notches per press, x and y
  };
  std::vector<Prepared> bindings_;
  std::size_t held_capacity_ = 0;
};

}  // namespace pivora::engine
