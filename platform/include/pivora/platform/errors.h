// The text of a Windows error code, as the system's message table gives it, followed by the
// code: "Access is denied. (os error 5)".
#pragma once

#include <cstdint>
#include <string>

namespace pivora::platform {

std::string windows_error_text(std::uint32_t code);

}  // namespace pivora::platform
