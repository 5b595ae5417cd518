// The system's preferred random generator (BCryptGenRandom with the system-preferred flag).
#pragma once

#include <cstdint>
#include <span>

namespace pivora::platform {

// Fills the buffer; 0, or the status of the failure.
std::uint32_t system_random(std::span<std::uint8_t> out);

}  // namespace pivora::platform
