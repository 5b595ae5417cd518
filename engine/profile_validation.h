// The one gate every profile passes before it runs: sizes, counts, ranges and the consistency
// between settings, in a fixed order, first failure returned with its message unchanged. The
// mapping engine calls it when it is built or reconfigured, and the layer validation calls it
// for every effective profile its layers can produce.
#pragma once

#include <cstddef>

#include "engine/profile_checks.h"
#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

// The compact JSON text of a profile may be at most this long.
inline constexpr std::size_t kMaxProfileJsonBytes = 262144;

Check validate_profile(const Profile& profile);
// validate_profile for a caller that has just counted the whole profile: `size_bound` is
// profile_size_bound(profile), which is then not counted a second time.
Check validate_profile(const Profile& profile, std::size_t size_bound);
// The validation of `after`, where `before` passes it and `after` is `before` with some changes:
// the same result as validate_profile(after), found without checking again what is unchanged.
Check validate_profile_change(const Profile& before, const Profile& after);

// The count the size check compares with the limit: at least the length of the compact JSON
// text (exact but for numbers, counted at their longest). A caller that changes a validated
// profile a little at a time keeps it, and each change updates it by what the change touched.
std::size_t profile_size_bound(const Profile& profile);
// The count of `after` from `before`'s: `before`'s, less what the members that differ counted
// there, plus what they count in `after`.
std::size_t profile_size_bound_after(const Profile& before, std::size_t before_size,
                                     const Profile& after);
// validate_profile_change with `before`'s count kept by the caller; `after_size` is set to the
// count of `after`, for the next change.
Check validate_profile_change(const Profile& before, std::size_t before_size, const Profile& after,
                              std::size_t& after_size);

// Stick and trigger calibration of the "input" section.
Check validate_input_config(const InputConfig& input);
// Pointer and scroll speeds.
Check validate_touchpad_speeds(const TouchpadConfig& touchpad);
// The smoothing and noise gate of sensor passthrough.
Check validate_imu_filter(float smoothing_ms, float noise_gate);

}  // namespace pivora::engine
