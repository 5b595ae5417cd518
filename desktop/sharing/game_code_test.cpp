/*
 * Takes a game along the whole share path: build_game_bundle turns stored ids into indexes and
 * file texts, check_game_bundle prepares the texts in place, and read_game_code turns the encoded
 * JSON into a game with new ids. Tests on the GameCodes fixture use profile files in a store; the
 * others work on values made in memory. The reading cases write their JSON by hand, because a
 * GameBundle value could not hold many of the malformed inputs. The size tests sit exactly on 8
 * MiB and one byte above it, so their helpers must give exact byte counts.
 */
#include "desktop/sharing/game_code.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "codec/uuid.h"
#include "desktop/records/arguments.h"
#include "desktop/store/profile_store.h"
#include "desktop/store/test_support.h"

namespace pivora::desktop::sharing {
namespace {

using store::testing::put;

// Three refusals that must stay distinct: kBadBundle for JSON of the wrong shape or type, kForeign
// for a switching target that is no profile of the game, kReference for an empty profile list or a
// default outside it.
const std::string kBadBundle = "整组配置码格式无效";
const std::string kForeign = "切换目标必须属于当前游戏";
const std::string kReference = "游戏引用的配置无效";

// The text is the writer's own output, so tests can compare bundle texts with it byte for byte.
std::string profile_file(std::string name,
                         records::GamepadTarget output = records::GamepadTarget::none) {
  records::Profile p;
  p.name = std::move(name);
  p.virtual_gamepad = output;
  return *serialize_profile_toml(p);
}

// A game code carrying this JSON text as it is.
std::string code_of(std::string_view json) {
  return *encode_share_code(kGameCodec, json);
}

// `rest` must begin with a comma, since it is pasted after the profiles array and before the
// closing brace; this lets a case repeat, omit or add keys. The default of three profiles makes 0,
// 1 and 2 the valid indexes. dump() escapes the quotes and line breaks of the TOML texts.
std::string bundle_json(std::string_view rest, std::size_t profiles = 3) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < profiles; ++i) list.push_back(profile_file("P" + std::to_string(i)));
  return R"({"name":"Game","profiles":)" + list.dump() + std::string(rest) + "}";
}

// `target` is a profile id in a Game and a decimal index in a bundle, so the same helper serves
// both sides of the conversion.
ShortcutRule rule(std::string target) {
  return {GamepadTrigger{"south"}, std::move(target), true};
}

// The values are picked to show mistakes: the blanks around the name reveal where it is trimmed,
// and the default is the second profile, so its index 1 cannot be confused with a zero-initialised
// field.
struct GameCodes : ::testing::Test {
  store::testing::StoreFixture f;
  Game game;

  void SetUp() override {
    game.id = "g";
    game.name = " Game ";
    game.profile_ids = {"a", "b", "c"};
    game.default_profile = "b";
    for (const auto& id : game.profile_ids)
      put(f.profile(id + ".toml"), profile_file("Name " + id));
  }
};

TEST_F(GameCodes, BuildCheckAndRead) {
  game.use_game_rules = true;
  game.switching = SwitchPolicy{true, 300, ProfileSwitch{"c"}, RestoreSwitch{}, {rule("a")}};
  auto bundle = build_game_bundle(f.store, game, std::nullopt);
  ASSERT_TRUE(bundle) << bundle.error().render();
  EXPECT_EQ(bundle->default_profile, 1u);
  EXPECT_EQ(bundle->name, " Game ");
  // Ids become positions in profile_ids: "c" is the third entry and turns into "2", "a" turns into
  // "0". Targets that name no profile, such as RestoreSwitch, pass through unchanged.
  EXPECT_EQ(bundle->switching,
            (SwitchPolicy{true, 300, ProfileSwitch{"2"}, RestoreSwitch{}, {rule("0")}}));
  EXPECT_EQ(bundle->profiles[2], profile_file("Name c"));

  // The check must come before the encoding below: it rewrites the texts in *bundle, and the later
  // comparisons expect the reader to arrive at the same prepared texts and the same preview.
  auto preview = check_game_bundle(*bundle);
  ASSERT_TRUE(preview);
  auto read = read_game_code(*encode_share_code(kGameCodec, bundle->serialize_json()));
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(read->preview, *preview);
  EXPECT_EQ(read->preview.default_profile, 1u);
  // The preview keeps the name as sent, while the new game's name further down is trimmed to
  // "Game".
  EXPECT_EQ(read->preview.name, " Game ");
  // A default-made profile has only its base layer, hence a count of 1.
  EXPECT_EQ(read->preview.profiles[0],
            (GameBundleProfile{"Name a", records::GamepadTarget::none, 1}));

  const Game& g = read->game;
  ASSERT_TRUE(codec::parse_uuid(g.id));
  // Parsing and formatting again must give the same string, which proves the id is already in the
  // canonical spelling. In that 8-4-4-4-12 layout, position 14 opens the third group and position
  // 19 the fourth.
  EXPECT_EQ(g.id, codec::format_uuid(*codec::parse_uuid(g.id)));
  EXPECT_EQ(g.id[14], '4');                                                    // version 4
  EXPECT_NE(std::string_view("89ab").find(g.id[19]), std::string_view::npos);  // variant
  EXPECT_EQ(g.profile_ids, (std::vector<std::string>{g.id + "-0", g.id + "-1", g.id + "-2"}));
  EXPECT_EQ(g.default_profile, g.id + "-1");
  // The last used profile is not part of the bundle, so a new game starts without one.
  EXPECT_EQ(g.last_profile, std::nullopt);
  EXPECT_EQ(g.name, "Game");
  // The indexes are turned back into ids of the new game: "2" becomes "<id>-2" and "0" becomes
  // "<id>-0". No id of the sender's game survives.
  EXPECT_EQ(
      g.switching,
      (SwitchPolicy{true, 300, ProfileSwitch{g.id + "-2"}, RestoreSwitch{}, {rule(g.id + "-0")}}));
  EXPECT_EQ(read->profiles, bundle->profiles);
  // These ids become file names in the store, so each must pass the store's own rule.
  for (const auto& id : g.profile_ids) EXPECT_TRUE(store::valid_profile_id(id));

  // Reading the same code twice gives two separate games, so a second import cannot collide with
  // the first. The preview holds no ids and therefore stays equal.
  auto again = read_game_code(*encode_share_code(kGameCodec, bundle->serialize_json()));
  ASSERT_TRUE(again);
  EXPECT_NE(again->game.id, g.id);
  EXPECT_EQ(again->preview, read->preview);
}

// Each case spoils one aspect of a game that otherwise builds, so the message belongs to that edit
// alone.
TEST_F(GameCodes, BuildRefusals) {
  const struct {
    const char* what;
    std::function<void(Game&)> edit;
    std::string message;
  } cases[] = {
      {"rule of another game",
       [](Game& g) {
         g.switching = SwitchPolicy{false, 0, NoSwitch{}, NoSwitch{}, {rule("x")}};
       },
       kForeign},
      {"cursor target of another game",
       [](Game& g) {
         // The policy's first flag is false, yet its targets are still checked: a foreign id may
         // not enter a code through a part that is switched off.
         g.switching = SwitchPolicy{false, 0, NoSwitch{}, ProfileSwitch{"x"}, {}};
       },
       kForeign},
      {"no profiles",
       [](Game& g) {
         g.profile_ids.clear();
         // The default is cleared along with the list, so what remains is an empty game and not
         // one whose default is missing from its profiles.
         g.default_profile.reset();
       },
       kReference},
      {"default missing", [](Game& g) { g.default_profile.reset(); }, kReference},
      {"default not a member", [](Game& g) { g.default_profile = "x"; }, kReference},
      {"stored file missing", [](Game& g) { g.profile_ids.push_back("gone"); }, "*"},
      {"member id not a file name", [](Game& g) { g.profile_ids.push_back("../x"); },
       "Invalid profile ID"},
  };
  for (const auto& c : cases) {
    Game g = game;
    c.edit(g);
    auto bundle = build_game_bundle(f.store, g, std::nullopt);
    ASSERT_FALSE(bundle) << c.what;
    // "*" asks only for a failure, because the text for a missing file is not fixed here.
    if (c.message != "*") {
      EXPECT_EQ(bundle.error().message, c.message) << c.what;
    }
  }
}

// Only the entry with the draft's id is replaced; the neighbouring profile still comes from its
// stored file.
TEST_F(GameCodes, DraftStandsInForItsStoredProfile) {
  records::Profile edited;
  edited.name = "Edited b";
  auto bundle = build_game_bundle(f.store, game, ProfileEntry{"b", edited});
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->profiles[1], *serialize_profile_toml(edited));
  EXPECT_EQ(bundle->profiles[0], profile_file("Name a"));
}

// 16 files of 524,288 bytes make 8,388,608, exactly 8 MiB, and pass. The seventeenth adds a single
// byte and tips the total over, so the limit itself is inclusive.
TEST_F(GameCodes, BuildTotalsAtTheLimit) {
  game.profile_ids.clear();
  for (int i = 0; i < 16; ++i) {
    const std::string id = "big" + std::to_string(i);
    put(f.profile(id + ".toml"), std::string(524'288, '#'));
    game.profile_ids.push_back(id);
  }
  game.default_profile = "big0";
  EXPECT_TRUE(build_game_bundle(f.store, game, std::nullopt));
  put(f.profile("one.toml"), "#");
  game.profile_ids.push_back("one");
  EXPECT_EQ(build_game_bundle(f.store, game, std::nullopt).error().message, "整组配置超过 8 MiB");
}

// A profile file of exactly `size` bytes as the writer writes it: switched-off filters whose
// sources the writer escapes fill it up.
std::string profile_of_size(std::size_t size) {
  // The filters are switched off from the start because check_game_bundle would switch them off
  // anyway; the text then comes through preparation unchanged and keeps its size.
  records::Profile p;
  p.name = "Big";
  for (int i = 0; i < 3; ++i) {
    records::FilterConfig filter;
    filter.id = "f" + std::to_string(i);
    filter.name = "F";
    filter.enabled = false;
    p.gyro.motion.custom_filters.push_back(filter);
  }
  const auto text_size = [&] { return serialize_profile_toml(p)->size(); };
  // `base` is the size with three empty sources, and `escaped` is what one control character costs
  // once written. `size` must be at least `base`, or the unsigned subtraction below wraps.
  const std::size_t base = text_size();
  p.gyro.motion.custom_filters[0].source = "\x01";
  const std::size_t escaped = text_size() - base;
  p.gyro.motion.custom_filters[0].source.clear();
  std::size_t need = size - base;
  for (auto& filter : p.gyro.motion.custom_filters) {
    // Whole escapes are handed out first, at most 32,000 to a filter. If an escape takes 6 bytes,
    // a full filter covers 192,000 bytes and the next one takes over from there.
    const std::size_t n = std::min<std::size_t>(need / escaped, 32'000);
    filter.source.assign(n, '\x01');
    need -= n * escaped;
  }
  // What is left is smaller than one escape as long as the three filters had room, and plain 'x'
  // characters at one byte each close the gap exactly.
  p.gyro.motion.custom_filters.back().source.append(need, 'x');
  std::string text = *serialize_profile_toml(p);
  EXPECT_EQ(text.size(), size);
  return text;
}

// Prepared texts that total exactly 8 MiB pass; one byte more fails. Each profile stays below
// the engine's own content limit.
TEST(GameBundleCheck, TotalsAtTheLimit) {
  constexpr std::size_t kEach = 250'000;
  constexpr std::size_t kFull = 33;
  const std::string each = profile_of_size(kEach);
  GameBundle bundle;
  bundle.name = "G";
  bundle.profiles.assign(kFull, each);
  // 33 texts of 250,000 bytes make 8,250,000, which leaves 138,608 for the last one.
  bundle.profiles.push_back(profile_of_size(8'388'608 - kFull * kEach));
  // The check edits its argument, so it runs on a copy that can then be compared with the
  // untouched original.
  GameBundle copy = bundle;
  auto preview = check_game_bundle(copy);
  ASSERT_TRUE(preview) << preview.error().render();
  // 3 filters in each of 34 profiles make 102. They were off before the check, so the count covers
  // every custom filter found and not just those it had to switch off.
  EXPECT_EQ(preview->custom_filters, 3u * (kFull + 1));
  EXPECT_EQ(copy.profiles, bundle.profiles);

  bundle.profiles.back() = profile_of_size(8'388'608 - kFull * kEach + 1);
  EXPECT_EQ(check_game_bundle(bundle).error().message, "整组配置超过 8 MiB");
}

// The message counts profiles from 1, so the broken text at index 1 is reported as number 2. The
// check stops there: the third text, broken as well, is neither reported nor altered.
TEST(GameBundleCheck, ProfileFailuresNameTheProfile) {
  GameBundle bundle;
  bundle.name = "G";
  bundle.profiles = {profile_file("a"), "name = ", "also broken ["};
  const std::string third_untouched = bundle.profiles[2];
  auto checked = check_game_bundle(bundle);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message.starts_with("第 2 份配置无效：配置格式错误: "))
      << checked.error().message;
  EXPECT_EQ(bundle.profiles[2], third_untouched);

  records::Profile bad;
  bad.name = "bad";
  // This value can be written and parsed but is out of range, so the refusal comes from checking
  // the profile and not from its syntax.
  bad.stick_deadzone = 7;
  bundle.profiles = {*serialize_profile_toml(bad)};
  EXPECT_TRUE(check_game_bundle(bundle).error().message.starts_with("第 1 份配置无效："));

  bundle.profiles.clear();
  EXPECT_EQ(check_game_bundle(bundle).error().message, kReference);
}

TEST(GameCodeReading, Table) {
  const std::string switching = R"(,"default_profile":0,"use_game_rules":true,"switching":)";
  // `shown` is pasted as raw JSON and `target` must bring its own quotes, so a case can supply any
  // spelling of an index.
  const auto policy = [](std::string shown, std::string target) {
    return R"({"cursor_enabled":true,"cursor_debounce_ms":0,"cursor_shown":)" + shown +
           R"(,"cursor_hidden":{"kind":"none"},"shortcut_rules":[{"trigger":{"kind":"gamepad",)"
           R"("input":"south"},"target":)" +
           target + R"(,"return_on_repeat":true}]})";
  };
  const std::string profile = R"({"kind":"profile","profile_id":)";
  // An index in a target is a string with its own rules: one leading plus and leading zeros are
  // accepted, while blanks, signs such as "-1", fractions, an empty string and 2^64, which
  // overflows, all count as foreign. default_profile is a JSON integer instead: -1, 1.5 and 1e0
  // have the wrong type, whereas 3 is well formed but lies past the last index, 2.
  const struct {
    const char* what;
    std::string json;
    std::string result;  // the message, or "ok"
  } cases[] = {
      {"object", bundle_json(R"(,"default_profile":2,"use_game_rules":false)"), "ok"},
      {"switching null",
       bundle_json(R"(,"default_profile":2,"use_game_rules":false,"switching":null)"), "ok"},
      {"keys in any order",
       R"({"use_game_rules":false,"default_profile":0,"profiles":[)" +
           nlohmann::json(profile_file("x")).dump() + R"(],"name":"G"})",
       "ok"},
      {"array form", "[\"G\",[" + nlohmann::json(profile_file("x")).dump() + "],0,false,null]",
       "ok"},
      {"white space around",
       " \n" + bundle_json(R"(,"default_profile":0,"use_game_rules":false)") + "\r\n\t ", "ok"},
      {"array form short", "[\"G\",[" + nlohmann::json(profile_file("x")).dump() + "],0,false]",
       kBadBundle},
      {"default -1", bundle_json(R"(,"default_profile":-1,"use_game_rules":false)"), kBadBundle},
      {"default 1.5", bundle_json(R"(,"default_profile":1.5,"use_game_rules":false)"), kBadBundle},
      {"default 1e0", bundle_json(R"(,"default_profile":1e0,"use_game_rules":false)"), kBadBundle},
      {"default 3", bundle_json(R"(,"default_profile":3,"use_game_rules":false)"), kReference},
      {"sixth key", bundle_json(R"(,"default_profile":0,"use_game_rules":false,"extra":1)"),
       kBadBundle},
      {"repeated name", bundle_json(R"(,"default_profile":0,"use_game_rules":false,"name":"H")"),
       kBadBundle},
      {"missing use_game_rules", bundle_json(R"(,"default_profile":0)"), kBadBundle},
      {"text after", bundle_json(R"(,"default_profile":0,"use_game_rules":false)") + "x",
       kBadBundle},
      {"no profiles", R"({"name":"G","profiles":[],"default_profile":0,"use_game_rules":false})",
       kReference},
      {"index +1 and 01", bundle_json(switching + policy(profile + "\"+1\"}", "\"01\"")), "ok"},
      {"index 3", bundle_json(switching + policy(profile + "\"3\"}", "\"0\"")), kForeign},
      {"index -1", bundle_json(switching + policy(profile + "\"0\"}", "\"-1\"")), kForeign},
      {"index space", bundle_json(switching + policy(profile + "\" 1\"}", "\"0\"")), kForeign},
      {"index fraction", bundle_json(switching + policy(profile + "\"0\"}", "\"1.0\"")), kForeign},
      {"index empty", bundle_json(switching + policy(profile + "\"0\"}", "\"\"")), kForeign},
      {"index ++1", bundle_json(switching + policy(profile + "\"0\"}", "\"++1\"")), kForeign},
      {"index 2^64",
       bundle_json(switching + policy(profile + "\"0\"}", "\"18446744073709551616\"")), kForeign},
      {"rules on, none given", bundle_json(R"(,"default_profile":0,"use_game_rules":true)"),
       "游戏切换规则缺失"},
      {"debounce 5001",
       bundle_json(
           R"(,"default_profile":0,"use_game_rules":false,"switching":{"cursor_enabled":false,)"
           R"("cursor_debounce_ms":5001,"cursor_shown":{"kind":"none"},"cursor_hidden":)"
           R"({"kind":"none"},"shortcut_rules":[]})"),
       "光标状态确认时间应在 0 到 5000 毫秒之间"},
      {"blank name",
       R"({"name":"  ","profiles":[)" + nlohmann::json(profile_file("x")).dump() +
           R"(],"default_profile":0,"use_game_rules":false})",
       "游戏名称应为 1 到 100 个字符"},
      {"not JSON", "name = x", kBadBundle},
  };
  for (const auto& c : cases) {
    auto read = read_game_code(code_of(c.json));
    EXPECT_EQ(read ? "ok" : read.error().message, c.result) << c.what;
  }
  // "+1" and "01" both mean index 1, so the two targets end up as the same new id.
  auto read =
      read_game_code(code_of(bundle_json(switching + policy(profile + "\"+1\"}", "\"01\""))));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->game.switching->cursor_shown, SwitchTarget(ProfileSwitch{read->game.id + "-1"}));
  EXPECT_EQ(read->game.switching->shortcut_rules[0].target, read->game.id + "-1");

  // The reader's own message lies beneath the one shown.
  auto bad = read_game_code(code_of("{"));
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().causes.empty());
  // This text fails as a share code before any JSON is read, so the message is the general one and
  // not kBadBundle.
  EXPECT_EQ(read_game_code("PV1.abc").error().message, "配置码格式无效");
}

}  // namespace
}  // namespace pivora::desktop::sharing
