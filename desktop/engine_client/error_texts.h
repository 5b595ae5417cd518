#pragma once

// The desktop shell's small conversions of low-level outcomes into the texts the front-end shows
// or the engine log keeps, and the choice of the profile a deletion falls back to.
//
// The lock conversions of the engine client ("Engine process lock failed", "Engine input lock
// failed") have no counterpart: standard mutexes cannot be left unusable by a failed holder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/records/snapshot.h"

namespace pivora::desktop::engine_client {

class EngineClient;

inline constexpr char kStartupFailed[] = "Pivora startup failed";
inline constexpr char kSpawnFailedPrefix[] = "引擎启动失败：";
inline constexpr char kHidHideOutputReaderFailed[] = "HidHide output reader failed";
inline constexpr char kHidHideErrorReaderFailed[] = "HidHide error reader failed";
inline constexpr char kHidHideRedetectPrefix[] = "HidHide 读取权限已确认，重新检测手柄失败：";
inline constexpr char kRestoreVisibilityPrefix[] =
    "卸载前恢复手柄可见性失败。请在「手动管理隐藏规则」中重试。";
inline constexpr char kCheckUpdateFailed[] = "无法检查更新，请稍后重试。";
inline constexpr char kStopForUpdateFailed[] = "无法停止映射，请恢复引擎后重试更新。";
inline constexpr char kUpdaterLogPrefix[] = "Pivora updater: ";
inline constexpr char kClipboardWriteFailed[] = "无法写入剪贴板";
inline constexpr char kInstallLogSeparator[] = " 安装日志：";

// Ends start-up: "Pivora startup failed: " and the description on standard error, then an
// abnormal end of the process.
[[noreturn]] void startup_failed(std::string_view description);

template <class T>
T expect_startup(std::expected<T, std::string> built) {
  if (!built) startup_failed(built.error());
  return std::move(*built);
}

template <class T>
std::expected<T, std::string> engine_spawn_error(std::expected<T, std::string> spawned) {
  if (!spawned) return std::unexpected(kSpawnFailedPrefix + spawned.error());
  return spawned;
}

// The text a reader thread of the HidHide tool collected; none when the thread failed.
std::expected<std::string, std::string> hidhide_output_reader_error(
    std::optional<std::string> collected);
std::expected<std::string, std::string> hidhide_error_reader_error(
    std::optional<std::string> collected);

std::expected<bool, std::string> io_error_text(const std::expected<bool, std::error_code>& result);
std::optional<std::string> hidhide_redetect_error(const std::optional<std::string>& error);
std::optional<std::string> restore_visibility_error(const std::optional<std::string>& error);

// A failed update check: the error goes to the engine log after "Pivora updater: ", the user
// sees the fixed text.
template <class T>
std::expected<T, std::string> check_update_error(std::expected<T, std::string> checked,
                                                 EngineClient& engine);
std::expected<void, std::string> stop_mapping_for_update_error(
    const std::expected<void, std::string>& stopped, EngineClient& engine);

std::optional<std::string> clipboard_write_error(bool failed);

template <class T>
std::expected<T, std::string> installer_error_context(std::expected<T, std::string> installed,
                                                      const std::filesystem::path& log_path) {
  if (!installed) {
    return std::unexpected(installed.error() + kInstallLogSeparator + log_path.string());
  }
  return installed;
}

// A driver installer that ran to its end.
struct InstallerExit {
  std::uint32_t code = 0;
  bool cancelled = false;
  bool reboot_required = false;
  bool operator==(const InstallerExit&) const = default;
};

// The outcome of an installer by its exit code (a failure before it ended passes unchanged).
std::expected<InstallerExit, std::string> classify_installer_exit(
    const std::expected<std::uint32_t, std::string>& exit, std::string_view component);

// The entry already chosen, else the first entry of another profile, else none.
std::optional<ProfileEntry> first_other_profile(std::optional<ProfileEntry> chosen,
                                                const std::vector<ProfileEntry>& entries,
                                                std::string_view profile_id);

namespace detail {
std::string report_update_error(EngineClient& engine, const std::string& error);
}

template <class T>
std::expected<T, std::string> check_update_error(std::expected<T, std::string> checked,
                                                 EngineClient& engine) {
  if (!checked) return std::unexpected(detail::report_update_error(engine, checked.error()));
  return checked;
}

}  // namespace pivora::desktop::engine_client
