#include "desktop/engine_client/error_texts.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "desktop/engine_client/engine_client.h"

namespace pivora::desktop::engine_client {

void startup_failed(std::string_view description) {
  std::fprintf(stderr, "%s: %.*s\n", kStartupFailed, static_cast<int>(description.size()),
               description.data());
  std::fflush(stderr);
  std::abort();
}

std::expected<std::string, std::string> hidhide_output_reader_error(
    std::optional<std::string> collected) {
  if (!collected) return std::unexpected(kHidHideOutputReaderFailed);
  return std::move(*collected);
}

std::expected<std::string, std::string> hidhide_error_reader_error(
    std::optional<std::string> collected) {
  if (!collected) return std::unexpected(kHidHideErrorReaderFailed);
  return std::move(*collected);
}

std::expected<bool, std::string> io_error_text(const std::expected<bool, std::error_code>& result) {
  if (!result) return std::unexpected(result.error().message());
  return *result;
}

std::optional<std::string> hidhide_redetect_error(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  return kHidHideRedetectPrefix + *error;
}

std::optional<std::string> restore_visibility_error(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  return kRestoreVisibilityPrefix + *error;
}

std::expected<void, std::string> stop_mapping_for_update_error(
    const std::expected<void, std::string>& stopped, EngineClient& engine) {
  if (stopped) return {};
  engine.push_log(kUpdaterLogPrefix + stopped.error());
  return std::unexpected(kStopForUpdateFailed);
}

std::optional<std::string> clipboard_write_error(bool failed) {
  if (!failed) return std::nullopt;
  return kClipboardWriteFailed;
}

std::expected<InstallerExit, std::string> classify_installer_exit(
    const std::expected<std::uint32_t, std::string>& exit, std::string_view component) {
  if (!exit) return std::unexpected(exit.error());
  const std::uint32_t code = *exit;
  if (component == "usbip" && (code == 5 || code == 2)) return InstallerExit{code, true, false};
  switch (code) {
    case 0:
      return InstallerExit{0, false, false};
    case 1223:        // ERROR_CANCELLED
    case 1602:        // ERROR_INSTALL_USEREXIT
    case 0x80070642:  // the same as a result code
      return InstallerExit{code, true, false};
    case 1641:  // ERROR_SUCCESS_REBOOT_INITIATED
    case 3010:  // ERROR_SUCCESS_REBOOT_REQUIRED
      return InstallerExit{code, false, true};
    default:
      return std::unexpected(fmt::format(
          "Driver installer exited with code {} (0x{:08X}). Check the installer message and try "
          "again.",
          code, code));
  }
}

std::optional<ProfileEntry> first_other_profile(std::optional<ProfileEntry> chosen,
                                                const std::vector<ProfileEntry>& entries,
                                                std::string_view profile_id) {
  if (chosen) return chosen;
  for (const auto& entry : entries) {
    if (entry.id != profile_id) return entry;
  }
  return std::nullopt;
}

namespace detail {

std::string report_update_error(EngineClient& engine, const std::string& error) {
  engine.push_log(kUpdaterLogPrefix + error);
  return kCheckUpdateFailed;
}

}  // namespace detail

}  // namespace pivora::desktop::engine_client
