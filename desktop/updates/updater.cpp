/*
 * Carries a release from its feed to a started installer in three separate calls. A Checker made
 * by build_checker asks its endpoints and turns the first readable feed into an answer;
 * download_package fetches the package and returns it once its signature verified; install_package
 * verifies it again, writes it out and starts it. The Release value links the calls by carrying
 * the address, the signature and the request settings, so nothing else is kept between them.
 * Failures come back as values, not exceptions.
 */
#include "desktop/updates/updater.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "codec/record.h"
#include "desktop/updates/minisign.h"
#include "pivora/platform/files.h"
#include "pivora/platform/processes.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::updates::FeedEntry> {
  using R = desktop::updates::FeedEntry;
  static constexpr std::string_view type_name = "struct FeedEntry";
  // Skipping unknown keys lets a feed gain new members without becoming unreadable for programs
  // already installed.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("url", &R::url), required("signature", &R::signature));
};

template <>
struct RecordSpec<desktop::updates::Feed> {
  using R = desktop::updates::Feed;
  static constexpr std::string_view type_name = "struct Feed";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // Only the version is required at this stage. Whether there is an address and a signature for
  // the target is decided by entry_for, after the versions were compared.
  static constexpr auto fields =
      std::make_tuple(required("version", &R::version), optional("notes", &R::notes),
                      optional("pub_date", &R::pub_date), optional("platforms", &R::platforms),
                      optional("url", &R::url), optional("signature", &R::signature));
};

}  // namespace pivora::codec

// Must stay below both specializations: Feed holds FeedEntry values, and a specialization has to
// be declared before the first use that would instantiate the general template.
template struct pivora::codec::RecordIo<pivora::desktop::updates::Feed>;

namespace pivora::desktop::updates {
namespace {

// Feeds are small; a deeper document is not one.
constexpr std::size_t kFeedDepth = 16;

CheckError no_feed(std::string message) {
  return CheckError{CheckError::Kind::no_readable_feed, std::move(message)};
}
CheckError other_error(std::string message) {
  return CheckError{CheckError::Kind::other, std::move(message)};
}

// The entry of `target`, else the top-level address and signature.
std::optional<FeedEntry> entry_for(const Feed& feed, const std::string& target) {
  // The target's own entry wins. When "platforms" exists but lacks the target, the top-level pair
  // still serves, though only if both address and signature are present.
  if (feed.platforms) {
    if (const auto found = feed.platforms->find(target); found != feed.platforms->end()) {
      return found->second;
    }
  }
  if (feed.url && feed.signature) return FeedEntry{*feed.url, *feed.signature};
  return std::nullopt;
}


}  // namespace

std::expected<Feed, std::string> read_feed(std::string_view text) {
  auto feed = codec::RecordIo<Feed>::from_json_text(text, kFeedDepth);
  if (!feed) return std::unexpected(codec::render_json_text_error(feed.error(), text));
  // Only the validity of the version matters here; the feed keeps its text, and the parsed value
  // is dropped.
  if (auto version = parse_semver(feed->version); !version) {
    return std::unexpected(version.error());
  }
  return std::move(*feed);
}

std::expected<Checker, std::string> build_checker(CheckerConfig config) {
  if (config.endpoints.empty()) return std::unexpected(std::string("no update endpoint"));
  if (config.target.empty()) return std::unexpected(std::string("no update target"));
  if (!config.is_newer) return std::unexpected(std::string("no release comparison rule"));
  auto running = parse_semver(config.running_version);
  if (!running) return std::unexpected("running version: " + running.error());
  // Runs once, after the refusals above, on the copy the checker will own. What it sets therefore
  // applies to the feed requests and, through Release::http, to the package download.
  if (config.configure_client) config.configure_client(config.http);
  return Checker(std::move(config), std::move(*running));
}

// Tries the endpoints in order. A failed request or an unreadable feed moves on to the next one;
// the first readable feed settles the answer, even when that is "no newer release" or "no
// package". If none is readable, the last endpoint's error is returned: a refusing status at the
// first and another kind of failure at the second give Kind::other.
std::expected<std::optional<Release>, CheckError> Checker::check() const {
  CheckError last = other_error("no update endpoint");
  for (const auto& endpoint : config_.endpoints) {
    HttpRequest request{endpoint, config_.timeout, config_.http, std::nullopt};
    auto body = http_get(request);
    if (!body) {
      const bool refused = body.error().kind == HttpFailure::Kind::status;
      last = refused ? no_feed(endpoint + ": " + body.error().message)
                     : other_error(endpoint + ": " + body.error().message);
      continue;
    }
    auto feed = read_feed(*body);
    if (!feed) {
      last = no_feed(endpoint + ": not a release feed: " + feed.error());
      continue;
    }
    // Dereferenced without a test because read_feed returns a feed only if this same text parsed.
    const SemVer version = *parse_semver(feed->version);
    // Compared before the entry is looked up, so a feed without a package for this target is no
    // error while there is nothing newer to offer.
    if (!config_.is_newer(running_, version)) return std::optional<Release>();
    const auto entry = entry_for(*feed, config_.target);
    if (!entry) {
      return std::unexpected(other_error("the release feed of " + feed->version +
                                         " has no package for " + config_.target));
    }
    Release release;
    release.version = feed->version;
    release.notes = feed->notes;
    release.pub_date = feed->pub_date;
    release.download_url = entry->url;
    release.signature = entry->signature;
    // download_package takes its timeout from the release, so a caller that needs longer changes
    // it on its own copy.
    release.timeout = config_.timeout;
    release.http = config_.http;
    return release;
  }
  return std::unexpected(last);
}

std::expected<std::string, DownloadFailure> download_package(const Release& release,
                                                             std::string_view public_key,
                                                             std::string_view file_name,
                                                             std::uint64_t limit,
                                                             const ChunkCallback& on_chunk) {
  HttpRequest request{release.download_url, release.timeout, release.http, limit};
  // The callback runs while the body streams, before the signature check, so a full byte count
  // does not yet mean an accepted package.
  auto body = http_get(request, on_chunk);
  if (!body) {
    return std::unexpected(DownloadFailure{body.error().kind == HttpFailure::Kind::too_large,
                                           release.download_url + ": " + body.error().message});
  }
  if (auto verified = verify_package(public_key, release.signature, *body, file_name); !verified) {
    // The flag stays false here, which lets the caller tell a size refusal from other failures.
    return std::unexpected(DownloadFailure{false, verified.error()});
  }
  return std::move(*body);
}

std::vector<std::string> installer_arguments(std::string_view install_mode) {
  // Passive: the installer shows its progress but asks nothing.
  if (install_mode == "passive") return {"/P"};
  return {};
}

// The order carries the guarantee: verify, check the name, write, flush, read back, compare,
// start, and only then run the callbacks. After a successful start the folder is left in place,
// because the installer was started from it.
std::expected<void, std::string> install_package(const Release& release, const std::string& package,
                                                 std::string_view file_name,
                                                 const InstallerLaunch& launch) {
  if (auto verified = verify_package(launch.public_key, release.signature, package, file_name);
      !verified) {
    return std::unexpected(verified.error());
  }
  // The name must be a single component below the new folder. A separator, an empty name or a dot
  // name would make the path point at something else.
  if (file_name.empty() || file_name.find('/') != std::string_view::npos ||
      file_name.find('\\') != std::string_view::npos || file_name == "." || file_name == "..") {
    return std::unexpected("invalid installer name " + std::string(file_name));
  }
  auto folder = launch.staging
                    ? platform::make_unique_directory(*launch.staging, "pivora-installer-")
                    : platform::make_temporary_directory("pivora-installer-");
  if (!folder) return std::unexpected(folder.error().message());
  // Tries to remove the new folder and passes on the original error; a failure of the removal goes
  // into `ignored` so that it cannot hide the cause.
  const auto discard = [&folder](std::string error) {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
    return std::unexpected(std::move(error));
  };
  const auto path = *folder / std::string(file_name);
  {
    auto created = platform::create_new_file(path, true);
    if (!created) return discard(created.error().message());
    // Declared inside the block so that the writing handle's scope ends before the file is opened
    // again as a program.
    platform::UniqueFile file(*created);
    if (std::fwrite(package.data(), 1, package.size(), file.get()) != package.size()) {
      return discard("cannot write " + path.string());
    }
    // A full count from fwrite may still be sitting in the stream's buffer, so the flush has its
    // own failure path.
    if (const auto flushed = platform::flush_file_to_disk(file.get())) {
      return discard(flushed.message());
    }
  }
  auto program = platform::open_program_file(path);
  if (!program) return discard(program.error());
  // The file that starts is the one read here: its bytes must be the verified ones.
  std::string written;
  written.reserve(package.size());
  char buffer[65536];
  for (;;) {
    auto got = (*program)->read(buffer, sizeof buffer);
    if (!got) return discard(got.error());
    if (*got == 0) break;
    written.append(buffer, *got);
    // A longer file already differs, so reading stops there; at most one buffer, 65536 bytes, is
    // gathered beyond the package's size.
    if (written.size() > package.size()) break;
  }
  if (written != package) return discard("the written installer differs from the verified one");
  // Receives the same opened file that was just read back, so the comparison applies to what is
  // started.
  auto started =
      platform::spawn_detached_from(**program, path, installer_arguments(launch.install_mode));
  if (!started) return discard(started.error());
  // Both callbacks are optional and run only after a successful start; before_exit goes first,
  // while the program has not yet been asked to end.
  if (launch.before_exit) launch.before_exit();
  if (launch.request_exit) launch.request_exit(0);
  return {};
}

}  // namespace pivora::desktop::updates
