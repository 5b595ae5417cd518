// Self-update of the desktop program: the update state kept between the front-end's three
// requests (check, download, install), the two update sources and the addresses built from
// them, and the blocking bodies of the three requests. The command layer runs the bodies off the
// window's thread and turns their results into replies.
//
// Locks, always in this order: the update state's lock (the check waits for it, download and
// installation only try it), the application state's control lock (the installation tries it),
// the engine's lifecycle lock (installer road only).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/records/enum_names.h"
#include "desktop/updates/updater.h"
#include "pivora/platform/timers.h"

namespace pivora::desktop::updates {

inline constexpr char kMainWindowOnly[] = "软件更新只能在主窗口操作。";
inline constexpr char kUpdateStale[] = "更新已失效，请重新检查。";
inline constexpr char kInvalidDownloadAddress[] = "更新清单中的下载地址无效。";
inline constexpr char kUpdateBusy[] = "更新操作正在进行，请稍候。";
inline constexpr char kDownloadFailed[] = "下载更新失败或签名验证未通过，请重试。";
inline constexpr char kPackageTooLarge[] = "更新包超出大小限制。";
inline constexpr char kFinishCaptureFirst[] = "请先结束录入或校准，再安装更新。";
inline constexpr char kInstallerFailed[] = "更新安装程序未能启动，请重试。";
inline constexpr char kUnpackFailed[] = "无法解压免安装更新，请确认磁盘空间和目录写入权限。";
inline constexpr char kLifecycleLockFailed[] = "Engine lifecycle lock failed";
inline constexpr char kMissingAppDirectory[] = "Missing app directory";
inline constexpr char kMissingDestination[] = "Missing destination directory";
inline constexpr char kNoFreeName[] = "No free directory name for the portable update";

inline constexpr std::uint64_t kPackageLimit = 134'217'728;
inline constexpr std::size_t kNotesLimit = 6000;
inline constexpr std::chrono::milliseconds kProgressInterval{120};
inline constexpr int kPortableNames = 100;

enum class PackagingKind : std::uint8_t { installed, portable };

// "installed" or "portable".
std::string_view packaging_name(PackagingKind kind);
// The update target a feed lists the package under.
std::string_view select_package_kind(PackagingKind kind);
// "Pivora-" + version + "-x64-setup.exe" or "-windows-x64.zip".
std::string package_file_name(PackagingKind kind, std::string_view version);
std::string_view source_name(UpdateSource source);

// Everything the update takes from the program around it; tests give their own.
struct UpdateConfig {
  PackagingKind packaging = PackagingKind::portable;
  // A build from source without a release feed and key: it has nothing to check against, so a
  // check answers "development" at once and asks no server.
  bool development = false;
  std::string running_version;
  // The release bases of the two sources, each ending in "/releases".
  std::string github_base;
  std::string sealos_base;
  // Standard Base64 of the minisign public-key file; empty: no package verifies.
  std::string public_key;
  std::string install_mode = "passive";
  HttpOptions http;
  std::chrono::milliseconds check_timeout{12'000};
  std::chrono::milliseconds download_timeout{180'000};
  platform::MonotonicClock* clock = nullptr;  // the system's when null
  // The running program file; the system's answer when unset.
  std::function<std::expected<std::filesystem::path, std::string>()> current_executable;
  // Asks the application to end with this status.
  std::function<void(int)> request_exit;
  // Where the installer's private folder is made; the system's temporary directory when none.
  std::optional<std::filesystem::path> installer_staging;
};

// The program's own: the build's sources and key, its version and packaging marker; a build
// without its key or without both sources is a development build.
UpdateConfig program_update_config();

std::string feed_url(const UpdateConfig& config, UpdateSource source);
std::string update_package_url(const UpdateConfig& config, PackagingKind kind, UpdateSource source,
                               std::string_view version);

// What the last check found, and the verified package once downloaded.
struct UpdateRecord {
  std::optional<Release> checked;
  std::shared_ptr<const std::string> downloaded;
};

class Updates {
 public:
  Updates(std::shared_ptr<app::PendingInstaller> pending, UpdateConfig config);
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // Nothing, or "更新已失效，请重新检查。" when `requested` is not the effective source of the
  // current settings.
  static std::expected<void, std::string> ensure_same_source(const app::AppState& state,
                                                             UpdateSource requested);

  const std::shared_ptr<app::PendingInstaller> pending;
  const UpdateConfig config;
  std::mutex lock;
  UpdateRecord record;  // under `lock`
};

// The source the settings choose: `update_source`, else by the language.
UpdateSource effective_source(const Settings& settings);

// A copy of the checked release when it is for `version` and has the address the source gives
// that version; else "更新已失效，请重新检查。".
std::expected<Release, std::string> checked_release_for(const UpdateRecord& record,
                                                        const UpdateConfig& config,
                                                        UpdateSource source,
                                                        std::string_view version);

// Writes "Pivora updater: " and the error to the engine log; returns the user's message.
std::string report_update_error(const app::AppState& state, std::string user_message,
                                const std::string& error);
// The same with the portable road's message.
std::string unpack_update_error(const app::AppState& state, const std::string& error);

// The first `limit` Unicode scalar values of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit);

// {"mode", "state"} and, when a release is available, "version" and "notes".
struct UpdateCheckReply {
  std::string mode;
  std::string state;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  bool operator==(const UpdateCheckReply&) const = default;
  std::string to_json() const;
};

// {"received", "total"}: total null when the server announced no length.
struct DownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const DownloadProgress&) const = default;
  std::string to_json() const;
};
using ProgressSink = std::function<void(const DownloadProgress&)>;

std::expected<UpdateCheckReply, std::string> check_pivora_update(std::string_view window,
                                                                 Updates& updates,
                                                                 const app::AppState& state,
                                                                 UpdateSource source);

std::expected<void, std::string> download_pivora_update(std::string_view window, Updates& updates,
                                                        const app::AppState& state,
                                                        UpdateSource source,
                                                        std::string_view version,
                                                        const ProgressSink& progress);

// On success of the installer road the program has been asked to end; on success of the
// portable road the new copy waits in the pending-launch slot and the program has been asked to
// end.
std::expected<void, std::string> install_pivora_update(std::string_view window, Updates& updates,
                                                       const app::AppState& state,
                                                       UpdateSource source,
                                                       std::string_view version);

// Asks the engine to stop mapping before an installation: refused while a capture, measurement
// or calibration runs.
std::expected<void, std::string> stop_mapping_for_update(const app::AppState& state);

}  // namespace pivora::desktop::updates
