// The updater facility: finds the newest release in a release feed, downloads a release's
// package and checks its minisign signature, and hands a verified installer to the system.
// Blocking calls; the caller runs them off the window's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/updates/http_client.h"
#include "desktop/updates/semver.h"

namespace pivora::desktop::updates {

// A release as a feed announces it, with the request settings it is fetched with.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  // Standard Base64 of the package's whole minisign signature file.
  std::string signature;
  std::chrono::milliseconds timeout{};
  HttpOptions http;
  bool operator==(const Release&) const = default;
};

// A release feed: "version", "notes", "pub_date", and either "platforms" (update target →
// {"url", "signature"}) or "url" and "signature" at the top level.
struct FeedEntry {
  std::string url;
  std::string signature;
};
struct Feed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, FeedEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// The feed in a document; a text saying why the document is not one (not JSON, no version, a
// version that is not a semantic version, members of the wrong kind).
std::expected<Feed, std::string> read_feed(std::string_view text);

struct CheckError {
  enum class Kind : std::uint8_t {
    // The address answered with an unsuccessful status, or with something that is not a feed.
    no_readable_feed,
    other,
  };
  Kind kind = Kind::other;
  std::string message;
};

using ReleaseRule = std::function<bool(const SemVer& running, const SemVer& release)>;

struct CheckerConfig {
  std::vector<std::string> endpoints;
  std::string target;
  std::chrono::milliseconds timeout{30'000};
  std::string running_version;
  ReleaseRule is_newer;
  // Runs just before the program ends for an installation.
  std::function<void()> before_exit;
  // May change the HTTP client's settings before the first request.
  std::function<void(HttpOptions&)> configure_client;
  HttpOptions http;
};

class Checker {
 public:
  // No newer release (none), the newer release, or the failure.
  std::expected<std::optional<Release>, CheckError> check() const;
  const CheckerConfig& config() const { return config_; }

 private:
  friend std::expected<Checker, std::string> build_checker(CheckerConfig config);
  Checker(CheckerConfig config, SemVer running) : config_(std::move(config)), running_(running) {}
  CheckerConfig config_;
  SemVer running_;
};

// Refuses a configuration without endpoints, target or rule, or with a running version that is
// not a semantic version.
std::expected<Checker, std::string> build_checker(CheckerConfig config);

struct DownloadFailure {
  // The package is larger than the limit (announced, or while it streamed).
  bool too_large = false;
  std::string message;
};

// The release's package, returned only once its signature verified under `public_key` for
// `file_name`. `limit` bounds the package while it streams.
std::expected<std::string, DownloadFailure> download_package(const Release& release,
                                                             std::string_view public_key,
                                                             std::string_view file_name,
                                                             std::uint64_t limit,
                                                             const ChunkCallback& on_chunk);

// The installer's arguments for an install mode of the application configuration.
std::vector<std::string> installer_arguments(std::string_view install_mode);

struct InstallerLaunch {
  std::string public_key;
  std::string install_mode = "passive";
  // Runs before the program is asked to end.
  std::function<void()> before_exit;
  // Asks the application to end with this status.
  std::function<void(int)> request_exit;
  // Where the installer's private folder is made; the system's temporary directory when none.
  std::optional<std::filesystem::path> staging;
};

// Verifies the package again, writes it as `file_name` into a new folder only this user may
// enter, starts it from the written file once its content is proven to be the verified bytes,
// and asks the application to end with status 0. Returns the failure's text otherwise.
std::expected<void, std::string> install_package(const Release& release, const std::string& package,
                                                 std::string_view file_name,
                                                 const InstallerLaunch& launch);

}  // namespace pivora::desktop::updates
