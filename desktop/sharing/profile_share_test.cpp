// Profile sharing over the clipboard stand-in: copy, read back, preview, and the refusals.
#include "desktop/sharing/profile_share.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "codec/utf16.h"
#include "desktop/sharing/clipboard.h"
#include "desktop/sharing/test_support.h"
#include "platform/sim/clipboard_sim.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::sharing {
namespace {

// Four custom filters of the gyro (one off already) and one in a layer's settings.
records::Profile filtered_profile() {
  // The layer's filter sits at gyro.motion.custom_filters, the path that preparation walks, so it
  // counts beside the four of the gyro.
  records::Profile profile;
  profile.name = "Shared";
  profile.gyro.motion.custom_filters = {
      testing::custom_filter("a", true), testing::custom_filter("b", false),
      testing::custom_filter("c", true), testing::custom_filter("d", true)};
  records::Layer layer;
  layer.id = "l";
  layer.name = "L";
  layer.input = "north";
  layer.settings = codec::JsonObject(nlohmann::json::parse(
      R"({"gyro":{"motion":{"custom_filters":[{"id":"x","name":"X","enabled":true}]}}})"));
  profile.layers = {layer};
  return profile;
}

// Each test gets its own scratch directory holding the clipboard's state. The helpers read and
// write that state directly, so a test can set up or inspect the clipboard without going through
// the functions under test.
class ProfileShareTest : public ::testing::Test {
 protected:
  void put_text(std::string_view text) {
    std::vector<char16_t> units;
    codec::append_utf16(units, text);
    units.push_back(0);
    platform::sim::put_sim_clipboard_units(dir_.path(), units);
  }
  // Replaces the whole state file, since opening the stream truncates it: what the file held is
  // gone unless `state` repeats it. The directory is created first because ofstream makes none,
  // and the temporary stream closes at the end of the statement, before the clipboard reads the
  // file.
  void knobs(const nlohmann::json& state) {
    std::filesystem::create_directories(dir_.path() / "platform-sim");
    std::ofstream(platform::sim::clipboard_state_path(dir_.path())) << state.dump();
  }
  std::optional<std::vector<char16_t>> units() const {
    return platform::sim::sim_clipboard_units(dir_.path());
  }

  // Declared before clipboard_, whose initializer reads its path: members are initialized in
  // declaration order and destroyed in reverse, so the directory also outlives the clipboard.
  platform::testing::ScratchDir dir_{"profile_share"};
  std::unique_ptr<platform::Clipboard> clipboard_ = platform::sim::sim_clipboard(dir_.path());
};

TEST_F(ProfileShareTest, CopyReadAndPreviewRoundTrip) {
  const records::Profile editor = filtered_profile();
  const std::string game = "He said \"hi\"\nthen left";
  ASSERT_TRUE(copy_profile_code(*clipboard_, editor, game));
  EXPECT_EQ(editor, filtered_profile());

  auto code = read_profile_code(*clipboard_);
  ASSERT_TRUE(code) << code.error();
  EXPECT_TRUE(code->starts_with("PV1."));
  auto shared = preview_shared_profile(CodeSource{*code});
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(shared->game_name, game);
  // Four gyro filters plus one in the layer; "b" was off already and counts too.
  EXPECT_EQ(shared->custom_filters, 5u);
  for (const auto& f : shared->profile.gyro.motion.custom_filters) EXPECT_FALSE(f.enabled);
  EXPECT_EQ(
      shared->profile.layers[0].settings.get()["gyro"]["motion"]["custom_filters"][0]["enabled"],
      false);

  const auto reply = nlohmann::json::parse(serialize_shared_profile(*shared));
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  // nlohmann::json keeps object keys sorted, so this shows which keys exist but not their order;
  // the raw text checks below pin the order.
  EXPECT_EQ(keys, (std::vector<std::string>{"custom_filters", "game_name", "profile"}));
  EXPECT_TRUE(serialize_shared_profile(*shared).starts_with(
      R"({"game_name":"He said \"hi\"\nthen left","profile":{)"));
  EXPECT_TRUE(serialize_shared_profile(*shared).ends_with(R"(},"custom_filters":5})"));
}

TEST_F(ProfileShareTest, NamesThatDoNotQualifyGiveNoHeader) {
  // No name, a blank one and one character over the limit of 100: the copy still succeeds, just
  // without a header line.
  for (const std::optional<std::string>& name :
       {std::optional<std::string>(), std::optional<std::string>(" \t"),
        std::optional<std::string>(std::string(101, 'g'))}) {
    ASSERT_TRUE(copy_profile_code(*clipboard_, filtered_profile(), name));
    auto shared = preview_shared_profile(CodeSource{read_profile_code(*clipboard_).value()});
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->game_name, std::nullopt);
    EXPECT_TRUE(serialize_shared_profile(*shared).starts_with(R"({"game_name":null,)"));
  }
}

TEST_F(ProfileShareTest, ACopyThatFailsLeavesTheClipboardAlone) {
  put_text("before");
  records::Profile invalid = filtered_profile();
  invalid.stick_deadzone = 7.0f;
  auto refused = copy_profile_code(*clipboard_, invalid, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(read_clipboard(*clipboard_), "before");

  // The state is written whole, so it brings its own text: 98 and 0 are the units of "b" and its
  // terminator, which must survive the failed write.
  knobs({{"text", {98, 0}}, {"held_for_opens", 11}});
  EXPECT_EQ(copy_profile_code(*clipboard_, filtered_profile(), std::nullopt),
            std::unexpected(std::string(kClipboardWriteFailed)));
  EXPECT_EQ(units(), (std::vector<char16_t>{u'b', 0}));
}

TEST_F(ProfileShareTest, CommunityCodesAreCopiedExactlyAsGiven) {
  put_text("before");
  // The trailing space makes 12 bytes where a community code has exactly 11. Copying does not
  // trim, unlike reading.
  EXPECT_EQ(copy_community_code(*clipboard_, "PV-0123abcd "),
            std::unexpected(std::string("配置码格式无效")));
  EXPECT_EQ(read_clipboard(*clipboard_), "before");
  ASSERT_TRUE(copy_community_code(*clipboard_, "pv-0123ABcd"));
  EXPECT_EQ(read_clipboard(*clipboard_), "pv-0123ABcd");
}

TEST_F(ProfileShareTest, ReadingTheCodeOnTheClipboard) {
  // 4 + 700,416 = 700,420 bytes, exactly kProfileCodec.max_code_bytes(); the table adds one byte
  // to pass the limit.
  const std::string longest = "PV1." + std::string(700'416, 'A');
  struct Case {
    std::string text;
    std::expected<std::string, std::string> code;
  };
  // Reading trims white space, the ideographic space included, and looks at prefix and length
  // without decoding: "PVG1.not-checked" and a run of 'A' come back as codes.
  const Case cases[] = {
      {"  \r\n PV1.abc \t\n", "PV1.abc"},
      {"\u3000PVG1.not-checked\n", "PVG1.not-checked"},
      {" pv-0123ABCD\n", "pv-0123ABCD"},
      {longest, longest},
      {longest + "A", std::unexpected(std::string("配置码太长"))},
      {"Hello, this is a profile, honest.", std::unexpected(std::string(kNoCodeOnClipboard))},
      {"  ", std::unexpected(std::string(kNoCodeOnClipboard))},
  };
  for (const Case& c : cases) {
    put_text(c.text);
    EXPECT_EQ(read_profile_code(*clipboard_), c.code) << c.text.substr(0, 40);
  }
  // With an image in the state the read itself fails, which is reported apart from text that holds
  // no code.
  knobs({{"image", true}});
  EXPECT_EQ(read_profile_code(*clipboard_), std::unexpected(std::string(kClipboardReadFailed)));
}

TEST_F(ProfileShareTest, PreviewsRefuseWhatTheCodecRefuses) {
  EXPECT_EQ(preview_shared_profile(CommunitySource{"name = \"x\"\n", std::string(64, '0')}),
            std::unexpected(std::string("社区配置校验失败，请刷新目录后重试")));
  EXPECT_EQ(preview_shared_profile(CodeSource{"PV1.@@"}),
            std::unexpected(std::string("配置码格式无效")));
  ASSERT_TRUE(copy_profile_code(*clipboard_, filtered_profile(), std::nullopt));
  // A profile code begins with "PV1." and the game codec wants "PVG1.", so the prefix check
  // refuses it.
  EXPECT_EQ(preview_shared_game(read_profile_code(*clipboard_).value()),
            std::unexpected(std::string("配置码格式无效")));
}

}  // namespace
}  // namespace pivora::desktop::sharing
