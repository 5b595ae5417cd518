// The engine's per-tick feedback request for the physical controller.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "tavix/devices/sdl_session.h"

namespace pivora::engine {

struct PadFeedback {
  struct Rumble {
    float strong = 0.0f;  // 0..1
    float weak = 0.0f;
  };
  struct Light {
    float r = 0.0f;  // 0..1
    float g = 0.0f;
    float b = 0.0f;
  };
  std::optional<Rumble> rumble;
  std::optional<Light> light;
  bool reset_light = false;

  // At most five named values, kept inline so that the per-tick path allocates nothing.
  class Values {
   public:
    std::span<const tavix::devices::FeedbackValue> items() const { return {items_.data(), count_}; }
    void push(tavix::devices::FeedbackValue v) { items_[count_++] = v; }

   private:
    std::array<tavix::devices::FeedbackValue, 5> items_{};
    std::size_t count_ = 0;
  };

  // ("rumble_strong", strong), ("rumble_weak", weak) when rumble is present, then
  // ("lightbar_r", r), ("lightbar_g", g), ("lightbar_b", b) when a light is present.
  Values values() const;
};

}  // namespace pivora::engine
