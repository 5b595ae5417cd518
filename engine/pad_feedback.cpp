/*
 * Flattens the optional rumble and light requests into named floats; an absent group adds no
 * entries instead of zeros, and `reset_light` is not carried.
 */
#include "engine/pad_feedback.h"

namespace pivora::engine {

PadFeedback::Values PadFeedback::values() const {
  using tavix::core::Signal;
  // Two rumble and three light values fill the five slots exactly, so another value needs a larger
  // array.
  Values out;
  if (rumble) {
    out.push({"rumble_strong", Signal::make_float(rumble->strong)});
    out.push({"rumble_weak", Signal::make_float(rumble->weak)});
  }
  if (light) {
    out.push({"lightbar_r", Signal::make_float(light->r)});
    out.push({"lightbar_g", Signal::make_float(light->g)});
    out.push({"lightbar_b", Signal::make_float(light->b)});
  }
  return out;
}

}  // namespace pivora::engine
