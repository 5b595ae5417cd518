// The entry and the conversion driver: selection limits, expansion, markers, assignments.
#include "desktop/jsm_import/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "codec/error.h"
#include "desktop/jsm_import/test_support.h"

namespace pivora::desktop::jsm_import {
namespace {

// Joins n copies of the line with '\n' and ends the last one only when final_newline is set, so n
// = 3 gives two or three newlines; n = 0 gives an empty string. The 4096-line cases use both forms
// to hold that a final newline does not start another line.
std::string repeat_lines(std::string_view line, std::size_t n, bool final_newline) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += line;
    if (i + 1 < n || final_newline) out += '\n';
  }
  return out;
}

TEST(JsmSelection, LimitsAtTheirBoundaries) {
  // One such file fits the 524,288-byte limit and two, at 600,000 bytes, do not, so the same text
  // serves for a single file that passes and a pair that is refused by its sum.
  const std::string big(300000, '#');
  const std::vector<JsmFile> seventeen(17, JsmFile{"x.txt", "S = Q"});
  auto many = seventeen;
  // The names must differ, as equal names are refused with a message of their own; without this
  // the sixteen-file case could not succeed.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = std::to_string(i) + ".txt";
  auto sixteen = many;
  sixteen.pop_back();
  // The numbers sit on either side of each limit. Names count in characters with their ending: 177
  // + 4 is 181 and refused, 176 + 4 is 180 and accepted, and 176 + "é" + 4 is 181 again, though
  // 182 bytes. "\nS=Q" takes 4 bytes, so a filler of 524288 - 4 lands exactly on the size limit.
  // Comment lines count toward the line limit too: 2048 commands and 2049 '#' lines make 4097.
  const struct {
    std::vector<JsmFile> files;
    std::string_view message;  // "" when the conversion succeeds
  } cases[] = {
      {many, "每次可导入 1–16 个配置文件"},
      {sixteen, ""},
      {{{std::string(177, 'a') + ".txt", "S = Q"}}, "配置文件名无效"},   // 181 characters
      {{{std::string(176, 'a') + ".txt", "S = Q"}}, ""},                 // 180
      {{{std::string(176, 'a') + "é.txt", "S = Q"}}, "配置文件名无效"},  // 181 characters
      {{{"", "S = Q"}}, "配置文件名无效"},
      {{{"a/b.txt", "S = Q"}}, "配置文件名无效"},
      {{{"a\\b.txt", "S = Q"}}, "配置文件名无效"},
      {{{"a\tb.txt", "S = Q"}}, "配置文件名无效"},
      {{{"a\u0085b.txt", "S = Q"}}, "配置文件名无效"},
      {{{"a\x7F.txt", "S = Q"}}, "配置文件名无效"},
      {{{"\xFF.txt", "S = Q"}}, "配置文件名无效"},
      {{{" .txt", "S = Q"}}, "配置文件名无效"},  // empty stem
      {{{"a.txt", "S = Q"}, {"A.TXT", ""}}, "多个配置文件使用了相同的名称「A」"},
      {{{"a.txt", "S = Q"}, {"a.cfg", ""}}, ""},  // the stem keeps other endings
      {{{"a.txt", std::string("S = Q\n\0", 7)}}, "配置包含空字符，请选择文本配置"},
      {{{"a.txt", big + "\nS = Q"}, {"b.txt", big}}, "配置文件超过 512 KB"},
      {{{"a.txt", big + "\nS = Q"}}, ""},
      {{{"a.txt", std::string(524288 - 4, '#') + "\nS=Q"}}, ""},  // 524,288 bytes
      {{{"a.txt", std::string(524288 - 3, '#') + "\nS=Q"}}, "配置文件超过 512 KB"},
      {{{"a.txt", repeat_lines("S = Q", 4096, false)}}, ""},
      {{{"a.txt", repeat_lines("S = Q", 4096, true)}}, ""},
      {{{"a.txt", repeat_lines("S = Q", 4097, false)}}, "配置文本合计最多 4096 行"},
      {{{"a.txt", repeat_lines("S = Q", 2048, true)}, {"b.txt", repeat_lines("#", 2049, true)}},
       "配置文本合计最多 4096 行"},
  };
  for (const auto& c : cases) {
    // An empty expected message stands for a conversion that succeeds. The name is cut to 40
    // characters to keep the output of the long-name cases readable.
    EXPECT_EQ(failure(c.files), c.message) << c.files.front().name.substr(0, 40);
  }
  // The empty selection is checked apart from the table, whose loop calls front() on the files and
  // so needs at least one.
  EXPECT_EQ(failure({}), "请选择主配置文件");
}

TEST(JsmSelection, AssociatedFilesExpandInPlace) {
  // The reference is matched by its file name without the directory and without regard to case:
  // Profiles\aim.txt finds AIM.txt. `R = aim.txt` is an assignment and expands nothing, and
  // other.txt was not selected. Both files begin with a byte order mark and mix line endings,
  // neither of which may reach the commands.
  const std::vector<JsmFile> files{
      {"main.txt",
       "\xEF\xBB\xBFS = Q\r\nProfiles\\aim.txt # the aim file\nR = aim.txt\n"
       "other.txt\nE = W\n"},
      {"AIM.txt", "\xEF\xBB\xBFN = E\r\n\nW = R"},
      {"unused.txt", "L = SPACE"}};
  const auto got = run(files);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value. The other tests rely on this as well.
  ASSERT_TRUE(got) << got.error().render();
  const std::vector<std::tuple<std::string, unsigned, std::string>> where{
      {"main.txt", 1, "converted"}, {"main.txt", 2, "included"}, {"AIM.txt", 1, "converted"},
      {"AIM.txt", 3, "converted"},  {"main.txt", 3, "skipped"},  {"main.txt", 4, "skipped"},
      {"main.txt", 5, "converted"}};
  // Must stop the test on a mismatch, because the loop below indexes got->lines by the length of
  // the expected list.
  ASSERT_EQ(got->lines.size(), where.size());
  for (std::size_t i = 0; i < where.size(); ++i) {
    EXPECT_EQ(got->lines[i].file, std::get<0>(where[i])) << i;
    EXPECT_EQ(got->lines[i].line, std::get<1>(where[i])) << i;
    EXPECT_EQ(got->lines[i].status, std::get<2>(where[i])) << i;
  }
  EXPECT_EQ(got->lines[1].message, "已在这里展开选中的关联文件");
  EXPECT_EQ(got->lines[1].source, "Profiles\\aim.txt # the aim file");
  EXPECT_EQ(got->lines[5].message, "未迁移此命令。主文件引用的配置可作为关联文件添加");
  EXPECT_EQ(got->profile.name, "main");
  EXPECT_EQ(got->profile.actions.size(), 4u);  // unused.txt takes no part

  // Each reference expands again, and the bytes add up.
  const std::string big(300000, '#');
  EXPECT_EQ(failure({{"m.txt", "b.txt\nb.txt\n"}, {"b.txt", big}}), "配置文件超过 512 KB");
  // The two referring lines count along with what they expand to: 2 + 2 × 2048 = 4098 is over the
  // limit, while the next case, 2 + 2 × 2047 = 4096, is exactly at it.
  EXPECT_EQ(failure({{"m.txt", "b.txt\nb.txt\n"}, {"b.txt", repeat_lines("#", 2048, true)}}),
            "配置文本合计最多 4096 行");
  EXPECT_EQ(failure({{"m.txt", "b.txt\nb.txt\n"}, {"b.txt", repeat_lines("S = Q", 2047, true)}}),
            "");
}

// Bytes that are not UTF-8 read as U+FFFD wherever they are in a file, the main file or an
// associated one, and the text around them reads as written; a well-formed text reads as it is.
TEST(JsmSelection, IllFormedBytesReadAsReplacements) {
  // The number of replacements depends on the sequence: the cut-off E4 B8 gives one U+FFFD, C0 80
  // gives two, and ED A0 80, an encoded surrogate, gives three. In the first case the line holding
  // FF is a comment, so it leaves no entry in the report.
  const struct {
    std::string text;
    std::vector<std::string> sources;
  } cases[] = {
      {"S = Q\n# \xFF\nE = W \xE4\xB8", {"S = Q", "E = W \uFFFD"}},
      {"\xC0\x80S = Q", {"\uFFFD\uFFFDS = Q"}},
      {"S = Q # \xED\xA0\x80 é\nN = E", {"S = Q # \uFFFD\uFFFD\uFFFD é", "N = E"}},
      {"S = Q # 中文 é\nN = E", {"S = Q # 中文 é", "N = E"}},
  };
  for (const auto& c : cases) {
    for (const bool associated : {false, true}) {
      const std::vector<JsmFile> files =
          associated ? std::vector<JsmFile>{{"main.txt", "other.txt\n"}, {"other.txt", c.text}}
                     : std::vector<JsmFile>{{"main.txt", c.text}};
      const auto got = run(files);
      ASSERT_TRUE(got) << got.error().render();
      std::vector<std::string> sources;
      for (const auto& line : got->lines) {
        // In the associated form the only line of main.txt is the reference itself; leaving out
        // its entry lets both forms be compared with the same expected sources.
        if (line.file != "main.txt" || !associated) sources.push_back(line.source);
      }
      EXPECT_EQ(sources, c.sources) << c.text << (associated ? " (associated)" : "");
    }
  }
}

// The first ill-formed sequence is found wherever the ASCII before it ends, eight bytes at a
// time or not; what follows is read as the whole text's lossy reading gives it.
TEST(JsmSelection, IllFormedBytesAfterAnyLengthOfAscii) {
  // The last entry is well-formed and must come through unchanged, which shows that merely meeting
  // a byte above ASCII does not cause a replacement.
  for (const std::string_view odd : {"\xFF", "\xE4\xB8", "\x80\x80", "é"}) {
    // With the 7 bytes of "S = Q #" in front, the odd bytes start at offsets 7 to 25, so they fall
    // on every position within a group of eight at least twice.
    for (std::size_t ascii = 0; ascii <= 18; ++ascii) {
      const std::string line = "S = Q #" + std::string(ascii, 'x') + std::string(odd) + "yz";
      const auto got = run({{"main.txt", line + "\nE = W"}});
      ASSERT_TRUE(got) << got.error().render();
      // The second line must stay separate and intact: a replacement in the first line may not
      // swallow the newline or shift what follows.
      ASSERT_EQ(got->lines.size(), 2u);
      EXPECT_EQ(got->lines[0].source, codec::lossy_utf8(line)) << ascii;
      EXPECT_EQ(got->lines[1].source, "E = W") << ascii;
    }
  }
}

TEST(JsmSelection, MarkersNameTheProfileAndActions) {
  const std::string long_name(150, 'G');
  // A game name keeps its outer spaces and is cut to 100 characters. When it is blank, with U+3000
  // counted as blank, or when the marker is malformed, the profile takes the main file's name
  // without its last ending: m.v2.txt gives m.v2. A marker in an associated file does not name the
  // profile, and a name with nothing before its ending, .cfg, falls back to a fixed text.
  const struct {
    std::vector<JsmFile> files;
    std::string name;
  } cases[] = {
      {{{"m.txt", "# JSM_PIVORA_GAME {\"gameName\":\"  Halo  \"}\nS = Q"}}, "  Halo  "},
      {{{"m.txt", "# JSM_PIVORA_GAME {\"gameName\":\" \\u3000 \"}\nS = Q"}}, "m"},
      {{{"m.txt", "# JSM_PIVORA_GAME {\"gameName\":\"" + long_name + "\"}\nS = Q"}},
       long_name.substr(0, 100)},
      {{{"m.txt", "# JSM_PIVORA_GAME {\"gameName\":\"A\"} x\nS = Q"}}, "m"},
      {{{"m.txt", "# JSM_PIVORA_GAME [\"A\"]\nS = Q"}}, "m"},
      {{{"m.txt", "#JSM_PIVORA_GAME {\"gameName\":\"A\"}\nS = Q"}}, "m"},
      {{{"m.v2.txt", "b.txt\n"}, {"b.txt", "# JSM_PIVORA_GAME {\"gameName\":\"A\"}\nS = Q"}},
       "m.v2"},
      {{{"noext", "S = Q"}}, "noext"},
      {{{".cfg", "S = Q"}}, "导入的手柄配置"},
  };
  for (const auto& c : cases) {
    const auto got = run(c.files);
    ASSERT_TRUE(got) << got.error().render();
    EXPECT_EQ(got->profile.name, c.name) << c.files.front().text;
  }

  // A marker names the action whose button and key it gives, in either case of letters: "s" and
  // "q" match `S = Q`. The one with the gesture "hold" does not apply to the plain `E = W`, and a
  // blank name is not used, so both of those actions keep the name built from input and output.
  const auto got = run_text(
      "# JSM_PIVORA_ACTION {\"button\":\"s\",\"key\":\"q\",\"zh\":\"跳跃\"}\n"
      "# JSM_PIVORA_ACTION {\"button\":\"E\",\"key\":\"W\",\"zh\":\"前进\",\"gesture\":\"hold\"}\n"
      "# JSM_PIVORA_ACTION {\"button\":\"N\",\"key\":\"E\",\"zh\":\" \"}\n"
      "S = Q\nE = W\nN = E\n");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->profile.actions.size(), 3u);
  EXPECT_EQ(got->profile.actions[0].name, "跳跃");
  EXPECT_EQ(got->profile.actions[1].name, "E → W");
  EXPECT_EQ(got->profile.actions[2].name, "N → E");
  EXPECT_EQ(got->lines.size(), 3u);  // markers are comments
}

TEST(JsmSelection, AssignmentsOverridesAndResets) {
  // GYRO_SENS fills both the minimum and the maximum, and MIN_GYRO_SENS then replaces only the
  // minimum. A line counts as overridden only once nothing it set is still in force.
  auto got = run_text("GYRO_SENS = 2\nMIN_GYRO_SENS = 2\nS = Q\nS = E\nZL*ZR = A\nZR+ZL = B\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->lines[0].status, "converted");  // MAX_GYRO_SENS still holds that line
  EXPECT_EQ(got->lines[1].status, "converted");
  EXPECT_EQ(got->lines[2].status, "overridden");
  EXPECT_EQ(got->lines[2].message, "被后面的赋值覆盖");
  EXPECT_EQ(got->lines[4].status, "overridden");  // the reversed chord shares the key
  ASSERT_EQ(got->profile.actions.size(), 2u);
  // The chord that survives is the later line, and its input keeps the order in which that line
  // was written, ZR before ZL.
  EXPECT_EQ(got->profile.actions[1].input, "right_trigger_soft+left_trigger_soft");

  got = run_text("GYRO_SENS = 2\nGYRO_SENS = 3\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->lines[0].status, "overridden");  // both slots moved on

  got = run_text(
      "S = Q\nGYRO_SENS = 2\n# JSM_PIVORA_ACTION {\"button\":\"E\",\"key\":\"W\","
      "\"zh\":\"走\"}\nreset_mappings\nE = W\nrumble = on\n");
  ASSERT_TRUE(got);
  // Of the earlier lines, the ones a reset undoes carry their own message, distinct from that of a
  // later assignment. The marker has no entry, and the reset is read in lower case too.
  EXPECT_EQ(verdicts(*got), (std::vector<Verdict>{
                                {"overridden", "被后面的 RESET_MAPPINGS 重置"},
                                {"overridden", "被后面的 RESET_MAPPINGS 重置"},
                                {"converted", "重置前面的配置项"},
                                {"converted", "已转换为按住输出"},
                                {"ignored", "已跳过仅适用于原程序的本机设置"},
                            }));
  ASSERT_EQ(got->profile.actions.size(), 1u);
  EXPECT_EQ(got->profile.actions[0].name, "走");  // the action names survive the reset
  EXPECT_FALSE(got->profile.gyro.enabled);
  // The reset itself and `E = W`. Overridden and ignored lines are in neither this count nor the
  // skipped one.
  EXPECT_EQ(got->converted, 2u);
  EXPECT_EQ(got->skipped, 0u);
  EXPECT_TRUE(got->warnings.empty());

  EXPECT_EQ(failure({{"m.txt", "# only comments\n\n   \n# JSM_PIVORA_GAME {}\n"}}),
            "没有找到可转换的配置命令");
  EXPECT_EQ(failure({{"m.txt", ""}}), "没有找到可转换的配置命令");
}

// Lines that are no command keep the first pass's fixed notes: text without '=' is told, as a
// file name that was not selected is, that referred profiles can be added; lines with nothing
// before their '=' share one nameless setting, so the earlier reads as replaced by the later.
TEST(JsmSelection, LinesThatAreNoCommands) {
  // The fixed note for a line that has an '=' but names no known setting. In the last case below
  // only `= X` keeps it, since the nameless first line is replaced by it.
  const Verdict unsupported{"skipped", "未转换：此设置、按住切换设置或输入暂不支持"};
  const struct {
    std::string_view text;
    std::vector<Verdict> verdicts;
  } cases[] = {
      {"lorem ipsum", {{"skipped", "未迁移此命令。主文件引用的配置可作为关联文件添加"}}},
      {"=====", {unsupported}},
      {"=====\nS = Q\n= X",
       {{"overridden", "被后面的赋值覆盖"}, {"converted", "已转换为按住输出"}, unsupported}},
  };
  for (const auto& c : cases) {
    const auto got = run_text(std::string(c.text));
    ASSERT_TRUE(got) << got.error().render();
    EXPECT_EQ(verdicts(*got), c.verdicts) << c.text;
  }
}

// Commands are read in upper case: ASCII letters only in an ASCII line, every letter by the
// full mapping in a line with any other character. The refusal shows the value as it was read.
TEST(JsmSelection, CommandsAreReadInUpperCase) {
  // The symbols in the first case are the neighbours of the letter ranges: '`' comes just before
  // 'a' and '{' just after 'z', so a range one too wide would turn them into '@' and '['. In the
  // last case the full mapping makes the text longer, as 'ß' becomes "SS".
  const struct {
    std::string_view line;
    std::string_view message;
  } cases[] = {
      {"s = a`z{@[", "未转换：输出 A`Z{@[ 暂不支持（F12 保留为紧急停止）"},
      {"s = az~é", "未转换：输出 AZ~É 暂不支持（F12 保留为紧急停止）"},
      {"s = straße", "未转换：输出 STRASSE 暂不支持（F12 保留为紧急停止）"},
  };
  for (const auto& c : cases) {
    const auto got = run({{"main.txt", std::string(c.line)}});
    ASSERT_TRUE(got) << got.error().render();
    // An output that is refused is still a command: the conversion succeeds, and the refusal is
    // found in the message of that line.
    ASSERT_EQ(got->lines.size(), 1u);
    EXPECT_EQ(got->lines[0].message, c.message) << c.line;
  }
}

TEST(JsmSelection, LongSourcesAreCut) {
  std::string line = "S = Q \\" + std::string(3000, 'x');
  // The outer spaces are removed before the cut, so the 2048 characters kept start at the 'S'.
  auto got = run_text("  " + line + "  \n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->lines[0].source, line.substr(0, 2048));
  // Characters, not bytes.
  got = run_text(std::string(3000, 'x') == "" ? "" : "S = " + std::string(1500, 'x') + "配置配置");
  ASSERT_TRUE(got);
  // 4 + 1500 + 4 characters, which take 1516 bytes because each of the last four needs three.
  EXPECT_EQ(codec::count_scalars(got->lines[0].source), 1508u);
  // At the limit, in bytes and in characters.
  for (const std::size_t bytes : {2047u, 2048u, 2049u}) {
    // The prefix is 7 bytes long, so the line has exactly the given length. substr returns a
    // shorter line whole, which lets one expectation cover the lengths below, at and above the
    // limit.
    line = "S = Q #" + std::string(bytes - 7, 'x');
    got = run_text(line);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->lines[0].source, line.substr(0, 2048)) << bytes;
  }
  line = "S = Q #";
  for (int i = 0; i < 2041; ++i) line += "配";  // 2048 characters
  // These 2048 characters take 7 + 2041 × 3 = 6130 bytes, so a limit counted in bytes would cut
  // the line; the single 'x' added next is character 2049 and is dropped.
  got = run_text(line);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->lines[0].source, line);
  got = run_text(line + "x");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->lines[0].source, line);
}

// A head that passes on its own, so that a case fails only for what it adds. It must come first in
// the document: in TOML, a key written after the [jsm] header would belong to that table.
constexpr std::string_view kLegacyHead = "schema_version = 1\nname = \"  旧配置  \"\n";

std::string legacy(std::string_view head, std::string_view rest) {
  return std::string(head) + std::string(rest);
}

TEST(JsmEntry, LegacyProfileFiles) {
  const std::string files = "[jsm]\nfiles = [{ name = \"m.txt\", text = \"S = Q\" }]\n";
  // The ending of the first file decides how the selection is read, in either case of letters:
  // old.toml in second place is not parsed as TOML. The embedded files may be tables or arrays of
  // name and text, and an array of one element is refused. Errors in the document share one
  // message and differ in the cause, while an empty file list, a blank name and a text without
  // commands have messages of their own.
  const struct {
    std::vector<JsmFile> files;
    std::string_view message;  // "" on success
    std::string_view cause;    // a text the first cause contains
  } cases[] = {
      {{{"old.TOML", legacy(kLegacyHead, files)}}, "", ""},
      {{{"old.toml", legacy(kLegacyHead, files)}, {"b.txt", ""}},
       "旧版配置已包含关联文件，请单独导入",
       ""},
      {{{"m.txt", "S = Q"}, {"old.toml", "not toml"}}, "", ""},  // JoyShockMapper text
      {{{".toml", legacy(kLegacyHead, files)}}, "", ""},
      {{{"old.toml", legacy("schema_version = 2\nname = \"x\"\n", files)}},
       "请选择包含原始命令的旧版配置文件",
       ""},
      {{{"old.toml", "name = = 1"}}, "请选择包含原始命令的旧版配置文件", "line 1"},
      {{{"old.toml", std::string(kLegacyHead)}}, "请选择包含原始命令的旧版配置文件", "jsm"},
      {{{"old.toml", legacy(kLegacyHead, "[jsm]\nfiles = [[\"m.txt\"]]\n")}},
       "请选择包含原始命令的旧版配置文件",
       "invalid length 1, expected struct JsmFile with 2"},
      {{{"old.toml", legacy(kLegacyHead, "virtual_gamepad = false\n" + files)}},
       "请选择包含原始命令的旧版配置文件",
       "virtual_gamepad"},
      {{{"old.toml", legacy(kLegacyHead, "[jsm]\nfiles = []\n")}},
       "每次可导入 1–16 个配置文件",
       ""},
      {{{"old.toml", legacy("schema_version = 1\nname = \" \\t \"\n", files)}},
       "配置名需为 1–100 个字符",
       ""},
      {{{"old.toml", legacy(kLegacyHead, "[jsm]\nfiles = [[\"m.txt\", \"# none\"]]\n")}},
       "没有找到可转换的配置命令",
       ""},
  };
  for (const auto& c : cases) {
    const auto got = run(c.files);
    if (c.message.empty()) {
      EXPECT_TRUE(got) << c.files.front().text << " -> " << got.error().render();
      continue;
    }
    ASSERT_FALSE(got) << c.files.front().text;
    EXPECT_EQ(got.error().message, c.message) << c.files.front().text;
    if (c.cause.empty()) continue;
    // front() needs an element, so a missing cause has to end the test here. Cases with an empty
    // cause text have already gone on to the next.
    ASSERT_FALSE(got.error().causes.empty());
    EXPECT_NE(got.error().causes.front().find(c.cause), std::string::npos)
        << got.error().causes.front();
  }
}

TEST(JsmEntry, LegacySizeNameAndWarning) {
  // The text is unescaped three times, by C++, by TOML and, inside the marker, by JSON. The
  // embedded file ends up with two lines: the marker with the game name G, then `S = Q`.
  const std::string body =
      "\n[jsm]\nfiles = [{ name = \"m.txt\", text = \"# JSM_PIVORA_GAME "
      "{\\\"gameName\\\":\\\"G\\\"}"
      "\\nS = Q\" }]\n";
  std::string doc = "schema_version = 1\nname = \"x\"\n" + body;
  // The document ends in a newline, so the filler is one long TOML comment and changes only the
  // size: with the last newline the total is exactly 524,288 bytes. One more '#' goes over the
  // limit.
  const std::string exact = doc + std::string(524288 - doc.size() - 1, '#') + "\n";
  ASSERT_EQ(exact.size(), 524288u);
  EXPECT_EQ(failure({{"a.toml", exact}}), "");
  EXPECT_EQ(failure({{"a.toml", exact + "#"}}), "配置文件超过 512 KB");

  const std::string long_name = std::string(150, 'n');
  auto got =
      run({{"a.toml", "schema_version = 1\nname = \"\\u3000 " + long_name + " \"\n" + body}});
  ASSERT_TRUE(got) << got.error().render();
  // The outer blanks, U+3000 among them, are removed before the cut; cutting first would leave
  // fewer than 100 of the n's.
  EXPECT_EQ(got->profile.name, long_name.substr(0, 100));  // not the game marker's name

  const std::string_view warning = "旧配置的虚拟手柄输出或透传规则需要手动核对。";
  const struct {
    std::string extra;
    bool warned;
  } cases[] = {
      {"virtual_gamepad = \"xbox_360\"\n", true},
      {"virtual_gamepad = \"none\"\n", false},
      {"", false},
      {"virtual_gamepad = \"none\"\n[jsm]\npassthrough = true\n", true},
  };
  for (const auto& c : cases) {
    std::string text = "schema_version = 1\nname = \"x\"\n" + c.extra;
    // TOML does not allow the same table header twice, so a case that opens [jsm] itself gets only
    // the files key appended.
    if (c.extra.find("[jsm]") != std::string::npos) {
      text += "files = [[\"m.txt\", \"S = Q\\nE = W\"]]\n";
    } else {
      text += "[jsm]\nfiles = [[\"m.txt\", \"S = Q\\nE = W\"]]\n";
    }
    got = run({{"a.toml", text}});
    ASSERT_TRUE(got) << got.error().render();
    // The old controller choice is not carried over, even for "xbox_360"; the warning is what
    // tells the user about it.
    EXPECT_EQ(got->profile.virtual_gamepad, records::GamepadTarget::none);
    // Counted rather than searched for, so that a warning given twice fails as well.
    const auto n = std::count(got->warnings.begin(), got->warnings.end(), warning);
    EXPECT_EQ(n, c.warned ? 1 : 0) << text;
    if (c.warned) {
      EXPECT_EQ(got->warnings.back(), warning);
    }
  }
}

// Opened in binary mode so that line endings and ill-formed bytes arrive unchanged. A file that
// cannot be opened gives an empty string, not a failure. Relative paths depend on the directory
// the test runs in.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A tried change is validated only where it may have touched the profile; validating the whole
// profile for every change must give the same report, line for line, and the same profile. The
// whole validation also compares, at every tried change, the size count the fast form keeps from
// change to change with the whole profile's count (it throws where they differ).
TEST(JsmConversion, ValidatingWhatAChangeTouchedGivesTheWholeValidationsResult) {
  std::vector<std::vector<JsmFile>> selections{
      {{"apex.txt", file_text("jsm_import/testdata/golden_main.txt")},
       {"aim-mode.txt", file_text("jsm_import/testdata/golden_aim.txt")}},
      // Refused settings between accepted ones, and steps that change the profile directly (the
      // virtual controller, its default bindings) before and after them.
      {{"main.txt",
        "VIRTUAL_CONTROLLER = XBOX\nGYRO_OUTPUT = RIGHT_STICK\nGYRO_SENS = 0\nGYRO_SENS = 2\n"
        "STICK_DEADZONE_INNER = 2\nSTICK_DEADZONE_INNER = 0.1\nVIRTUAL_CONTROLLER = NONE\n"
        "RIGHT_STICK_MODE = FLICK\nS = X_A\nE = Q\nN = F12\nZL_MODE = NO_SKIP\nIN_GAME_SENS = x\n"
        "RESET_MAPPINGS\nS = SPACE\nGYRO_SENS = 1 2\n"}},
  };
  std::vector<std::filesystem::path> seeds;
  // Throws when the directory does not exist, so the test has to run from a directory where this
  // relative path leads to the seeds.
  for (const auto& entry : std::filesystem::directory_iterator("../fuzz/corpus/jsm_import_fuzz")) {
    seeds.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes the selections run in the same order
  // each time.
  std::sort(seeds.begin(), seeds.end());
  // Without this an empty directory would pass unnoticed, with only the selections above compared.
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds) selections.push_back(files_of_fuzz_input(file_text(seed)));
  // Turns either outcome into text, so one comparison covers the whole conversion when it succeeds
  // and the rendered error when it does not; the two forms must also agree on which inputs fail.
  auto written = [](const std::expected<JsmConversion, Error>& r) {
    return r ? to_json_text(*r) : r.error().render();
  };
  for (const auto& files : selections) {
    EXPECT_EQ(written(convert(files, ChangeValidation::changed_parts)),
              written(convert(files, ChangeValidation::whole_profile)))
        << files.front().name;
  }
}

}  // namespace
}  // namespace pivora::desktop::jsm_import
