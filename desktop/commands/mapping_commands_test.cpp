// Starting the engine on a stored profile: the request line it gets, what is remembered and
// when, and that starts never overlap.
#include "desktop/commands/mapping_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "codec/json_text.h"
#include "codec/record_io.h"
#include "desktop/commands/engine_commands.h"
#include "desktop/commands/test_support.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandsFixture;
using testing::error_of;
using testing::get;
using testing::put;

std::string fixture(const std::string& name) {
  return get(std::filesystem::path(PIVORA_COMMANDS_TESTDATA) / name);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" in "aba" gives "aaba", resumes at 2, finds the last "a" at 3 and
// ends with "aabaa". The searched text must not be empty, as an empty one is found at every
// position.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Holds the state next to the fixture's fake engine, so expected_line can load the same stored
// profile that the start under test loads.
class StartMappingTest : public CommandsFixture {
 protected:
  // A library with a game holding "a", calibrations for "pad-1" and one for "Pad-1 " that an
  // exact lookup must not find for "pad-1".
  Settings library() {
    Settings s;
    // Not "a", the profile the tests start, so a remembered selection can be told from a kept one.
    s.selected_profile = "b";
    s.games.push_back(testing::game("g", "Game", {"a"}));
    s.output_backend = protocol::OutputBackend::legacy;
    s.gamepad_backend = protocol::GamepadBackend::usb_ip;
    s.auto_hide = false;
    s.mouse_display_sync = true;
    s.io_rates = {1000, 250};
    s.calibrations["pad-1"] = {0.01f, -0.02f, 0.03f};
    s.calibrations["Pad-1 "] = {0.1f, 0.1f, 0.1f};
    records::SensorCalibration calibration;
    calibration.accel_scale = {1.0f, 0.5f, 2.0f};
    calibration.gyro_sign = {-1.0f, 1.0f, 1.0f};
    calibration.gyro_noise_dps = 0.25f;
    s.motion_calibrations["pad-1"] = calibration;
    return s;
  }
  // Fills a stored request line with what differs from run to run: the profile as JSON and the
  // path of its file. Needs a prior call of state(), since the profile is loaded through it.
  std::string expected_line(const std::string& fixture_name, const std::string& id) {
    std::string line = fixture(fixture_name);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    const auto profile = state_->load_profile(id);
    EXPECT_TRUE(profile);
    replace_all(line, "@PROFILE@",
                codec::RecordIo<records::Profile>::to_json_text(profile->profile));
    std::string path;
    // Written as a JSON string because a path may hold characters that need escaping. The
    // placeholder is replaced together with its quotes, as the inserted text brings its own.
    codec::append_json_string(path, profile_file(id).string());
    replace_all(line, "\"@PROFILE_FILE@\"", path);
    return line;
  }
  // Replaces the state of an earlier call, so a loop can begin each round with fresh settings.
  app::AppState& state(Settings settings, engine_client::Timing timing = {}) {
    state_.emplace(make_state(std::move(settings), timing));
    return *state_;
  }

  std::optional<app::AppState> state_;
};

TEST_F(StartMappingTest, TheStartCarriesTheWholeRunConfigurationInItsOrder) {
  put_profile("a", "Aim");
  auto& s = state(library());
  serve();
  // Stored calibrations of the exact path; none for another spelling of it.
  ASSERT_TRUE(start_mapping(s, "a", "pad-1", true, true));
  // "pad-1 " matches neither stored key: "pad-1" lacks the trailing space and "Pad-1 " differs in
  // case. A lookup that trimmed or folded case would send a calibration here.
  ASSERT_TRUE(start_mapping(s, "a", "pad-1 ", false, true));
  ASSERT_TRUE(start_mapping(s, "a", "", false, true));
  const auto lines = requests();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], expected_line("start_calibrated.json", "a"));
  EXPECT_EQ(lines[1], expected_line("start_uncalibrated.json", "a"));
  // The third line equals the second but for the request id, 3 instead of 2, and the empty path,
  // so it is derived instead of kept as a fixture of its own.
  std::string empty_path = expected_line("start_uncalibrated.json", "a");
  replace_all(empty_path, R"("id":2,)", R"("id":3,)");
  replace_all(empty_path, R"("device_path":"pad-1 ")", R"("device_path":"")");
  EXPECT_EQ(lines[2], empty_path);
}

TEST_F(StartMappingTest, AnAcceptedStartRemembersTheSelectionAsAsked) {
  put_profile("a", "Aim");
  struct Case {
    std::optional<bool> remember;
    std::string selected;
    std::optional<std::string> last;
  };
  // True and absent must both select "a" and note it as the game's last profile; false leaves "b"
  // selected and the game without a last profile.
  for (const Case& c : {Case{true, "a", "a"}, Case{std::nullopt, "a", "a"}, Case{false, "b", {}}}) {
    SCOPED_TRACE(c.remember ? (*c.remember ? "true" : "false") : "absent");
    // Without the file of the round before, stored_settings() below can only read what this
    // round's start saved.
    std::filesystem::remove(settings_path());
    auto& s = state(library());
    serve();
    // The counter is moved on and a return profile is set by hand, so the checks below can see
    // that an accepted start takes the counter to 2 and clears the value.
    ++*s.ui_revision;
    {
      std::lock_guard hold(s.return_profile->lock);
      s.return_profile->value = "shortcut";
    }
    auto started = start_mapping(s, "a", "pad-9", true, c.remember);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->selected_profile, c.selected);
    EXPECT_EQ(started->games.at(0).last_profile, c.last);
    // Checked for all three cases: the device is recorded even when the profile is not to be
    // remembered.
    EXPECT_EQ(started->device_path, "pad-9");
    // The reply, the file and the settings in memory must agree, so no caller works with a state
    // that was not saved.
    EXPECT_EQ(stored_settings(), *started);
    EXPECT_EQ(s.settings_copy(), *started);
    EXPECT_EQ(s.ui_revision->load(), 2u);
    EXPECT_FALSE(s.return_profile->value);
    client_->terminate();
  }
}

TEST_F(StartMappingTest, NothingIsRememberedUnlessTheEngineAccepts) {
  put_profile("a", "Aim");
  // The name is a number instead of a string, so the file exists but does not load as a profile.
  put(profile_file("bad"), "schema_version = 1\nname = 7\n");
  auto& s = state(library());
  // Before the engine runs; an invalid profile; an id that names no file; the engine's refusal.
  EXPECT_EQ(error_of(start_mapping(s, "a", "pad-1", true, true)), engine_client::kEngineNotStarted);
  // Only the first request is refused. Had the invalid profile or the bad id been sent, it would
  // have used up the refusal and the valid start below would have been accepted.
  refuse_first("设备不可用");
  EXPECT_FALSE(start_mapping(s, "bad", "pad-1", true, true));
  EXPECT_EQ(error_of(start_mapping(s, "../a", "pad-1", true, true)), "Invalid profile ID");
  EXPECT_EQ(requests().size(), 0u);
  EXPECT_EQ(error_of(start_mapping(s, "a", "pad-1", true, true)), "设备不可用");
  // No settings file at all, rather than one with unchanged content: nothing was written in any of
  // the four failures.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(s.settings_copy(), library());

  // A refusal leaves an existing file as it was, byte for byte.
  ASSERT_TRUE(start_mapping(s, "a", "pad-1", true, true));
  const std::string before = settings_file();
  client_->terminate();
  refuse_first("again");
  // With "pad-2" and remember false, an accepted start would have changed the device in the file,
  // so an unchanged file proves that nothing was saved.
  EXPECT_EQ(error_of(start_mapping(s, "a", "pad-2", true, false)), "again");
  EXPECT_EQ(settings_file(), before);
}

TEST_F(StartMappingTest, AFailedSaveAfterTheStartIsTheReply) {
  put_profile("a", "Aim");
  auto& s = state(library());
  serve();
  // Only writes of the settings file fail, so the start itself goes through and the save is the
  // one step that breaks.
  files_->fail_write = [](const std::filesystem::path& p) {
    return p.filename() == "settings.json";
  };
  EXPECT_EQ(error_of(start_mapping(s, "a", "pad-1", true, true)), "injected failure");
  EXPECT_EQ(requests().size(), 1u);
  // The engine got its request, yet the settings in memory still equal the library: a selection
  // that could not be saved is not kept there either.
  EXPECT_EQ(s.settings_copy(), library());
}

TEST_F(StartMappingTest, AnotherStartOrAStopWaitsUntilTheFirstStartIsAnswered) {
  put_profile("a", "Aim");
  put_profile("b", "Bow");
  using Second = std::function<std::expected<void, std::string>(const app::AppState&)>;
  // Both kinds of second command are brought to one signature, so the same timing test runs for
  // each.
  const std::vector<std::pair<const char*, Second>> seconds = {
      {"start",
       [](const app::AppState& s) -> std::expected<void, std::string> {
         auto started = start_mapping(s, "b", "p", true, {});
         if (!started) return std::unexpected(started.error());
         return {};
       }},
      {"stop",
       [](const app::AppState& s) -> std::expected<void, std::string> {
         return engine_action(s, "stop");
       }},
  };
  for (const auto& [name, second_body] : seconds) {
    SCOPED_TRACE(name);
    // The wait below counts the lines of this log, so those of the round before must be gone.
    std::filesystem::remove(data() / "requests.log");
    // The engine reads two requests before it answers the first one. Were the second request
    // sent while the first start waits, the start would be answered; as it waits for the start
    // to end, the start runs out of time and only the second request is answered.
    script(
        "read\nread\nreply {\"type\":\"reply\",\"id\":1,\"ok\":true}\n"
        "reply {\"type\":\"reply\",\"id\":{id},\"ok\":true}\nserve\n");
    engine_client::Timing timing;
    // Cut to one second because the first start is meant to run out of time in each round.
    timing.long_reply = 1s;
    auto& s = state(library(), timing);
    ASSERT_TRUE(client_->start());
    auto first =
        std::async(std::launch::async, [&] { return start_mapping(s, "a", "p", true, {}); });
    // Once its request is logged, the first start surely holds the control lock. Without this wait
    // the second command might take the lock first and the roles would be swapped.
    ASSERT_TRUE(platform::testing::eventually([&] { return requests().size() == 1; }));
    auto second = std::async(std::launch::async, [&, body = second_body] { return body(s); });
    const auto one = first.get();
    const auto two = second.get();
    // A success here would mean that the engine had read a second request while the first start
    // was still waiting, that is, that the lock did not hold the second one back.
    ASSERT_FALSE(one) << "the first start was answered while the second request was sent";
    EXPECT_EQ(error_of(one), engine_client::kNoAnswer);
    // The late reply to id 1 arrives just before the one to the second request, and must not be
    // taken for its answer.
    EXPECT_TRUE(two) << error_of(two);
    client_->terminate();
  }
}

}  // namespace
}  // namespace pivora::desktop::commands
