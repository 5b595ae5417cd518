#include "hiding/hiding_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::hiding {
namespace {

constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAppsDigest[] = "7258b7d266e165b68fa529c78b4f8af951b7fc61d3d7ecbc3d6b7273ec3d5b37";

Record sample() {
  Record r;
  r.version = 1;
  r.targets = {"HID\\VID_054C&PID_0CE6&MI_03\\7&1", "USB\\VID_054C&PID_0CE6\\5&2"};
  r.added = {"USB\\VID_054C&PID_0CE6\\5&2"};
  r.engine = "\\Device\\HarddiskVolume3\\用户\\\"引擎\"\t\x01.exe";
  r.before_active = false;
  r.before_hidden_digest = kEmptyDigest;
  r.expected_apps_digest = kAppsDigest;
  return r;
}

// Python's json.dumps(record, indent=2, ensure_ascii=False) of the same values.
constexpr char kSampleText[] = R"json({
  "version": 1,
  "targets": [
    "HID\\VID_054C&PID_0CE6&MI_03\\7&1",
    "USB\\VID_054C&PID_0CE6\\5&2"
  ],
  "added": [
    "USB\\VID_054C&PID_0CE6\\5&2"
  ],
  "engine": "\\Device\\HarddiskVolume3\\用户\\\"引擎\"\t\u0001.exe",
  "before_active": false,
  "before_hidden_digest": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
  "expected_apps_digest": "7258b7d266e165b68fa529c78b4f8af951b7fc61d3d7ecbc3d6b7273ec3d5b37"
})json";

constexpr char kEmptyAddedText[] = R"json({
  "version": 1,
  "targets": [
    "HID\\VID_054C&PID_0CE6&MI_03\\7&1",
    "USB\\VID_054C&PID_0CE6\\5&2"
  ],
  "added": [],
  "engine": "\\Device\\X",
  "before_active": true,
  "before_hidden_digest": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
  "expected_apps_digest": "7258b7d266e165b68fa529c78b4f8af951b7fc61d3d7ecbc3d6b7273ec3d5b37"
})json";

TEST(RecoveryRecord, WritesPythonsIndentedJson) {
  EXPECT_EQ(render_record(sample()), kSampleText);
  Record r = sample();
  r.added.clear();
  r.before_active = true;
  r.engine = "\\Device\\X";
  EXPECT_EQ(render_record(r), kEmptyAddedText);
}

TEST(RecoveryRecord, ReadsAnyKeyOrderAndTheArrayForm) {
  EXPECT_EQ(parse_record(kSampleText), sample());
  const std::string reversed = R"({"expected_apps_digest": ")" + std::string(kAppsDigest) +
                               R"(", "before_hidden_digest": ")" + kEmptyDigest +
                               R"(", "before_active": false,
      "engine": "\\Device\\HarddiskVolume3\\用户\\\"引擎\"\t\u0001.exe",
      "added": ["USB\\VID_054C&PID_0CE6\\5&2"],
      "targets": ["HID\\VID_054C&PID_0CE6&MI_03\\7&1", "USB\\VID_054C&PID_0CE6\\5&2"],
      "version": 1})";
  EXPECT_EQ(parse_record(" \r\n\t" + reversed + "\n\t \r"), sample());
  const std::string array =
      R"([1, ["HID\\VID_054C&PID_0CE6&MI_03\\7&1", "USB\\VID_054C&PID_0CE6\\5&2"],
          ["USB\\VID_054C&PID_0CE6\\5&2"], "\\Device\\HarddiskVolume3\\用户\\\"引擎\"\t\u0001.exe",
          false, ")" +
      std::string(kEmptyDigest) + R"(", ")" + kAppsDigest + R"("])";
  EXPECT_EQ(parse_record(array), sample());
}

TEST(RecoveryRecord, RefusesWhatIsNotExactlyTheRecord) {
  const std::string text = kSampleText;
  const std::string body = text.substr(0, text.size() - 2);  // without "\n}"
  const std::string refused[] = {
      "",
      "   ",
      text + "x",
      text + "{}",
      body + ",\n  \"extra\": 1\n}",
      body + ",\n  \"engine\": \"\\\\Device\\\\Y\"\n}",
      R"({"version": 1})",
      [&] {  // version not a whole number
        std::string t = text;
        t.replace(t.find("1,"), 1, "1.5");
        return t;
      }(),
      [&] {
        std::string t = text;
        t.replace(t.find("1,"), 1, "4294967296");
        return t;
      }(),
      [&] {
        std::string t = text;
        t.replace(t.find("false"), 5, "0");
        return t;
      }(),
      "[1]",
  };
  for (const auto& t : refused) EXPECT_FALSE(parse_record(t).has_value()) << t;
  std::string top = text;
  top.replace(top.find("1,"), 1, "4294967295");
  const auto big = parse_record(top);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->version, 4294967295u);
}

TEST(RecoveryRecord, DigestIgnoresCaseOrderAndRepeats) {
  const std::vector<std::string> empty;
  EXPECT_EQ(list_digest(empty), kEmptyDigest);
  // Values from Python: str.upper() (full Unicode, "ß" becomes "SS"), sorted UTF-8 bytes, each
  // entry's length as 64-bit little-endian before it.
  const std::string expected = "4c925129c53c843e2cca2422fe89a35092123df60dc2e7bad332e90ea3d5ac4d";
  EXPECT_EQ(list_digest(std::vector<std::string>{"HID\\VID_1\\a", "hid\\vid_1\\A", "Straße"}),
            expected);
  EXPECT_EQ(list_digest(std::vector<std::string>{"STRASSE", "HID\\VID_1\\A"}), expected);
  EXPECT_EQ(list_digest(std::vector<std::string>{"\\Device\\HarddiskVolume3\\Pivora\\tessel.exe"}),
            kAppsDigest);
  // Lengths keep entries apart that would concatenate alike.
  EXPECT_NE(list_digest(std::vector<std::string>{"AB", "C"}),
            list_digest(std::vector<std::string>{"A", "BC"}));
}

TEST(RecoveryRecord, Validation) {
  const struct {
    const char* name;
    void (*change)(Record&);
    const char* error;
  } rows[] = {
      {"version 2", [](Record& r) { r.version = 2; }, "未知的自动隐藏恢复记录版本"},
      {"version 0", [](Record& r) { r.version = 0; }, "未知的自动隐藏恢复记录版本"},
      {"no targets", [](Record& r) { r.targets.clear(); }, "自动隐藏恢复记录不完整"},
      {"more added than targets",
       [](Record& r) {
         r.added = {r.targets[0], r.targets[1], r.targets[0]};
       },
       "自动隐藏恢复记录不完整"},
      {"a virtual target", [](Record& r) { r.targets.push_back("SWD\\PAD\\1"); },
       "恢复记录包含非实体手柄规则"},
      {"an added entry not among the targets", [](Record& r) { r.added = {"HID\\VID_9\\1"}; },
       "恢复记录包含非实体手柄规则"},
      {"a Bluetooth LE target", [](Record& r) { r.targets.push_back("BTHLE\\DEV_1\\1"); },
       "恢复记录包含非实体手柄规则"},
      {"engine too short", [](Record& r) { r.engine = "\\Device"; }, "恢复记录的引擎路径无效"},
      {"engine not in device form", [](Record& r) { r.engine = "C:\\Pivora\\tessel.exe"; },
       "恢复记录的引擎路径无效"},
      {"engine with NUL", [](Record& r) { r.engine = std::string("\\Device\\a\0b", 11); },
       "恢复记录的引擎路径无效"},
      {"engine too long", [](Record& r) { r.engine = "\\Device\\" + std::string(32'760, 'a'); },
       "恢复记录的引擎路径无效"},
      {"short digest", [](Record& r) { r.before_hidden_digest.pop_back(); },
       "自动隐藏恢复摘要损坏"},
      {"digest not hexadecimal", [](Record& r) { r.expected_apps_digest[3] = 'g'; },
       "自动隐藏恢复摘要损坏"},
  };
  EXPECT_TRUE(sample().validate().has_value());
  Record upper = sample();
  upper.before_hidden_digest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  upper.engine = "\\Device\\" + std::string(32'759, 'a');
  upper.added = {"usb\\vid_054c&pid_0ce6\\5&2"};  // on the targets, ASCII case aside
  EXPECT_TRUE(upper.validate().has_value());
  for (const auto& row : rows) {
    Record r = sample();
    row.change(r);
    const auto v = r.validate();
    ASSERT_FALSE(v.has_value()) << row.name;
    EXPECT_EQ(v.error().render(), row.error) << row.name;
  }
}

class RecoveryStoreTest : public ::testing::Test {
 protected:
  void write(const std::string& bytes) {
    std::ofstream(store.path(), std::ios::binary | std::ios::trunc) << bytes;
  }
  platform::testing::ScratchDir dir{"record"};
  RecoveryStore store{dir.path()};
};

TEST_F(RecoveryStoreTest, SavesLoadsAndClears) {
  EXPECT_EQ(store.path(), dir.path() / "hidhide-session.json");
  auto none = store.load();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(store.save(sample()).has_value());
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, sample());
  std::ifstream in(store.path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kSampleText);
  EXPECT_TRUE(store.clear().has_value());
  EXPECT_TRUE(store.clear().has_value());
  EXPECT_FALSE(std::filesystem::exists(store.path()));
}

TEST_F(RecoveryStoreTest, SizeLimitAtAndOneOver) {
  // The sample padded with trailing spaces to exactly the limit, then one byte more.
  std::string text = kSampleText;
  text.append(kRecordSizeLimit - text.size(), ' ');
  write(text);
  auto at = store.load();
  ASSERT_TRUE(at.has_value()) << at.error().render();
  EXPECT_EQ(**at, sample());
  write(text + " ");
  auto over = store.load();
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().render(), "自动隐藏恢复记录过大");
}

TEST_F(RecoveryStoreTest, LoadFailures) {
  write("");
  auto empty = store.load();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "自动隐藏恢复记录损坏；未改动其他隐藏规则");
  EXPECT_EQ(empty.error().causes.size(), 1u);  // the reader's own message
  std::string v2 = kSampleText;
  v2.replace(v2.find("1,"), 1, "2");
  write(v2);
  auto refused = store.load();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().render(), "未知的自动隐藏恢复记录版本");
  // A directory where the file should be: the system's error, passed on unchanged.
  std::filesystem::remove(store.path());
  std::filesystem::create_directory(store.path());
  auto unreadable = store.load();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().causes.empty());
  EXPECT_FALSE(store.clear().has_value());
  // A save that cannot replace the directory leaves it as it was.
  EXPECT_FALSE(store.save(sample()).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(store.path()));
}

TEST_F(RecoveryStoreTest, RecoveryDirectoryFromTheEnvironment) {
  std::ofstream(dir.path() / "plain") << "x";
  const struct {
    std::filesystem::path value;
    const char* error;  // none: the directory is the result
  } cases[] = {
      {dir.path(), nullptr},
      {"relative/dir", "自动隐藏恢复目录不可用"},
      {"", "自动隐藏恢复目录不可用"},
      {dir.path() / "missing", "自动隐藏恢复目录不可用"},
      {dir.path() / "plain", "自动隐藏恢复目录不可用"},
  };
  for (const auto& c : cases) {
    auto got = recovery_dir(platform::Context(c.value));
    if (c.error == nullptr) {
      ASSERT_TRUE(got.has_value()) << c.value;
      EXPECT_EQ(*got, c.value);
    } else {
      ASSERT_FALSE(got.has_value()) << c.value;
      EXPECT_EQ(got.error().render(), c.error) << c.value;
    }
  }
  // The user's own data directory, not one the desktop program handed down.
  auto unset = recovery_dir(platform::Context(platform::DataDirectory{dir.path(), false}));
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error().render(), "自动隐藏需要 Pivora 提供恢复目录");
}

}  // namespace
}  // namespace pivora::hiding
