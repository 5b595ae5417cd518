// The messages of the Windows error codes this system's stand-ins give; other codes read as
// their number alone.
#include <fmt/format.h>

#include "pivora/platform/errors.h"

namespace pivora::platform {

// Looks up a fixed message and adds the number after it: 5 gives "Access is denied. (os error 5)",
// while 6, which has no message here, gives "os error 6".
std::string windows_error_text(std::uint32_t code) {
  const char* text = nullptr;
  // Each case has to end with break, or the message of the next one would replace its own.
  switch (code) {
    case 1:
      text = "Incorrect function.";
      break;
    case 2:
      text = "The system cannot find the file specified.";
      break;
    case 5:
      text = "Access is denied.";
      break;
    case 32:
      text = "The process cannot access the file because it is being used by another process.";
      break;
    case 87:
      text = "The parameter is incorrect.";
      break;
    case 109:
      text = "The pipe has been ended.";
      break;
    case 230:
      text = "The pipe state is invalid.";
      break;
    case 231:
      text = "All pipe instances are busy.";
      break;
    case 232:
      text = "The pipe is being closed.";
      break;
    case 233:
      text = "No process is on the other end of the pipe.";
      break;
    case 258:
      text = "The wait operation timed out.";
      break;
    case 1223:
      text = "The operation was canceled by the user.";
      break;
    default:
      break;
  }
  // Null here means that no case matched. A new message needs just its own case above, since both
  // text forms are built below from the code given.
  if (text == nullptr) return fmt::format("os error {}", code);
  return fmt::format("{} (os error {})", text, code);
}

}  // namespace pivora::platform
