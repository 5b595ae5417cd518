/*
 * Answers the window's three update requests, which build on each other: a check stores the
 * accepted release in updates.record, a download adds the verified package, and an install needs
 * both, for the same source and version. updates.lock guards the record for the whole of a
 * request; a check waits for it, while a download or an install reports busy. The source is
 * compared with the settings again after slow steps, so a change made meanwhile makes the request
 * stale. An install ends either in a started installer or in a new portable folder, followed by a
 * request to exit.
 */
#include "desktop/updates/updates.h"

#include <system_error>
#include <utility>

#include "codec/record.h"
#include "desktop/context/app_config.h"
#include "desktop/context/build_settings.h"
#include "desktop/engine_client/error_texts.h"
#include "desktop/updates/minisign.h"
#include "desktop/updates/portable.h"
#include "pivora/platform/processes.h"
#include "pivora/version.h"

#ifndef PIVORA_PACKAGING_INSTALLED
// Without a definition from the build the program counts as portable; program_update_config turns
// the value into the packaging kind.
#define PIVORA_PACKAGING_INSTALLED 0
#endif

namespace pivora::codec {

template <>
struct RecordSpec<desktop::updates::UpdateCheckReply> {
  using R = desktop::updates::UpdateCheckReply;
  static constexpr std::string_view type_name = "struct UpdateCheckReply";
  // Only the "available" reply sets version and notes; for the other states they are absent and
  // left out of the text.
  static constexpr auto fields = std::make_tuple(field("mode", &R::mode), field("state", &R::state),
                                                 optional("version", &R::version, omit_absent),
                                                 optional("notes", &R::notes, omit_absent));
};

template <>
struct RecordSpec<desktop::updates::DownloadProgress> {
  using R = desktop::updates::DownloadProgress;
  static constexpr std::string_view type_name = "struct DownloadProgress";
  static constexpr auto fields =
      std::make_tuple(field("received", &R::received), optional("total", &R::total));
};

}  // namespace pivora::codec

template struct pivora::codec::RecordIo<pivora::desktop::updates::UpdateCheckReply>;
template struct pivora::codec::RecordIo<pivora::desktop::updates::DownloadProgress>;

namespace pivora::desktop::updates {
namespace {

using Failure = std::unexpected<std::string>;

Failure fail(std::string text) {
  return Failure(std::move(text));
}

// The three requests call this before they take a lock or touch the record, so a call from another
// window changes nothing.
std::expected<void, std::string> ensure_main_window(std::string_view window) {
  if (window != context::kMainLabel) return fail(kMainWindowOnly);
  return {};
}

// A null clock selects the system's. The result is a reference, so a configured clock must outlive
// the download that reads it.
platform::MonotonicClock& clock_of(const UpdateConfig& config) {
  return config.clock != nullptr ? *config.clock : platform::system_monotonic_clock();
}

const std::string& base_of(const UpdateConfig& config, UpdateSource source) {
  return source == UpdateSource::github ? config.github_base : config.sealos_base;
}

std::expected<std::filesystem::path, std::string> running_program(const UpdateConfig& config) {
  if (config.current_executable) return config.current_executable();
  return platform::current_executable();
}

void request_exit(const UpdateConfig& config) {
  // An unset callback is skipped; the portable road then still succeeds, with the new copy's path
  // recorded.
  if (config.request_exit) config.request_exit(0);
}

// The installer road: the engine is stopped and the verified installer started; on a failure
// the engine runs again and the release and package stay.
std::expected<void, std::string> install_with_installer(const Release& release,
                                                        const std::string& package,
                                                        const app::AppState& state,
                                                        const UpdateConfig& config) {
  if (auto stopped = stop_mapping_for_update(state); !stopped) return stopped;
  auto& engine = state.engine;
  // Held until the return, so that stopping the engine, starting the installer and restarting
  // after a failure form one step for everyone who takes this lock.
  std::lock_guard lifecycle(engine->lifecycle());
  // Tested under the lock, because an exit may have begun while this call waited for it.
  if (engine->exiting()) return fail(engine_client::kAppExiting);
  engine->stop();
  InstallerLaunch launch;
  launch.public_key = config.public_key;
  launch.install_mode = config.install_mode;
  // install_package makes the exit request itself once the installer has started, so this road
  // does not call the local request_exit.
  launch.request_exit = config.request_exit;
  launch.staging = config.installer_staging;
  // No clean-up runs inside the facility: the engine is already stopped.
  launch.before_exit = [] {};
  auto installed = install_package(release, package,
                                   package_file_name(config.packaging, release.version), launch);
  if (installed) return {};
  std::string message = report_update_error(state, kInstallerFailed, installed.error());
  // Still under the lifecycle lock. A failed restart is only logged, so the user reads about the
  // installer's failure, which came first.
  if (auto restarted = engine_client::start_engine(engine); !restarted) {
    engine->push_log(restarted.error());
  }
  return fail(std::move(message));
}

// The new copy's folder beside the program's own: the first free of the hundred names.
std::expected<std::filesystem::path, std::string> move_into_place(
    const std::filesystem::path& staged, std::string_view version) {
  if (!staged.has_parent_path()) return fail(kMissingDestination);
  // The candidates lie in the staged folder's own parent, so the last step is a rename within one
  // directory and not a copy.
  const auto parent = staged.parent_path();
  const std::string first = "Pivora-" + std::string(version) + "-windows-x64";
  // For version 1.4.0 the first name is "Pivora-1.4.0-windows-x64" and the second
  // "Pivora-1.4.0-windows-x64 (2)"; a suffix "(1)" does not occur.
  for (int n = 1; n <= kPortableNames; ++n) {
    const auto candidate = parent / (n == 1 ? first : first + " (" + std::to_string(n) + ")");
    std::error_code ec;
    // The entry itself: a link counts as present, even one whose target is gone.
    const auto found = std::filesystem::symlink_status(candidate, ec);
    // The type is tested before `ec`, since a missing entry may set the error code too and is the
    // wanted case here. For other types, `ec` tells a failed query, which ends the search, from a
    // name in use, which moves on to the next number.
    if (found.type() != std::filesystem::file_type::not_found) {
      if (ec) return fail(ec.message());
      continue;
    }
    std::filesystem::rename(staged, candidate, ec);
    // A failed rename ends the search; the next number is tried only for names found in use.
    if (ec) return fail(ec.message());
    return candidate;
  }
  return fail(kNoFreeName);
}

// Unpacks first and stops the mapping afterwards, so an archive that cannot be unpacked leaves the
// mapping running. The new copy gets a folder name of its own instead of replacing the running
// program's folder. The path is recorded only after the rename, and the exit is requested last.
std::expected<void, std::string> install_portable(const std::string& package,
                                                  const Release& release,
                                                  const app::AppState& state, Updates& updates) {
  const auto& config = updates.config;
  auto program = running_program(config);
  if (!program) return fail(unpack_update_error(state, program.error()));
  if (!program->has_parent_path()) return fail(unpack_update_error(state, kMissingAppDirectory));
  // A program at D:\\Apps\\Pivora\\Pivora.exe has D:\\Apps as its base, next to its own folder.
  // For D:\\Pivora.exe the folder is the drive root, whose parent_path is the root itself; the
  // inequality below catches that and keeps the root.
  const auto folder = program->parent_path();
  // A program at a drive root stages beside itself.
  const auto base =
      folder.has_parent_path() && folder.parent_path() != folder ? folder.parent_path() : folder;
  auto staged = unpack_portable_update(package, base);
  if (!staged) return fail(unpack_update_error(state, staged.error()));
  // On a refusal the unpacked folder goes with its handle.
  if (auto stopped = stop_mapping_for_update(state); !stopped) return stopped;
  auto placed = move_into_place(staged->path(), release.version);
  if (!placed) return fail(unpack_update_error(state, placed.error()));
  {
    // The slot is shared and has its own lock. The small scope releases it before the exit is
    // requested, so code that runs on exit can take it.
    std::lock_guard hold(updates.pending->lock);
    updates.pending->path = *placed / "Pivora.exe";
  }
  request_exit(config);
  return {};
}

}  // namespace

std::string_view packaging_name(PackagingKind kind) {
  return kind == PackagingKind::installed ? "installed" : "portable";
}

// These are the update targets looked up in a feed's "platforms", so they must stay equal to the
// keys the published feeds use.
std::string_view select_package_kind(PackagingKind kind) {
  return kind == PackagingKind::installed ? "windows-x86_64-nsis" : "windows-x86_64-portable";
}

// One name serves as the last part of the download address, as the file name the signature is
// verified for, and as the installer's name on disk, so a change here affects all three. Version
// 1.4.0 gives "Pivora-1.4.0-x64-setup.exe" or "Pivora-1.4.0-windows-x64.zip".
std::string package_file_name(PackagingKind kind, std::string_view version) {
  return "Pivora-" + std::string(version) +
         (kind == PackagingKind::installed ? "-x64-setup.exe" : "-windows-x64.zip");
}

std::string_view source_name(UpdateSource source) {
  return source == UpdateSource::github ? "github" : "sealos";
}

UpdateConfig program_update_config() {
  const auto& build = context::build_settings();
  UpdateConfig config;
  config.packaging =
      PIVORA_PACKAGING_INSTALLED ? PackagingKind::installed : PackagingKind::portable;
  config.running_version = PIVORA_VERSION;
  // The build's bases end in "/"; the releases live in their "releases" folder.
  if (!build.update_base_github.empty()) {
    config.github_base = std::string(build.update_base_github) + "releases";
  }
  if (!build.update_base_sealos.empty()) {
    config.sealos_base = std::string(build.update_base_sealos) + "releases";
  }
  config.public_key = std::string(build.update_public_key);
  // A key and at least one base are needed; otherwise check_pivora_update answers "development"
  // without sending a request.
  config.development =
      config.public_key.empty() || (config.github_base.empty() && config.sealos_base.empty());
  return config;
}

std::string feed_url(const UpdateConfig& config, UpdateSource source) {
  const auto& base = base_of(config, source);
  // GitHub serves the newest release's files under latest/download, whereas the other source keeps
  // the feed directly in its base.
  return source == UpdateSource::github ? base + "/latest/download/latest.json"
                                        : base + "/latest.json";
}

// The feed's address must equal this text exactly, both at the check and when the release is used
// later. Version 1.4.0 of the installer at github gives the base followed by
// "/download/v1.4.0/Pivora-1.4.0-x64-setup.exe"; the other source has no "/download" part.
std::string update_package_url(const UpdateConfig& config, PackagingKind kind, UpdateSource source,
                               std::string_view version) {
  const auto name = package_file_name(kind, version);
  const auto& base = base_of(config, source);
  return source == UpdateSource::github ? base + "/download/v" + std::string(version) + "/" + name
                                        : base + "/v" + std::string(version) + "/" + name;
}

Updates::Updates(std::shared_ptr<app::PendingInstaller> pending_slot, UpdateConfig update_config)
    : pending(std::move(pending_slot)), config(std::move(update_config)) {}

// An explicit choice wins over the language. Without one, switching the language can switch the
// source, and a release checked before then becomes stale.
UpdateSource effective_source(const Settings& settings) {
  if (settings.update_source) return *settings.update_source;
  return settings.language == Language::zh_cn ? UpdateSource::sealos : UpdateSource::github;
}

std::expected<void, std::string> Updates::ensure_same_source(const app::AppState& state,
                                                             UpdateSource requested) {
  UpdateSource effective;
  {
    // The settings lock covers only the read, so the source may change right after it. That is why
    // the requests repeat this comparison after their slow steps.
    std::lock_guard hold(state.settings->lock);
    effective = effective_source(state.settings->value);
  }
  if (effective != requested) return fail(kUpdateStale);
  return {};
}

// Both the version and the rebuilt address must match the record, so a release checked at one
// source is refused when it is asked for at the other. The result is a copy, which the caller may
// adjust without changing the record.
std::expected<Release, std::string> checked_release_for(const UpdateRecord& record,
                                                        const UpdateConfig& config,
                                                        UpdateSource source,
                                                        std::string_view version) {
  if (!record.checked || record.checked->version != version ||
      record.checked->download_url !=
          update_package_url(config, config.packaging, source, version)) {
    return fail(kUpdateStale);
  }
  return *record.checked;
}

// Splits a failure in two: the technical text goes to the engine's log, and the text for the user
// comes back for the caller to return.
std::string report_update_error(const app::AppState& state, std::string user_message,
                                const std::string& error) {
  state.engine->push_log(engine_client::kUpdaterLogPrefix + error);
  return user_message;
}

std::string unpack_update_error(const app::AppState& state, const std::string& error) {
  return report_update_error(state, kUnpackFailed, error);
}

// Cuts in front of the first character beyond the limit, so well-formed UTF-8 is not split. With
// limit 2 and "aüb", "a" and the first byte of "ü" raise the count to 2, its second byte is
// skipped, and "b" at index 3 meets the limit: the result is the first 3 bytes, "aü". A text of no
// more than `limit` characters comes back whole.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each scalar value starts with a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit) {
      return std::string(text.substr(0, i));
    }
  }
  return std::string(text);
}

std::string UpdateCheckReply::to_json() const {
  return codec::RecordIo<UpdateCheckReply>::to_json_text(*this);
}

std::string DownloadProgress::to_json() const {
  return codec::RecordIo<DownloadProgress>::to_json_text(*this);
}

std::expected<UpdateCheckReply, std::string> check_pivora_update(std::string_view window,
                                                                 Updates& updates,
                                                                 const app::AppState& state,
                                                                 UpdateSource source) {
  if (auto main = ensure_main_window(window); !main) return std::unexpected(main.error());
  std::lock_guard hold(updates.lock);
  // Compared only once the lock is held, since the wait may have lasted as long as a running
  // download.
  if (auto same = Updates::ensure_same_source(state, source); !same) {
    return std::unexpected(same.error());
  }
  // Emptied before the feed is asked, so from here on an outcome other than "available" leaves
  // nothing that could be downloaded or installed.
  updates.record = {};
  const auto& config = updates.config;
  if (config.development) {
    return UpdateCheckReply{"development", "unpublished", std::nullopt, std::nullopt};
  }
  const std::string mode(packaging_name(config.packaging));

  CheckerConfig checker_config;
  checker_config.endpoints = {feed_url(config, source)};
  checker_config.target = std::string(select_package_kind(config.packaging));
  checker_config.timeout = config.check_timeout;
  checker_config.running_version = config.running_version;
  checker_config.is_newer = release_is_newer;
  checker_config.before_exit = [] {};
  // The checker copies these settings into the release it finds, so the restriction to HTTPS also
  // holds for the package download.
  checker_config.configure_client = [](HttpOptions& options) { options.https_only = true; };
  checker_config.http = config.http;
  auto checker =
      engine_client::check_update_error(build_checker(std::move(checker_config)), *state.engine);
  if (!checker) return std::unexpected(checker.error());

  auto found = checker->check();
  if (!found) {
    // A refusing status or an unreadable feed counts as nothing published yet. Other failures,
    // among them a feed without a package for this target, are logged and reported as an error.
    if (found.error().kind == CheckError::Kind::no_readable_feed) {
      return UpdateCheckReply{mode, "unpublished", std::nullopt, std::nullopt};
    }
    return std::unexpected(
        report_update_error(state, engine_client::kCheckUpdateFailed, found.error().message));
  }
  if (!*found) return UpdateCheckReply{mode, "current", std::nullopt, std::nullopt};
  Release& release = **found;
  // The feed cannot choose where the package comes from: its address must be the one built from
  // source, packaging and version. On a mismatch the record stays empty.
  if (release.download_url !=
      update_package_url(config, config.packaging, source, release.version)) {
    return std::unexpected(std::string(kInvalidDownloadAddress));
  }
  // The settings were not locked during the request, so the user may have switched the source
  // meanwhile.
  if (auto same = Updates::ensure_same_source(state, source); !same) {
    return std::unexpected(same.error());
  }
  // Built before the release is moved into the record on the next line; after that move its
  // strings could no longer be relied on. Only the reply's notes are shortened.
  UpdateCheckReply reply{mode, "available", release.version,
                         first_characters(release.notes.value_or(""), kNotesLimit)};
  updates.record.checked = std::move(release);
  return reply;
}

std::expected<void, std::string> download_pivora_update(std::string_view window, Updates& updates,
                                                        const app::AppState& state,
                                                        UpdateSource source,
                                                        std::string_view version,
                                                        const ProgressSink& progress) {
  if (auto main = ensure_main_window(window); !main) return main;
  // Held for the whole download, so neither a check nor an install can change or use the record in
  // the meantime.
  std::unique_lock hold(updates.lock, std::try_to_lock);
  if (!hold.owns_lock()) return fail(kUpdateBusy);
  if (auto same = Updates::ensure_same_source(state, source); !same) return same;
  const auto& config = updates.config;
  auto release = checked_release_for(updates.record, config, source, version);
  if (!release) return std::unexpected(release.error());
  // The release came with the timeout of the check; only this copy gets the longer-running
  // request's own setting.
  release->timeout = config.download_timeout;

  auto& clock = clock_of(config);
  DownloadProgress sent;
  // Set one interval into the past so that the first chunk is reported at once.
  auto last_report = clock.now() - kProgressInterval;
  const auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
    sent.received += length;
    sent.total = total;
    const auto now = clock.now();
    // At most one report per interval, except that the chunk completing an announced total is
    // always reported. With a total of 1000 and quick chunks of 400, 400 and 200, the sink sees
    // 400 and 1000. Without a total, the last report may lag behind the final size.
    if (now - last_report >= kProgressInterval || (total && sent.received == *total)) {
      if (progress) progress(sent);
      last_report = now;
    }
  };
  auto package = download_package(*release, config.public_key,
                                  package_file_name(config.packaging, release->version),
                                  kPackageLimit, on_chunk);
  if (!package) {
    // Exceeding the limit has its own message and is not logged; other failures are.
    if (package.error().too_large) return fail(kPackageTooLarge);
    return fail(report_update_error(state, kDownloadFailed, package.error().message));
  }
  if (package->size() > kPackageLimit) return fail(kPackageTooLarge);
  if (auto same = Updates::ensure_same_source(state, source); !same) return same;
  // Reached only on full success, so a failed repeat leaves an earlier package of the same release
  // in place.
  updates.record.downloaded = std::make_shared<const std::string>(std::move(*package));
  return {};
}

std::expected<void, std::string> install_pivora_update(std::string_view window, Updates& updates,
                                                       const app::AppState& state,
                                                       UpdateSource source,
                                                       std::string_view version) {
  if (auto main = ensure_main_window(window); !main) return main;
  std::unique_lock hold(updates.lock, std::try_to_lock);
  if (!hold.owns_lock()) return fail(kUpdateBusy);
  if (auto same = Updates::ensure_same_source(state, source); !same) return same;
  auto release = checked_release_for(updates.record, updates.config, source, version);
  if (!release) return std::unexpected(release.error());
  // The release was checked, but no download of it has finished since.
  if (!updates.record.downloaded) return fail(kUpdateStale);
  const auto package = updates.record.downloaded;

  // Taken after updates.lock and kept until the return, so other holders of the control lock stay
  // out during the installation. Both locks are only tried, so an install waits for neither.
  std::unique_lock operation(*state.control_lock, std::try_to_lock);
  if (!operation.owns_lock()) return fail(kUpdateBusy);
  if (auto same = Updates::ensure_same_source(state, source); !same) return same;
  // The package is checked again against the version it is installed as.
  if (auto verified = verify_package(updates.config.public_key, release->signature, *package,
                                     package_file_name(updates.config.packaging, release->version));
      !verified) {
    return fail(report_update_error(state, kDownloadFailed, verified.error()));
  }
  if (updates.config.packaging == PackagingKind::installed) {
    return install_with_installer(*release, *package, state, updates.config);
  }
  return install_portable(*package, *release, state, updates);
}

std::expected<void, std::string> stop_mapping_for_update(const app::AppState& state) {
  // One snapshot serves the tests below, so they judge the same moment.
  const EngineSnapshot snapshot = state.engine->snapshot();
  const auto& status = snapshot.status;
  // A running capture, measurement or calibration is not interrupted; the update is refused and
  // the user is asked to finish first.
  if (status.binding_capture || status.motion.measuring || status.state == "preparing_output" ||
      status.state == "capture_release" || status.state == "calibrating") {
    return fail(kFinishCaptureFirst);
  }
  // Output or visibility that is active, or merely requested, is stopped even when the engine does
  // not report ready. If none of this applies there is nothing to stop, and the update may go on.
  if (snapshot.engine_ready || status.emitting || status.visibility.active ||
      status.visibility.requested) {
    return engine_client::stop_mapping_for_update_error(state.engine->send(protocol::Stop{}),
                                                        *state.engine);
  }
  return {};
}

}  // namespace pivora::desktop::updates
