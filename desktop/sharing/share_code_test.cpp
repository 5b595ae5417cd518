/*
 * Checks share codes from their arithmetic limits up to whole profiles read from a code or a
 * community entry. encode_share_code supplies well-formed codes, while raw_code and zlib_stream
 * wrap chosen bytes, so each layer of decoding can be broken on its own. Tables pair an input with
 * its exact result, which also pins the check that reports first. One test hands a code to Python,
 * so that a second implementation judges the format.
 */
#include "desktop/sharing/share_code.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/records/arguments.h"
#include "desktop/sharing/test_support.h"
#include "platform/testing/scratch_dir.h"
#include "records/profile_toml.h"
#include "tavix/core/testing/alloc_counter.h"

namespace pivora::desktop::sharing {
namespace {

using testing::base64;
using testing::raw_code;
using testing::zlib_stream;

const std::string kBadFormat = "配置码格式无效";
const std::string kDamaged = "配置码损坏或不完整";
const std::string kTooLong = "配置码太长";

// Folds success and failure into one string, so a table can expect either. Just the first 40 bytes
// of a decoded text are kept.
std::string decode_error(const ShareCodec& codec, std::string_view code) {
  auto text = decode_share_code(codec, code);
  return text ? "decoded: " + text->substr(0, 40) : text.error().render();
}

TEST(ShareCodec, LimitsFollowFromTheTextLimit) {
  // 524,288 + 524,288 / 512 = 525,312 bytes; base64 makes that (4 * 525,312 + 2) / 3 = 700,416
  // characters, and the prefix adds 4. The game limits follow in the same way with a prefix of 5.
  EXPECT_EQ(kProfileCodec.max_compressed_bytes(), 525'312u);
  EXPECT_EQ(kProfileCodec.max_code_bytes(), 700'420u);
  EXPECT_EQ(kGameCodec.max_compressed_bytes(), 8'404'992u);
  EXPECT_EQ(kGameCodec.max_code_bytes(), 11'206'661u);
}

TEST(ShareCodec, RoundTrips) {
  for (std::string text :
       {std::string(), std::string("name = \"名字\"\n"), std::string(524'288, 'a')}) {
    auto code = encode_share_code(kProfileCodec, text);
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->starts_with("PV1."));
    EXPECT_EQ(code->find_first_of("=+/ \n"), std::string::npos);
    EXPECT_EQ(*decode_share_code(kProfileCodec, *code), text);
  }
  EXPECT_EQ(*encode_share_code(kProfileCodec, ""), "PV1." + base64(zlib_stream("")));
  EXPECT_EQ(encode_share_code(kProfileCodec, std::string(524'289, 'a')).error().message,
            "配置文件超过 512 KB");
  EXPECT_EQ(encode_share_code(kGameCodec, std::string(8'388'609, 'a')).error().message,
            "整组配置超过 8 MiB");
}

TEST(ShareCodec, DecodingFaults) {
  const std::string text = "schema_version = 1\nname = \"x\"\n";
  const std::string code = *encode_share_code(kProfileCodec, text);
  const std::string payload = zlib_stream(text);
  const std::string mid = code.substr(0, 10) + "\n" + code.substr(10);
  // A payload of 4n+2 characters whose last character carries set leftover bits.
  std::string two = raw_code("PV1.", "ab");
  // "ab" is 16 bits in three characters, YWI, which hold 18. Adding one turns 'I' into 'J' and
  // sets the lowest of the two spare bits, which must be zero.
  two.back() = two.back() == 'Q' ? 'R' : static_cast<char>(two.back() + 1);
  // Faults in the prefix or the base64 give kBadFormat and faults in the zlib stream give
  // kDamaged; the text is checked as UTF-8 once it has inflated whole. "no stream" has no payload
  // at all, so the inflating loop ends before its first call to inflate.
  const struct {
    const char* what;
    std::string code;
    std::string result;
  } cases[] = {
      {"spaces and line breaks around", " \r\n\t" + code + "\n \u3000", "decoded: " + text},
      {"line break inside", mid, kBadFormat},
      {"space inside", code.substr(0, 10) + " " + code.substr(10), kBadFormat},
      {"lower-case prefix", "pv1." + code.substr(4), kBadFormat},
      {"other prefix", "PVG1." + code.substr(4), kBadFormat},
      {"padding", raw_code("PV1.", payload) + "=", kBadFormat},
      {"padded length", raw_code("PV1.", payload + "x") + "==", kBadFormat},
      {"standard alphabet", "PV1.a+b/", kBadFormat},
      {"length 1 mod 4", code + "A", kBadFormat},
      {"leftover bits", two, kBadFormat},
      {"byte after the stream", raw_code("PV1.", payload + "x"), kDamaged},
      {"stream cut short", raw_code("PV1.", payload.substr(0, payload.size() - 1)), kDamaged},
      {"no stream", "PV1.", kDamaged},
      {"not zlib", raw_code("PV1.", "plain text"), kDamaged},
      {"bad checksum",
       raw_code("PV1.",
                payload.substr(0, payload.size() - 1) + static_cast<char>(payload.back() ^ 1)),
       kDamaged},
      {"not UTF-8", raw_code("PV1.", zlib_stream("a\xff")), "配置码不是有效的 UTF-8 文本"},
      {"UTF-8 cut", raw_code("PV1.", zlib_stream("\xE5\x90")), "配置码不是有效的 UTF-8 文本"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(kProfileCodec, c.code), c.result) << c.what;
}

TEST(ShareCodec, LengthBoundaries) {
  // The longest code passes the length check and fails later; one more byte fails before any
  // decoding.
  const std::string longest = "PV1." + std::string(700'416, 'A');
  // Each 'A' is six zero bits, so the payload decodes to 525,312 zero bytes: within the compressed
  // limit, but not a zlib stream.
  EXPECT_EQ(decode_error(kProfileCodec, longest), kDamaged);
  EXPECT_EQ(decode_error(kProfileCodec, longest + "A"), kTooLong);
  // These 700,421 bytes shrink to 2 when trimmed, so the prefix fails and not the length. The next
  // text is as long with nothing to trim, and fails on length before its prefix is looked at.
  EXPECT_EQ(decode_error(kProfileCodec, "??" + std::string(700'419, ' ')), kBadFormat);
  EXPECT_EQ(decode_error(kProfileCodec, std::string(700'421, '?')), kTooLong);

  EXPECT_EQ(decode_error(kProfileCodec, raw_code("PV1.", zlib_stream(std::string(524'288, 'x')))),
            "decoded: " + std::string(40, 'x'));
  EXPECT_EQ(decode_error(kProfileCodec, raw_code("PV1.", zlib_stream(std::string(524'289, 'x')))),
            "配置文件超过 512 KB");
  // A damaged stream that would also exceed the limit reports the limit once the buffer fills.
  EXPECT_EQ(decode_error(kGameCodec, raw_code("PVG1.", zlib_stream(std::string(8'388'609, ' ')))),
            "整组配置超过 8 MiB");
}

// A short code that inflates far past the limit costs about the output buffer, no more.
TEST(ShareCodec, InflatingPastTheLimitIsBounded) {
  const std::string code = raw_code("PV1.", zlib_stream(std::string(64u << 20, 'z')));
  ASSERT_LT(code.size(), 100'000u);
  tavix::testing::AllocationCounter counter;
  EXPECT_EQ(decode_share_code(kProfileCodec, code).error().message, "配置文件超过 512 KB");
  // 2 MiB leaves room for the decoded payload, the output buffer of each doubling and zlib's
  // working memory, far below the 64 MiB carried.
  EXPECT_LT(counter.bytes(), 2u << 20);
}

TEST(ShareCodec, PythonReadsOurCodes) {
  if (!testing::have_python()) GTEST_SKIP() << "python3 with tomllib is not installed";
  platform::testing::ScratchDir dir("sharing");
  records::Profile profile;
  profile.name = "引号\" 与\\反斜杠";
  auto prepared = prepare_shared_profile(profile);
  ASSERT_TRUE(prepared);
  // Holds quotes, a line break, a tab, a control character and non-ASCII letters: the header must
  // match Python's json.dumps exactly. Escaping also keeps it one valid TOML comment.
  const std::string name = "游戏 \"名\"\n\t\x01 é";
  const std::string text = *prepend_game_header(prepared->text, name);
  const std::string code = *encode_share_code(kProfileCodec, text);
  // The script restores the padding that codes leave out: a payload of 4n + 3 characters gets one
  // '='. tomllib reads the text with its header in place, since a line starting with # is a TOML
  // comment.
  const std::string out = testing::run_python(dir.path(), R"(
import base64, json, sys, tomllib, zlib
code = open(sys.argv[1], encoding="utf-8").read()
assert code.startswith("PV1.")
payload = code[4:]
text = zlib.decompress(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4))).decode("utf-8")
header, rest = text.split("\n", 1)
name = "游戏 \"名\"\n\t\x01 é"
assert header == "# Pivora game: " + json.dumps(name, ensure_ascii=False), header
profile = tomllib.loads(text)
print(profile["name"])
)",
                                              code);
  EXPECT_EQ(out, profile.name + "\n");
}

TEST(CommunityCode, Syntax) {
  // The rejected texts differ in length (10 or 12), separator or digit. "PV1.0123abc" has the
  // right 11 characters and fails at the third.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {{"PV-0123abcd", true},  {"pv-ABCDEF09", true},   {"Pv-aBcD1234", true},
               {"PV-0123abc", false},  {"PV-0123abcde", false}, {"PV_0123abcd", false},
               {"PV-0123abcg", false}, {" PV-0123abcd", false}, {"PV1.0123abc", false}};
  for (const auto& c : cases) EXPECT_EQ(is_community_code(c.text), c.valid) << c.text;
}

std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(GameHeader, WrittenAndRead) {
  const std::string body = "name = \"x\"\n";
  // A name of 100 three-byte characters qualifies, as scalars are counted. " a " keeps its spaces:
  // trimming decides whether a name is blank and does not change it. DEL and the slash stay
  // unescaped.
  const struct {
    const char* what;
    std::optional<std::string> name;
    std::string header;  // empty: none
  } cases[] = {
      {"none", std::nullopt, ""},
      {"100 characters", repeat("名", 100), "# Pivora game: \"" + repeat("名", 100) + "\"\n"},
      {"101 characters", repeat("名", 101), ""},
      {"spaces only", "   ", ""},
      {"untrimmed", " a ", "# Pivora game: \" a \"\n"},
      {"escapes", "q\"b\\n\nt\t\x01\x7f/", "# Pivora game: \"q\\\"b\\\\n\\nt\\t\\u0001\x7f/\"\n"},
  };
  for (const auto& c : cases) {
    auto text = prepend_game_header(body, c.name);
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(*text, c.header + body) << c.what;
    EXPECT_EQ(read_game_header(*text), c.header.empty() ? std::nullopt : c.name) << c.what;
  }
  EXPECT_EQ(prepend_game_header(std::string(524'289, '#'), "g").error().message,
            "配置文件超过 512 KB");
  const std::string full(524'288 - 10, '#');
  EXPECT_EQ(*prepend_game_header(full, "g"), full);  // no room for the header
}

TEST(GameHeader, ReadingTable) {
  // Repeated byte order marks are skipped, and JSON white space may follow the name, as in the
  // case ending in a bare carriage return. A second space before the quote, an unquoted value,
  // other text after the name, a header on a later line or a different case in the prefix gives no
  // name.
  const struct {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF# Pivora game: \"G\"\nx", "G"},
      {"# Pivora game: \"G\"\r\nx", "G"},
      {"# Pivora game: \"G\" \t\r", "G"},
      {"# Pivora game: \"G\"", "G"},
      {"# Pivora game: \"G\" x\n", std::nullopt},
      {"# Pivora game:  \"G\"\n", std::nullopt},
      {"# Pivora game: G\n", std::nullopt},
      {"# Pivora game: 5\n", std::nullopt},
      {"# Pivora game: \"\\u540d\"\n", "名"},
      {"# Pivora game: \" \"\n", std::nullopt},
      {"x\n# Pivora game: \"G\"\n", std::nullopt},
      {"# pivora game: \"G\"\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_game_header(c.text), c.name) << c.text;
}

TEST(PrepareSharedProfile, SwitchesOffEveryCustomFilter) {
  records::Profile profile;
  profile.name = "P";
  profile.gyro.motion.custom_filters = {testing::custom_filter("a", true),
                                        testing::custom_filter("b", false),
                                        testing::custom_filter("c", true)};
  records::Layer layer;
  layer.id = "l";
  layer.name = "L";
  layer.input = "north";
  // "y" has no enabled key and must gain a false one.
  layer.settings = codec::JsonObject(nlohmann::json::parse(R"({"gyro":{"motion":{"custom_filters":[
      {"id":"x","name":"X","enabled":true}, {"id":"y","name":"Y"}]}}})"));
  records::Layer other = layer;
  other.id = "m";
  other.input = "west";
  // `motion` is an array here, so the walk stops there and these settings must come back
  // unchanged.
  other.settings = codec::JsonObject(nlohmann::json::parse(R"({"gyro":{"motion":[]}})"));
  profile.layers = {layer, other};

  auto prepared = prepare_shared_profile(profile);
  ASSERT_TRUE(prepared) << prepared.error().render();
  EXPECT_EQ(prepared->custom_filters, 5u);
  for (const auto& f : prepared->profile.gyro.motion.custom_filters) EXPECT_FALSE(f.enabled);
  EXPECT_EQ(
      prepared->profile.layers[0].settings.get()["gyro"]["motion"]["custom_filters"],
      nlohmann::json::parse(
          R"([{"id":"x","name":"X","enabled":false}, {"id":"y","name":"Y","enabled":false}])"));
  EXPECT_EQ(prepared->profile.layers[1].settings, other.settings);
  // The text is written after the switching, so it matches the returned profile and not the one
  // passed in.
  EXPECT_EQ(prepared->text, *serialize_profile_toml(prepared->profile));

  profile.stick_deadzone = 7.0f;
  EXPECT_FALSE(prepare_shared_profile(profile));
}

TEST(SharedSource, CodeAndCommunityEntry) {
  records::Profile profile;
  profile.name = "Shared";
  profile.gyro.motion.custom_filters = {testing::custom_filter("a", true)};
  // Serialized without preparation, so the carried filter is still on and reading has to switch it
  // off.
  const std::string text = *prepend_game_header(*serialize_profile_toml(profile), "Game");
  auto shared = read_shared_source(CodeSource{"  " + *encode_share_code(kProfileCodec, text)});
  ASSERT_TRUE(shared) << shared.error().render();
  EXPECT_EQ(shared->game_name, "Game");
  EXPECT_EQ(shared->custom_filters, 1u);
  EXPECT_FALSE(shared->profile.gyro.motion.custom_filters[0].enabled);

  // The digest is computed with libsodium while the code under test uses OpenSSL. The hex needs 64
  // characters and a terminating zero, which is then removed.
  const std::string digest = [&] {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string hex(2 * sizeof hash + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), hash, sizeof hash);
    hex.pop_back();
    return hex;
  }();
  EXPECT_EQ(read_shared_source(CommunitySource{text, digest})->profile, shared->profile);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read_shared_source(CommunitySource{text, upper}).error().message,
            "社区配置校验失败，请刷新目录后重试");
  // This digest does not belong to the content, yet the size is what gets reported, as it is
  // checked first.
  EXPECT_EQ(read_shared_source(CommunitySource{std::string(524'289, '#'), digest}).error().message,
            "配置文件超过 512 KB");
  EXPECT_EQ(read_shared_source(CodeSource{"PV1.="}).error().message, kBadFormat);
  EXPECT_EQ(
      read_shared_source(CodeSource{*encode_share_code(kProfileCodec, "name = ")}).error().message,
      "配置格式错误");
}

}  // namespace
}  // namespace pivora::desktop::sharing
