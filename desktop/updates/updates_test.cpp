/*
 * Drives the check, download and installation of an update against a local TLS server, with a fake
 * clock and, for the installer road, a fake engine process. A test publishes a package and a feed
 * under the server's routes folder, lets the check store the release in an `Updates` record, lets
 * the download put the verified bytes beside it, and then installs from that record. The order
 * matters, because each request relies on what the one before it left in the record. The fixture
 * keeps what the program would otherwise act on, exit requests and the pending-launch slot, so
 * tests can compare them. Refusals are told apart by their exact message and by whether a line
 * reached the engine log.
 */
#include "desktop/updates/updates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/engine_client/error_texts.h"
#include "desktop/updates/portable.h"
#include "desktop/updates/testing/update_fixture.h"
#include "platform/testing/eventually.h"
#include "platform/testing/fake_clock.h"

namespace pivora::desktop::updates {
namespace {

using platform::testing::eventually;
using testing::make_minisign_keys;
using testing::make_zip;
using testing::minisign_sign;
using testing::portable_entries;
using testing::read_file;
using testing::write_file;

// The window name the three requests accept; "settings" and "overlay" are refused below.
constexpr char kMain[] = "main";
constexpr const char* kCheckUpdateFailedText = engine_client::kCheckUpdateFailed;

// Without `source` the language alone decides: `en` leads to github, `zh_cn` to sealos.
Settings settings_for(Language language, std::optional<UpdateSource> source = std::nullopt) {
  Settings settings;
  settings.language = language;
  settings.update_source = source;
  return settings;
}

// Gives each test its own server, signing keys, clock and folders below `dir_`. A test calls
// `state()` before it uses `set_settings`, `logged` or `log_count`, since these reach into
// `state_` or `client_` unchecked.
class UpdatesTest : public engine_client::testing::EngineFixture {
 protected:
  // The folder of the running copy must exist from the start: `staging_left` iterates its parent,
  // and a directory iterator throws on a missing directory. It stays empty, which later shows that
  // an installation did not touch the old copy.
  UpdatesTest() { std::filesystem::create_directories(apps() / "Pivora-1.0.0"); }

  std::filesystem::path apps() const { return dir_.path() / "apps"; }
  std::filesystem::path work() const { return dir_.path() / "work"; }

  // Returns a fresh value each time, so a test can change it before handing it to `Updates`, whose
  // own copy is const. It holds pointers into this fixture (the clock and two lambdas), so it must
  // not outlive the test.
  UpdateConfig config(PackagingKind kind = PackagingKind::portable) {
    UpdateConfig c;
    c.packaging = kind;
    c.running_version = "1.0.0";
    c.github_base = server_.origin() + "/gh/releases";
    c.sealos_base = server_.origin() + "/s3/releases";
    c.public_key = keys_.public_base64;
    c.http.ca_file = server_.certificate();
    c.clock = &clock_;
    // The program file itself is never created. Its path is what places a portable update: the new
    // copy is expected beside `Pivora-1.0.0`, in `apps()`.
    c.current_executable = [this] {
      return std::expected<std::filesystem::path, std::string>(apps() / "Pivora-1.0.0" /
                                                               "Pivora.exe");
    };
    // Records the status instead of ending the test process; an empty list means that nobody asked
    // to exit.
    c.request_exit = [this](int status) { exits_.push_back(status); };
    c.installer_staging = work();
    std::filesystem::create_directories(work());
    return c;
  }

  // The client is made once and kept, so its log goes on growing across calls, while the state is
  // rebuilt in place. After a second call a test goes on with the newly returned reference.
  app::AppState& state(Settings settings = settings_for(Language::en)) {
    if (!client_) make_client();
    state_.emplace(client_, store::Store(data()), std::vector<std::string>{}, std::move(settings));
    return *state_;
  }
  // Takes the settings' lock because tests change the settings while a check or download is under
  // way, in one case on another thread.
  void set_settings(Settings settings) {
    std::lock_guard hold(state_->settings->lock);
    state_->settings->value = std::move(settings);
  }

  // The served path of the feed and of a package, below the routes folder.
  static std::string feed_path(UpdateSource source) {
    // Must agree with `feed_url` once the fixture's bases are put in front; github has the extra
    // "latest/download" step and sealos has not.
    return source == UpdateSource::github ? "gh/releases/latest/download/latest.json"
                                          : "s3/releases/latest.json";
  }
  // Takes the file name from the code under test but spells out the folders, so a wrong folder in
  // `update_package_url` shows up as a refused address.
  static std::string package_path(UpdateSource source, PackagingKind kind,
                                  const std::string& version) {
    const auto name = package_file_name(kind, version);
    return source == UpdateSource::github ? "gh/releases/download/v" + version + "/" + name
                                          : "s3/releases/v" + version + "/" + name;
  }

  // Publishes `content` as the package of `version` and a feed that announces it; returns the
  // signature text.
  std::string publish(UpdateSource source, const std::string& version, const std::string& content,
                      PackagingKind kind = PackagingKind::portable,
                      const std::string& notes = "notes") {
    const auto path = package_path(source, kind, version);
    server_.put(path, content);
    // Signs the file at its served path, so that it carries the package's real file name; the
    // download refuses a signature made for another name. The signature file is then removed from
    // the routes, since the signature travels inside the feed.
    const auto signature = minisign_sign(keys_, server_.routes() / path);
    std::filesystem::remove(server_.routes() / (path + ".minisig"));
    feed(source, version, server_.origin() + "/" + path, signature, kind, notes);
    return signature;
  }
  // Kept apart from `publish` so that a test can announce an address and a signature that do not
  // belong together.
  void feed(UpdateSource source, const std::string& version, const std::string& url,
            const std::string& signature, PackagingKind kind = PackagingKind::portable,
            const std::string& notes = "notes") {
    const nlohmann::json document = {
        {"version", version},
        {"notes", notes},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{std::string(select_package_kind(kind)), {{"url", url}, {"signature", signature}}}}}};
    server_.put(feed_path(source), document.dump());
  }

  // Looks through the whole log since the client was made, so an earlier step of the same test can
  // also satisfy it. Compare `log_count` before and after where that matters.
  bool logged(const std::string& prefix) {
    for (const auto& line : client_->snapshot().logs) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
  std::size_t log_count() { return client_->snapshot().logs.size(); }

  // Unpacking folders still lying beside the program. Tests expect none after success as well as
  // after failure.
  std::vector<std::filesystem::path> staging_left() const {
    std::vector<std::filesystem::path> left;
    for (const auto& item : std::filesystem::directory_iterator(apps())) {
      if (item.path().filename().string().starts_with(kStagingPrefix)) left.push_back(item.path());
    }
    return left;
  }

  // This and the keys are initialised from `dir_`, which is ready by then because base classes are
  // constructed before members.
  testing::TlsServer server_{dir_.path() / "server"};
  testing::MinisignKeys keys_ = make_minisign_keys(dir_.path() / "keys", "release");
  // Stands still unless a test moves `t`, which makes the number of progress reports predictable.
  platform::testing::FakeClock clock_;
  std::vector<int> exits_;
  std::optional<app::AppState> state_;
  // Shared with each `Updates` a test builds, so the test can read the path the portable road left
  // for launching.
  std::shared_ptr<app::PendingInstaller> pending_ = std::make_shared<app::PendingInstaller>();
};

// Addresses are compared literally because they are a contract with the published releases. Github
// puts "download/" before the version folder, sealos does not; the packaging changes the file name
// alone.
TEST(UpdateAddresses, FollowTheSourceAndThePackaging) {
  UpdateConfig c;
  c.github_base = "https://code.example/pivora/releases";
  c.sealos_base = "https://bucket.example/releases";
  EXPECT_EQ(feed_url(c, UpdateSource::github),
            "https://code.example/pivora/releases/latest/download/latest.json");
  EXPECT_EQ(feed_url(c, UpdateSource::sealos), "https://bucket.example/releases/latest.json");
  struct Case {
    PackagingKind kind;
    UpdateSource source;
    const char* url;
  };
  const Case cases[] = {
      {PackagingKind::portable, UpdateSource::github,
       "https://code.example/pivora/releases/download/v1.2.3/Pivora-1.2.3-windows-x64.zip"},
      {PackagingKind::installed, UpdateSource::github,
       "https://code.example/pivora/releases/download/v1.2.3/Pivora-1.2.3-x64-setup.exe"},
      {PackagingKind::portable, UpdateSource::sealos,
       "https://bucket.example/releases/v1.2.3/Pivora-1.2.3-windows-x64.zip"},
      {PackagingKind::installed, UpdateSource::sealos,
       "https://bucket.example/releases/v1.2.3/Pivora-1.2.3-x64-setup.exe"},
  };
  for (const auto& k : cases) EXPECT_EQ(update_package_url(c, k.kind, k.source, "1.2.3"), k.url);
  EXPECT_EQ(select_package_kind(PackagingKind::installed), "windows-x86_64-nsis");
  EXPECT_EQ(select_package_kind(PackagingKind::portable), "windows-x86_64-portable");
  EXPECT_EQ(packaging_name(PackagingKind::installed), "installed");
  EXPECT_EQ(packaging_name(PackagingKind::portable), "portable");
}

// The last two rows set the source against the language's own choice, which shows that the setting
// wins in both languages.
TEST(EffectiveSource, IsTheSettingElseTheLanguagesSource) {
  struct Case {
    Language language;
    std::optional<UpdateSource> setting;
    UpdateSource effective;
  };
  const Case cases[] = {
      {Language::zh_cn, std::nullopt, UpdateSource::sealos},
      {Language::en, std::nullopt, UpdateSource::github},
      {Language::zh_cn, UpdateSource::github, UpdateSource::github},
      {Language::en, UpdateSource::sealos, UpdateSource::sealos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_source(settings_for(c.language, c.setting)), c.effective);
  }
}

// Compares the text, not parsed JSON, so key order counts. An absent version or notes drops its
// key, empty notes stay as "", and an unknown total is written as null instead of being left out.
TEST(UpdateReplies, AreWrittenInTheirKeyOrder) {
  EXPECT_EQ((UpdateCheckReply{"portable", "current", std::nullopt, std::nullopt}.to_json()),
            R"({"mode":"portable","state":"current"})");
  EXPECT_EQ((UpdateCheckReply{"installed", "available", "1.2.0", ""}.to_json()),
            R"({"mode":"installed","state":"available","version":"1.2.0","notes":""})");
  EXPECT_EQ((DownloadProgress{5, std::nullopt}.to_json()), R"({"received":5,"total":null})");
  EXPECT_EQ((DownloadProgress{5, 9}.to_json()), R"({"received":5,"total":9})");
  // The text is "a", one three-byte character and "b"; a limit of 2 keeps four bytes and never
  // cuts inside a character. The literal is split because "b" is a hexadecimal digit and would
  // otherwise be read as part of the `\xad` escape.
  EXPECT_EQ(first_characters("a\xe4\xb8\xad"
                             "b",
                             2),
            "a\xe4\xb8\xad");
  // A limit beyond the end returns the text unchanged.
  EXPECT_EQ(first_characters("ab", 5), "ab");
}

// Walks one `Updates` through successive feeds, from nothing published to a newer release.
TEST_F(UpdatesTest, ChecksTheSourceForANewerRelease) {
  auto& app = state();
  Updates updates(pending_, config());
  // Nothing published yet: the feed address answers 404.
  EXPECT_EQ(check_pivora_update(kMain, updates, app, UpdateSource::github)->state, "unpublished");

  publish(UpdateSource::github, "1.0.0", "same");
  EXPECT_EQ(check_pivora_update(kMain, updates, app, UpdateSource::github),
            (UpdateCheckReply{"portable", "current", std::nullopt, std::nullopt}));
  // By version order 2.0.0-beta.1 is above the running 1.0.0, yet it is not offered: a pre-release
  // counts as no update.
  publish(UpdateSource::github, "2.0.0-beta.1", "beta");
  EXPECT_EQ(check_pivora_update(kMain, updates, app, UpdateSource::github)->state, "current");

  // Notes of 10,000 characters (two bytes each) reach the reply cut to 6000, stored whole.
  std::string notes;
  for (int i = 0; i < 10'000; ++i) notes += "\xc3\xa9";
  publish(UpdateSource::github, "1.2.0", "package", PackagingKind::portable, notes);
  const auto reply = check_pivora_update(kMain, updates, app, UpdateSource::github);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->state, "available");
  EXPECT_EQ(reply->version, "1.2.0");
  // 6000 characters of two bytes make 12,000 bytes, so the limit counts characters; a limit in
  // bytes would give 6000 here.
  EXPECT_EQ(reply->notes->size(), 12'000u);
  ASSERT_TRUE(updates.record.checked);
  EXPECT_EQ(updates.record.checked->notes, notes);
  EXPECT_EQ(log_count(), 0u);

  // The other source with the language's choice of it.
  auto& chinese = state(settings_for(Language::zh_cn));
  // With no source set, Chinese settings mean sealos, so a request for github no longer fits them
  // and is refused as stale.
  EXPECT_EQ(check_pivora_update(kMain, updates, chinese, UpdateSource::github).error(),
            kUpdateStale);
  EXPECT_TRUE(updates.record.checked);  // a refused request keeps the stored release
  publish(UpdateSource::sealos, "1.3.0", "package");
  EXPECT_EQ(check_pivora_update(kMain, updates, chinese, UpdateSource::sealos)->version, "1.3.0");
}

TEST_F(UpdatesTest, ADevelopmentBuildAnswersWithoutAskingTheSource) {
  auto& app = state();
  auto development = config();
  development.development = true;
  Updates updates(pending_, std::move(development));
  // A newer release is there to be found, so an "unpublished" answer can come only from the
  // development flag.
  publish(UpdateSource::github, "1.2.0", "package");
  EXPECT_EQ(check_pivora_update(kMain, updates, app, UpdateSource::github),
            (UpdateCheckReply{"development", "unpublished", std::nullopt, std::nullopt}));
  EXPECT_FALSE(updates.record.checked);
  EXPECT_EQ(log_count(), 0u);
  // Nothing was checked, so there is nothing to download.
  EXPECT_EQ(download_pivora_update(kMain, updates, app, UpdateSource::github, "1.2.0", {}).error(),
            kUpdateStale);
}

// Pins three outcomes. A bad status or a feed without a usable version counts as "unpublished" and
// is not logged; a readable release without the needed package is a logged failure; a package
// address other than the expected one is refused with its own message and no log line.
TEST_F(UpdatesTest, SortsUnreadableFeedsFromFailures) {
  auto& app = state();
  Updates updates(pending_, config());
  // Built at run time because the origin is the test server's own.
  const std::string good_url =
      server_.origin() + "/" + package_path(UpdateSource::github, PackagingKind::portable, "1.2.0");
  struct Case {
    const char* what;
    std::string feed;  // served at the feed address; empty: a route instead
    std::string route;
    // Compared with the reply's state when the check succeeds and with the error when it fails, so
    // one column covers both.
    std::string reply_state;  // or the error text
    bool logged;
  };
  const Case cases[] = {
      {"404", "", R"({"status": 404})", "unpublished", false},
      {"500", "", R"({"status": 500})", "unpublished", false},
      {"not JSON", "<html>", "", "unpublished", false},
      {"no version", R"({"notes":"x"})", "", "unpublished", false},
      {"version not semantic", R"({"version":"v1.2"})", "", "unpublished", false},
      {"missing target",
       R"({"version":"1.2.0","platforms":{"windows-x86_64-nsis":{"url":")" + good_url +
           R"(","signature":"x"}}})",
       "", kCheckUpdateFailedText, true},
      {"top-level entry", R"({"version":"1.2.0","url":")" + good_url + R"(","signature":"x"})", "",
       "available", false},
      {"other host",
       R"({"version":"1.2.0","url":"https://other.example/gh/releases/download/v1.2.0/Pivora-1.2.0-windows-x64.zip","signature":"x"})",
       "", kInvalidDownloadAddress, false},
      {"other file",
       R"({"version":"1.2.0","url":")" + server_.origin() +
           R"(/gh/releases/download/v1.2.0/Pivora-1.2.0-x64-setup.exe","signature":"x"})",
       "", kInvalidDownloadAddress, false},
  };
  // The cases share one `Updates` on purpose. "top-level entry" stores a release, and the "other
  // host" case after it must leave none, so a check that fails on the feed also drops what an
  // earlier check stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(server_.routes() / feed_path(UpdateSource::github));
    // A case may have left a route or a plain feed at the same address; both are removed so that
    // the next case is answered by its own. Removing a missing file is no error.
    std::filesystem::remove(server_.routes() / (feed_path(UpdateSource::github) + ".route"));
    if (!c.feed.empty()) server_.put(feed_path(UpdateSource::github), c.feed);
    if (!c.route.empty()) server_.route(feed_path(UpdateSource::github), c.route);
    const auto before = log_count();
    const auto reply = check_pivora_update(kMain, updates, app, UpdateSource::github);
    if (reply) {
      EXPECT_EQ(reply->state, c.reply_state);
    } else {
      EXPECT_EQ(reply.error(), c.reply_state);
    }
    // Asks whether this case added a line; lines from earlier cases are still in the log.
    EXPECT_EQ(log_count() > before, c.logged);
    EXPECT_EQ(updates.record.checked.has_value(), c.reply_state == "available");
  }
  EXPECT_TRUE(
      logged("Pivora updater: the release feed of 1.2.0 has no package for "
             "windows-x86_64-portable"));
}

// However the transport fails, the user gets the same general message and the cause goes to the
// log as exactly one line. A newer release is published throughout, so a check that got through
// would not end in this error.
TEST_F(UpdatesTest, LogsTransportFailuresAndRefusesPlainHttp) {
  auto& app = state();
  publish(UpdateSource::github, "1.2.0", "package");
  struct Case {
    const char* what;
    std::function<void(UpdateConfig&)> change;
  };
  const Case cases[] = {
      {"refused connection",
       [](UpdateConfig& c) { c.github_base = "https://127.0.0.1:1/gh/releases"; }},
      {"plain http",
       [this](UpdateConfig& c) {
         c.github_base = "http://127.0.0.1:" + server_.origin().substr(18) + "/gh/releases";
       }},
      {"redirect to http",
       [this](UpdateConfig& c) {
         // The first request is proper https and just the redirect's target is plain http, so the
         // scheme has to be enforced on each hop, not on the configured address alone.
         server_.route("redirect/latest/download/latest.json",
                       R"({"status": 302, "location": "http://127.0.0.1:)" +
                           server_.origin().substr(18) + "/" + feed_path(UpdateSource::github) +
                           R"("})");
         c.github_base = server_.origin() + "/redirect";
       }},
      {"shortened time limit",
       [this](UpdateConfig& c) {
         // Nobody opens the gate "never", so the answer does not come and the check ends through
         // its time limit, cut from 12 seconds to 300 ms to keep the test short.
         server_.route(
             "slow/latest/download/latest.json",
             R"({"file": ")" + feed_path(UpdateSource::github) + R"(", "gate": "never"})");
         c.github_base = server_.origin() + "/slow";
         c.check_timeout = std::chrono::milliseconds(300);
       }},
      {"untrusted certificate", [](UpdateConfig& c) { c.http.ca_file.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an unchanged configuration; `change` may also add routes to the
    // server, so it runs before the check.
    auto changed = config();
    c.change(changed);
    Updates updates(pending_, changed);
    const auto before = log_count();
    const auto reply = check_pivora_update(kMain, updates, app, UpdateSource::github);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kCheckUpdateFailedText);
    EXPECT_EQ(log_count(), before + 1);
    EXPECT_TRUE(client_->snapshot().logs.back().starts_with("Pivora updater: "));
  }
  // A redirect that stays on https is followed.
  server_.route("moved/latest/download/latest.json", R"({"status": 301, "location": ")" +
                                                         server_.origin() + "/" +
                                                         feed_path(UpdateSource::github) + R"("})");
  auto moved = config();
  moved.github_base = server_.origin() + "/moved";
  Updates updates(pending_, moved);
  // The release's address names the configured base, so the redirected feed's address differs.
  EXPECT_EQ(check_pivora_update(kMain, updates, app, UpdateSource::github).error(),
            kInvalidDownloadAddress);
}

TEST_F(UpdatesTest, ForgetsAReleaseWhenTheSettingsChangeDuringTheCheck) {
  auto& app = state(settings_for(Language::zh_cn));
  publish(UpdateSource::sealos, "1.2.0", "package");
  // Moves the feed aside and serves it through a gate, which holds the answer back until `open` is
  // called.
  std::filesystem::rename(server_.routes() / feed_path(UpdateSource::sealos),
                          server_.routes() / "feed.json");
  server_.route(feed_path(UpdateSource::sealos), R"({"file": "feed.json", "gate": "check"})");
  Updates updates(pending_, config());
  auto checked = std::async(std::launch::async, [&] {
    return check_pivora_update(kMain, updates, app, UpdateSource::sealos);
  });
  // The settings may change only once the request has reached the server. Changed earlier, they
  // would make the check refuse at its start, with the same error but without testing the second
  // comparison after the answer.
  ASSERT_TRUE(eventually([&] { return server_.reached("check"); }));
  // English settings make github the effective source while the sealos request is still under way.
  set_settings(settings_for(Language::en));
  server_.open("check");
  EXPECT_EQ(checked.get().error(), kUpdateStale);
  EXPECT_FALSE(updates.record.checked);
  EXPECT_EQ(log_count(), 0u);
}

TEST_F(UpdatesTest, RefusesOtherWindowsBeforeTheLockAndQueuesChecks) {
  auto& app = state();
  publish(UpdateSource::github, "1.2.0", "package");
  Updates updates(pending_, config());
  std::unique_lock busy(updates.lock);
  // Another window is refused at once, though the lock is held.
  EXPECT_EQ(check_pivora_update("settings", updates, app, UpdateSource::github).error(),
            kMainWindowOnly);
  EXPECT_EQ(
      download_pivora_update("overlay", updates, app, UpdateSource::github, "1.2.0", {}).error(),
      kMainWindowOnly);
  // Download and installation give up at once; the check waits for its turn.
  EXPECT_EQ(download_pivora_update(kMain, updates, app, UpdateSource::github, "1.2.0", {}).error(),
            kUpdateBusy);
  EXPECT_EQ(install_pivora_update(kMain, updates, app, UpdateSource::github, "1.2.0").error(),
            kUpdateBusy);
  // Set before the unlock, so a check that gets its turn through that unlock finds it true; a
  // check that returned while the lock was still held would find it false.
  std::atomic<bool> released{false};
  auto checked = std::async(std::launch::async, [&] {
    auto reply = check_pivora_update(kMain, updates, app, UpdateSource::github);
    EXPECT_TRUE(released.load());
    return reply;
  });
  released = true;
  busy.unlock();
  EXPECT_EQ(checked.get()->state, "available");
  // Nothing downloaded yet.
  EXPECT_EQ(install_pivora_update(kMain, updates, app, UpdateSource::github, "1.2.0").error(),
            kUpdateStale);
  // A version or source the check did not offer.
  EXPECT_EQ(download_pivora_update(kMain, updates, app, UpdateSource::github, "1.2.1", {}).error(),
            kUpdateStale);
}

TEST_F(UpdatesTest, DownloadsWithProgressAndKeepsTheVerifiedPackage) {
  auto& app = state();
  // One MiB, large enough to arrive in several chunks; the first report must lie below the total.
  const std::string content(1 << 20, 'z');
  publish(UpdateSource::github, "1.2.0", content);
  Updates updates(pending_, config());
  ASSERT_TRUE(check_pivora_update(kMain, updates, app, UpdateSource::github));
  // The clock stands still: only the first chunk and the one that completes the total report.
  std::vector<DownloadProgress> reports;
  const auto done =
      download_pivora_update(kMain, updates, app, UpdateSource::github, "1.2.0",
                             [&](const DownloadProgress& p) { reports.push_back(p); });
  ASSERT_TRUE(done) << done.error();
  // Without a clock step the interval never passes, so the chunks in between stay silent. The
  // final chunk reports all the same because it reaches the announced total.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_GT(reports[0].received, 0u);
  EXPECT_LT(reports[0].received, content.size());
  EXPECT_EQ(reports[0].total, content.size());
  EXPECT_EQ(reports[1], (DownloadProgress{content.size(), content.size()}));
  ASSERT_TRUE(updates.record.downloaded);
  EXPECT_EQ(*updates.record.downloaded, content);

  // Without an announced length only the interval reports: the first chunk, then each chunk
  // that comes 120 ms after the last report.
  const auto path = package_path(UpdateSource::github, PackagingKind::portable, "1.2.0");
  // The same signed bytes are served under the same address, now through a route that announces no
  // length. The stored release is still valid after the first download, so no new check is needed.
  std::filesystem::rename(server_.routes() / path, server_.routes() / "package.bin");
  server_.route(path, R"({"file": "package.bin", "length": "none"})");
  reports.clear();
  ASSERT_TRUE(download_pivora_update(kMain, updates, app, UpdateSource::github, "1.2.0",
                                     [&](const DownloadProgress& p) {
                                       reports.push_back(p);
                                       // The step is made once. The second chunk comes exactly 120
                                       // ms after the first report and is reported, which shows
                                       // that an equal interval is enough; later chunks see no
                                       // time pass. With no total to complete, the last chunk adds
                                       // nothing, so two reports remain.
                                       if (reports.size() == 1) {
                                         clock_.t += std::chrono::milliseconds(120);
                                       }
                                     }));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].total, std::nullopt);
  EXPECT_GT(reports[1].received, reports[0].received);
}

// The limit is inclusive: 134,217,728 bytes are stored and 134,217,729 are refused, whether or not
// the server announces the length.
TEST_F(UpdatesTest, StoresAPackageOfExactlyTheLimitAndRefusesOneByteMore) {
  auto& app = state();
  const std::string limit(kPackageLimit, 'L');
  struct Case {
    const char* what;
    std::size_t size;
    bool announced;
    bool stored;
  };
  const Case cases[] = {
      {"exactly the limit", kPackageLimit, true, true},
      {"one byte more, announced", kPackageLimit + 1, true, false},
      {"one byte more, not announced", kPackageLimit + 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = package_path(UpdateSource::github, PackagingKind::portable, "1.2.0");
    // The unannounced case works through a route; clearing one first lets each case begin with the
    // plain file that `publish` writes.
    std::filesystem::remove(server_.routes() / (path + ".route"));
    publish(UpdateSource::github, "1.2.0", c.size == kPackageLimit ? limit : limit + "+");
    if (!c.announced) {
      std::filesystem::rename(server_.routes() / path, server_.routes() / "package.bin");
      server_.route(path, R"({"file": "package.bin", "length": "none"})");
    }
    Updates updates(pending_, config());
    ASSERT_TRUE(check_pivora_update(kMain, updates, app, UpdateSource::github));
    // Stays 0 when nothing is reported, which is how the announced case shows a refusal before any
    // progress.
    std::uint64_t received = 0;
    const auto done =
        download_pivora_update(kMain, updates, app, UpdateSource::github, "1.2.0",
                               [&](const DownloadProgress& p) { received = p.received; });
    EXPECT_EQ(done.has_value(), c.stored);
    if (c.stored) {
      EXPECT_EQ(updates.record.downloaded->size(), kPackageLimit);
    } else {
      EXPECT_EQ(done.error(), kPackageTooLarge);
      EXPECT_FALSE(updates.record.downloaded);
      // Without a length the excess shows only while the bytes arrive; the chunk that would pass
      // the limit must not be reported.
      EXPECT_LE(received, kPackageLimit);
      if (c.announced) {
        EXPECT_EQ(received, 0u);
      }
    }
    // A size refusal has its own message for the user and writes no log line.
    EXPECT_EQ(log_count(), 0u);
  }
}

TEST_F(UpdatesTest, RefusesABadSignatureAndAnOlderReleaseAtANewerAddress) {
  auto& app = state();
  Updates updates(pending_, config());
  // Damaged package: the served bytes differ from the signed ones.
  publish(UpdateSource::github, "1.2.0", "genuine");
  // One letter changed and the length kept, so that only the signature can tell the difference.
  server_.put(package_path(UpdateSource::github, PackagingKind::portable, "1.2.0"), "genuinf");
  ASSERT_TRUE(check_pivora_update(kMain, updates, app, UpdateSource::github));
  EXPECT_EQ(download_pivora_update(kMain, updates, app, UpdateSource::github, "1.2.0", {}).error(),
            kDownloadFailed);
  EXPECT_TRUE(logged("Pivora updater: signature verification failed"));
  EXPECT_FALSE(updates.record.downloaded);

  // An older release's genuine signed package served at the newer version's address.
  const auto old_signature = publish(UpdateSource::github, "1.1.0", "old release");
  const auto new_path = package_path(UpdateSource::github, PackagingKind::portable, "1.3.0");
  server_.put(new_path, "old release");
  feed(UpdateSource::github, "1.3.0", server_.origin() + "/" + new_path, old_signature);
  ASSERT_TRUE(check_pivora_update(kMain, updates, app, UpdateSource::github));
  EXPECT_EQ(download_pivora_update(kMain, updates, app, UpdateSource::github, "1.3.0", {}).error(),
            kDownloadFailed);
  EXPECT_TRUE(
      logged("Pivora updater: the signature was not made for Pivora-1.3.0-windows-x64.zip"));
  // The same package put in place as if it had been downloaded is refused at installation.
  updates.record.downloaded = std::make_shared<const std::string>("old release");
  EXPECT_EQ(install_pivora_update(kMain, updates, app, UpdateSource::github, "1.3.0").error(),
            kDownloadFailed);
  EXPECT_TRUE(pending_->path == std::nullopt);
  EXPECT_TRUE(exits_.empty());

  // No configured key: nothing verifies.
  auto keyless = config();
  keyless.public_key.clear();
  Updates unverified(pending_, keyless);
  publish(UpdateSource::github, "1.2.0", "genuine");
  ASSERT_TRUE(check_pivora_update(kMain, unverified, app, UpdateSource::github));
  EXPECT_EQ(
      download_pivora_update(kMain, unverified, app, UpdateSource::github, "1.2.0", {}).error(),
      kDownloadFailed);
}

TEST_F(UpdatesTest, ForgetsADownloadWhenTheSourceChangesMidway) {
  auto& app = state();
  publish(UpdateSource::github, "1.2.0", std::string(1 << 20, 'x'));
  Updates updates(pending_, config());
  ASSERT_TRUE(check_pivora_update(kMain, updates, app, UpdateSource::github));
  // The first report already switches the source, so the request is valid when it starts and stale
  // when it ends; the finished package must then be thrown away. The callback takes the settings'
  // lock, so the download must not hold that lock while it reports.
  const auto done = download_pivora_update(
      kMain, updates, app, UpdateSource::github, "1.2.0", [&](const DownloadProgress&) {
        set_settings(settings_for(Language::en, UpdateSource::sealos));
      });
  EXPECT_EQ(done.error(), kUpdateStale);
  EXPECT_FALSE(updates.record.downloaded);
}

// Adds a fake engine and a one-call check and download to the fixture. The helpers use `state_`,
// so a test calls `state()` first.
class InstallTest : public UpdatesTest {
 protected:
  // A running fake engine that answers every request.
  void run_engine() {
    // The script must be in place before the engine starts. The wait for `engine_ready` makes the
    // installation meet an engine that can answer the stop request. A fatal assertion in this
    // helper leaves the helper alone, not the calling test.
    script("hello\nserve\n");
    ASSERT_TRUE(engine_client::start_engine(client_));
    ASSERT_TRUE(eventually([&] { return client_->snapshot().engine_ready; }));
  }
  // Checks and downloads `package` as the release 1.2.0.
  void download(Updates& updates, const std::string& package, PackagingKind kind) {
    // `kind` must equal the packaging of the configuration in `updates`; otherwise the feed has no
    // entry for the wanted target and the check fails.
    publish(UpdateSource::github, "1.2.0", package, kind);
    ASSERT_TRUE(check_pivora_update(kMain, updates, *state_, UpdateSource::github));
    const auto done =
        download_pivora_update(kMain, updates, *state_, UpdateSource::github, "1.2.0", {});
    ASSERT_TRUE(done) << done.error();
  }
  // The archive is built on disk and read back because `publish` takes the package as bytes.
  std::string portable_package() {
    const auto zip = dir_.path() / "package.zip";
    make_zip(zip, portable_entries());
    return read_file(zip);
  }
  // Counts recorded requests that contain the text, one per line however often it occurs. Callers
  // pass the quotes too, so that "stop" does not match inside a longer word.
  std::size_t requests_with(const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : recorded("requests.log")) n += line.find(text) != std::string::npos;
    return n;
  }
};

// The installer road in full: the engine is stopped once, the installer started and the exit
// requested, while the pending-launch slot stays empty because it belongs to the portable road.
TEST_F(InstallTest, InstallerRoadStopsTheEngineAndStartsTheVerifiedInstaller) {
  state();
  run_engine();
  Updates updates(pending_, config(PackagingKind::installed));
  // The installer is a program that records how it was started.
  download(updates, read_file(PIVORA_FAKE_ENGINE_PATH), PackagingKind::installed);
  // The fake program writes its start record to the folder named by PIVORA_DATA_DIR. A folder of
  // its own, set just around the installation, keeps the installer's record apart from that of the
  // engine started earlier.
  const auto installer_data = dir_.path() / "installer-data";
  std::filesystem::create_directories(installer_data);
  ::setenv("PIVORA_DATA_DIR", installer_data.c_str(), 1);
  const auto done = install_pivora_update(kMain, updates, *state_, UpdateSource::github, "1.2.0");
  ::unsetenv("PIVORA_DATA_DIR");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(requests_with("\"stop\""), 1u);
  EXPECT_FALSE(client_->holds_process());
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(installer_data / "starts.log"); }));
  // The file may exist before its line is written, so the content is waited for separately. "/P"
  // is the argument passed under the default install mode "passive".
  EXPECT_TRUE(
      eventually([&] { return read_file(installer_data / "starts.log").starts_with("/P |"); }));
  EXPECT_FALSE(pending_->path);
}

TEST_F(InstallTest, AFailedInstallerStartRestartsTheEngineAndKeepsTheRelease) {
  state();
  run_engine();
  auto c = config(PackagingKind::installed);
  // The parent folder does not exist, so the installer's private folder cannot be made there and
  // the start fails; the package's bytes are never run.
  c.installer_staging = dir_.path() / "missing" / "folder";
  Updates updates(pending_, c);
  download(updates, "installer bytes", PackagingKind::installed);
  const auto done = install_pivora_update(kMain, updates, *state_, UpdateSource::github, "1.2.0");
  EXPECT_EQ(done.error(), kInstallerFailed);
  EXPECT_TRUE(logged("Pivora updater: "));
  EXPECT_TRUE(exits_.empty());
  // One stop request shows that the failure came after the engine had been stopped, which is why
  // it has to be started again.
  EXPECT_EQ(requests_with("\"stop\""), 1u);
  // The engine runs again.
  EXPECT_TRUE(eventually([&] { return recorded("starts.log").size() == 2; }));
  EXPECT_EQ(client_->process_ended(), std::optional<bool>(false));
  // Release and package both stay in the record, so the user can try again without another check
  // or download.
  EXPECT_TRUE(updates.record.checked);
  EXPECT_TRUE(updates.record.downloaded);
}

TEST_F(InstallTest, PortableRoadUnpacksBesideTheProgramAndLeavesTheNewCopyToStart) {
  state();
  Updates updates(pending_, config());
  download(updates, portable_package(), PackagingKind::portable);
  // Takes the plain name, so the new copy has to go to the next one, with " (2)" appended; an
  // existing folder is neither reused nor overwritten.
  std::filesystem::create_directories(apps() / "Pivora-1.2.0-windows-x64");
  const auto done = install_pivora_update(kMain, updates, *state_, UpdateSource::github, "1.2.0");
  ASSERT_TRUE(done) << done.error();
  const auto placed = apps() / "Pivora-1.2.0-windows-x64 (2)";
  EXPECT_EQ(read_file(placed / "Pivora.exe"), "new program");
  EXPECT_EQ(pending_->path, placed / "Pivora.exe");
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_TRUE(staging_left().empty());
  // The old copy is untouched.
  EXPECT_TRUE(std::filesystem::is_empty(apps() / "Pivora-1.0.0"));
}

TEST_F(InstallTest, PortableRoadFailsWhenEveryNameIsTaken) {
  state();
  Updates updates(pending_, config());
  download(updates, portable_package(), PackagingKind::portable);
  // The plain name and the suffixes 2 to 100 make 100 names, exactly `kPortableNames`, so no
  // candidate is left.
  std::filesystem::create_directories(apps() / "Pivora-1.2.0-windows-x64");
  for (int n = 2; n <= 100; ++n) {
    // A dangling link counts as taken too.
    const auto name = apps() / ("Pivora-1.2.0-windows-x64 (" + std::to_string(n) + ")");
    // An existence test that follows links would call this name free and place the update there
    // instead of failing.
    if (n == 50) {
      std::filesystem::create_symlink(dir_.path() / "gone", name);
    } else {
      write_file(name, "");
    }
  }
  const auto done = install_pivora_update(kMain, updates, *state_, UpdateSource::github, "1.2.0");
  EXPECT_EQ(done.error(), kUnpackFailed);
  EXPECT_TRUE(logged("Pivora updater: No free directory name for the portable update"));
  EXPECT_TRUE(staging_left().empty());
  EXPECT_FALSE(pending_->path);
  EXPECT_TRUE(exits_.empty());
}

TEST_F(InstallTest, RefusesWhileTheEngineCalibratesAndLeavesNothingUnpacked) {
  state();
  Updates updates(pending_, config());
  download(updates, portable_package(), PackagingKind::portable);
  // Puts the status back to its initial value before each change, so that the cases do not add up
  // and each refusal comes from one condition. No engine process is needed, since the guard reads
  // the client's snapshot.
  const auto guard = [&](std::function<void(EngineSnapshot&)> change) {
    client_->update_snapshot([](EngineSnapshot& s) { s.status = engine_client::initial_status(); });
    client_->update_snapshot(change);
    return install_pivora_update(kMain, updates, *state_, UpdateSource::github, "1.2.0");
  };
  // Three engine states and two separate flags; each alone must block the installation, as a
  // capture, measurement or calibration must not be cut short.
  const std::function<void(EngineSnapshot&)> busy[] = {
      [](EngineSnapshot& s) { s.status.state = "calibrating"; },
      [](EngineSnapshot& s) { s.status.state = "preparing_output"; },
      [](EngineSnapshot& s) { s.status.state = "capture_release"; },
      [](EngineSnapshot& s) { s.status.binding_capture = true; },
      [](EngineSnapshot& s) { s.status.motion.measuring = "turn"; },
  };
  for (const auto& change : busy) {
    EXPECT_EQ(guard(change).error(), kFinishCaptureFirst);
    EXPECT_TRUE(staging_left().empty());
  }
  // The one entry is the running copy's folder, so no new copy was placed either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(apps()), {}), 1);
  EXPECT_FALSE(pending_->path);
  // An engine that does not confirm the stop.
  const auto unconfirmed = guard([](EngineSnapshot& s) { s.status.emitting = true; });
  EXPECT_EQ(unconfirmed.error(), engine_client::kStopForUpdateFailed);
  EXPECT_TRUE(staging_left().empty());
  // The operation lock held by another operation.
  std::unique_lock held(*state_->control_lock);
  EXPECT_EQ(install_pivora_update(kMain, updates, *state_, UpdateSource::github, "1.2.0").error(),
            kUpdateBusy);
}

}  // namespace
}  // namespace pivora::desktop::updates
