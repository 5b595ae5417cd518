#include "desktop/capture/batch_capture.h"

namespace pivora::desktop::capture {

std::expected<void, std::string> batch_capture(platform::ShellWindow& /*window*/,
                                               const app::AppState& /*state*/,
                                               binding_window::BindingWindows& /*windows*/,
                                               std::string_view /*id*/,
                                               BatchCaptureAction /*action*/) {
  return std::unexpected(kWrongWindow);
}

}  // namespace pivora::desktop::capture
