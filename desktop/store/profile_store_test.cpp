/*
 * Exercises the profile store on scratch folders and compares results, messages and file bytes.
 * Tests lay down raw files with put or save through write_profile, then look at the folder with
 * get and on_disk. Write failures injected through fail_write show which step stops an operation
 * and what is left on disk. One test runs two threads over a recording file layer to check that
 * saves do not interleave.
 */
#include "desktop/store/profile_store.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "desktop/records/arguments.h"
#include "desktop/store/templates.h"
#include "desktop/store/test_support.h"
#include "records/profile_toml.h"

namespace pivora::desktop::store {
namespace {

using testing::get;
using testing::on_disk;
using testing::profile_text;
using testing::put;

// Only id and name are set; the other fields keep their defaults, which write_profile accepts, so
// a test changes just the field it is about.
ProfileEntry entry(std::string id, std::string name) {
  records::Profile profile;
  profile.name = std::move(name);
  return {std::move(id), std::move(profile)};
}

std::string stored_text(const records::Profile& profile) {
  return *serialize_profile_toml(profile);
}

TEST(ProfilePath, IdGrammar) {
  const Store store("/data");
  const struct {
    std::string id;
    bool valid;
  } cases[] = {{"a-B-9", true},
               {"a_b", false},
               {"a.b", false},
               {"", false},
               {std::string(80, 'x'), true},
               {std::string(81, 'x'), false},
               {"名字", false},
               {"a b", false},
               {"../x", false}};
  for (const auto& c : cases) {
    auto path = profile_path(store, c.id);
    EXPECT_EQ(path.has_value(), c.valid) << c.id;
    if (path) {
      EXPECT_EQ(*path, std::filesystem::path("/data/profiles") / (c.id + ".toml"));
    } else {
      EXPECT_EQ(path.error().message, "Invalid profile ID");
    }
  }
}

// One folder with what a user's profiles folder may hold besides profiles.
TEST(ProfileListing, OrderAndWarnings) {
  testing::StoreFixture f;
  put(f.profile("x.toml"), profile_text("X"));
  put(f.profile("x.toml.bak"), profile_text("old X"));
  // The extension test is case-sensitive, so y.TOML is skipped without a warning, as are
  // x.toml.bak and notes.txt.
  put(f.profile("y.TOML"), profile_text("Y"));
  put(f.profile("notes.txt"), "notes");
  put(f.profile("My Profile.toml"), profile_text("spaced"));
  // Neither FF nor FE can start a UTF-8 sequence, so each becomes its own U+FFFD in the warning
  // below.
  put(f.profile("\xff\xfe-x.toml"), profile_text("not UTF-8"));
  put(f.profile("a1.toml"), profile_text("B"));
  put(f.profile("b2.toml"), profile_text("A"));
  put(f.profile("same1.toml"), profile_text("Same"));
  put(f.profile("same2.toml"), profile_text("Same"));
  put(f.profile("broken.toml"), "name = ");

  auto scan = scan_profile_dir(f.store);
  ASSERT_TRUE(scan) << scan.error().message;
  // Directory order is unspecified, so the ids are sorted before the comparison.
  std::vector<std::string> sorted = scan->ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted,
            (std::vector<std::string>{"My Profile", "a1", "b2", "broken", "same1", "same2", "x"}));
  EXPECT_EQ(
      scan->warnings,
      std::vector<std::string>{"配置 \xEF\xBF\xBD\xEF\xBF\xBD-x 未加载：Invalid profile filename"});

  auto listing = list_profiles(f.store);
  ASSERT_TRUE(listing);
  std::vector<std::string> ids;
  for (const auto& e : listing->entries) ids.push_back(e.id);
  // Equal names keep the folder's order.
  const auto first_same = std::find(scan->ids.begin(), scan->ids.end(), "same1") <
                                  std::find(scan->ids.begin(), scan->ids.end(), "same2")
                              ? std::pair{"same1", "same2"}
                              : std::pair{"same2", "same1"};
  // By name the order is A, B, Same, Same, X, so b2 comes before a1.
  EXPECT_EQ(ids, (std::vector<std::string>{"b2", "a1", first_same.first, first_same.second, "x"}));
  // One warning comes from the scan, for the name that is not UTF-8, then two from loading: My
  // Profile and broken. Those two arrive in folder order, hence the sort.
  ASSERT_EQ(listing->warnings.size(), 3u);
  EXPECT_EQ(listing->warnings[0], scan->warnings[0]);
  std::vector<std::string> load_warnings(listing->warnings.begin() + 1, listing->warnings.end());
  std::sort(load_warnings.begin(), load_warnings.end());
  EXPECT_EQ(load_warnings[0], "配置 My Profile 未加载：Invalid profile ID");
  EXPECT_TRUE(load_warnings[1].starts_with("配置 broken 未加载：配置格式错误")) << load_warnings[1];
}

TEST(ProfileListing, MissingFolderFailsTheScan) {
  testing::StoreFixture f;
  // Nothing has created the profiles folder, and the failed scan fails the whole listing instead
  // of giving an empty one.
  EXPECT_FALSE(list_profiles(f.store));
}

TEST(ProfileLoad, SizeLimitAndBadId) {
  testing::StoreFixture f;
  // 524288 is 512 * 1024, so the x characters alone reach the limit and the rest of the file goes
  // over it.
  put(f.profile("big.toml"), profile_text("Big", "# " + std::string(524'288, 'x') + "\n"));
  EXPECT_EQ(load_profile(f.store, "big").error().message, "File exceeds 512 KB");
  EXPECT_EQ(load_profile(f.store, "a.b").error().message, "Invalid profile ID");
  EXPECT_FALSE(load_profile(f.store, "missing"));
}

TEST(ProfileWrite, BackupHoldsWhatTheLastSaveReplaced) {
  testing::StoreFixture f;
  const auto path = f.profile("p.toml");
  const auto backup = f.profile("p.toml.bak");
  ASSERT_TRUE(write_profile(f.store, entry("p", "one")));
  EXPECT_FALSE(on_disk(backup));
  const std::string first = get(path);
  ASSERT_TRUE(write_profile(f.store, entry("p", "two")));
  EXPECT_EQ(get(backup), first);
  const std::string second = get(path);
  ASSERT_TRUE(write_profile(f.store, entry("p", "three")));
  EXPECT_EQ(get(backup), second);

  // A file that is no valid profile is not backed up: the older backup stays.
  put(path, "not a profile [");
  ASSERT_TRUE(write_profile(f.store, entry("p", "four")));
  EXPECT_EQ(get(backup), second);
  EXPECT_EQ(get(path), stored_text(entry("p", "four").profile));
}

TEST(ProfileWrite, FailedBackupWritesNothing) {
  testing::StoreFixture f;
  ASSERT_TRUE(write_profile(f.store, entry("p", "one")));
  const std::string first = get(f.profile("p.toml"));
  // Matches p.toml.bak, whose last extension is .bak. The backup is written before the profile, so
  // its failure must stop the save with p.toml untouched.
  f.files->fail_write = [](const auto& path) { return path.extension() == ".bak"; };
  auto saved = write_profile(f.store, entry("p", "two"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "injected failure");
  EXPECT_EQ(get(f.profile("p.toml")), first);
}

TEST(ProfileWrite, DefaultBindingsAndRefusals) {
  testing::StoreFixture f;
  ProfileEntry pad = entry("pad", "pad");
  // gamepad_bindings stays unset here, which is what makes write_profile fill in the target's
  // defaults.
  pad.profile.virtual_gamepad = records::GamepadTarget::dualsense;
  ASSERT_TRUE(write_profile(f.store, pad));
  auto stored = load_profile(f.store, "pad");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profile.gamepad_bindings,
            records::default_gamepad_bindings(records::GamepadTarget::dualsense));

  // emplace() makes a list that is present but empty; it must be stored and loaded as such, not
  // replaced by the defaults.
  pad.profile.gamepad_bindings.emplace();
  ASSERT_TRUE(write_profile(f.store, pad));
  EXPECT_EQ(load_profile(f.store, "pad")->profile.gamepad_bindings,
            std::vector<records::GamepadBinding>{});

  ProfileEntry bad = entry("bad", "bad");
  // The id is valid and only this value is unacceptable, so the absent file shows that the check
  // runs before the write.
  bad.profile.stick_deadzone = 5.0f;
  auto refused = write_profile(f.store, bad);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(on_disk(f.profile("bad.toml")));
  EXPECT_EQ(write_profile(f.store, entry("a_b", "x")).error().message, "Invalid profile ID");
}

TEST(ProfileRestore, KeepsTheReplacedFileAsRejected) {
  testing::StoreFixture f;
  const auto path = f.profile("p.toml");
  const auto rejected = f.profile("p.toml.rejected");
  EXPECT_FALSE(restore_profile_backup(f.store, "p"));  // no backup
  put(f.profile("p.toml.bak"), "broken [");
  EXPECT_FALSE(restore_profile_backup(f.store, "p"));  // invalid backup
  EXPECT_FALSE(on_disk(path));

  const std::string backup = profile_text("Backup");
  put(f.profile("p.toml.bak"), backup);
  auto restored = restore_profile_backup(f.store, "p");  // no current file: no rejected copy
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->profile.name, "Backup");
  EXPECT_EQ(get(path), backup);
  EXPECT_FALSE(on_disk(rejected));

  put(path, "edited, broken");
  ASSERT_TRUE(restore_profile_backup(f.store, "p"));
  EXPECT_EQ(get(rejected), "edited, broken");
  // The current file now holds the backup's text, so a second restore puts that text in .rejected
  // over the broken one. Only the latest replaced content is kept.
  ASSERT_TRUE(restore_profile_backup(f.store, "p"));
  EXPECT_EQ(get(rejected), backup);
  EXPECT_EQ(get(f.profile("p.toml.bak")), backup);

  // If the current file cannot be kept, the restore must stop before overwriting it.
  f.files->fail_write = [](const auto& p) { return p.extension() == ".rejected"; };
  put(path, "again");
  EXPECT_FALSE(restore_profile_backup(f.store, "p"));
  EXPECT_EQ(get(path), "again");
}

TEST(ProfileDelete, RemovesFileAndBackupOnly) {
  testing::StoreFixture f;
  put(f.profile("p.toml"), profile_text("P"));
  put(f.profile("p.toml.bak"), profile_text("P"));
  put(f.profile("p.toml.rejected"), "x");
  put(f.profile("q.toml"), profile_text("Q"));
  ASSERT_TRUE(delete_profile_files(f.store, "p"));
  EXPECT_FALSE(on_disk(f.profile("p.toml")));
  EXPECT_FALSE(on_disk(f.profile("p.toml.bak")));
  EXPECT_TRUE(on_disk(f.profile("p.toml.rejected")));
  EXPECT_FALSE(delete_profile_files(f.store, "p"));  // already gone
  EXPECT_TRUE(delete_profile_files(f.store, "q"));   // no backup
}

TEST(EnsureStore, TemplatesOnlyOnTheFirstStart) {
  testing::StoreFixture f;
  ASSERT_TRUE(ensure_store(f.store));
  EXPECT_EQ(get(f.store.initialized_marker()), "1");
  const std::vector<std::string> names = {"体感鼠标", "键鼠与体感", "虚拟 Xbox 360", "光标操作",
                                          "空白配置"};
  std::size_t i = 0;
  for (const ProfileTemplate& t : builtin_templates()) {
    auto stored = load_profile(f.store, t.id);
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // loaded profile.
    ASSERT_TRUE(stored) << t.id << ": " << stored.error().render();
    EXPECT_EQ(stored->profile.name, names[i++]);
    // The file is the writer's complete text, not the template with its comments.
    EXPECT_EQ(get(f.profile(std::string(t.id) + ".toml")), stored_text(stored->profile));
  }
  EXPECT_EQ(i, 5u);
  auto keyboard = load_profile(f.store, "keyboard");
  ASSERT_EQ(keyboard->profile.actions.size(), 11u);
  EXPECT_EQ(keyboard->profile.actions[10].name, "菜单");
  EXPECT_FALSE(load_profile(f.store, "gamepad")->profile.gamepad_bindings->empty());
  const std::string blank = get(f.profile("blank.toml"));
  EXPECT_GT(std::count(blank.begin(), blank.end(), '\n'), 6);

  // The marker exists now, so the deleted template must stay deleted.
  std::filesystem::remove(f.profile("gyro.toml"));
  ASSERT_TRUE(ensure_store(f.store));
  EXPECT_FALSE(on_disk(f.profile("gyro.toml")));

  put(f.profile("keyboard.toml"), profile_text("mine"));
  // Without the marker the templates are laid down again, but only where a file is missing: gyro
  // returns and the edited keyboard stays.
  std::filesystem::remove(f.store.initialized_marker());
  ASSERT_TRUE(ensure_store(f.store));
  EXPECT_TRUE(on_disk(f.profile("gyro.toml")));
  EXPECT_EQ(load_profile(f.store, "keyboard")->profile.name, "mine");
}

TEST(EnsureStore, FailedTemplateLeavesNoMarker) {
  testing::StoreFixture f;
  // One template of the five cannot be written. The marker comes after the loop, so it must be
  // absent, which lets the next start try again.
  f.files->fail_write = [](const auto& p) { return p.filename() == "cursor.toml"; };
  EXPECT_FALSE(ensure_store(f.store));
  EXPECT_FALSE(on_disk(f.store.initialized_marker()));
}

// Saves from two threads: each save's ".bak" must hold exactly what the save before it wrote.
TEST(ProfileWrite, ConcurrentSavesKeepTheBackupChain) {
  // Records writes in the order they finish. Saves write under the store's profile lock, so the
  // record also gives the order of the saves.
  struct RecordingFiles : FileLayer {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> writes;  // file name, bytes
    std::expected<void, records::FileError> write_atomic(const std::filesystem::path& path,
                                                         std::string_view bytes) override {
      auto result = FileLayer::write_atomic(path, bytes);
      std::lock_guard lock(mutex);
      writes.emplace_back(path.filename().string(), std::string(bytes));
      return result;
    }
  };
  platform::testing::ScratchDir dir("store");
  auto files = std::make_shared<RecordingFiles>();
  const Store store(dir.path(), files);
  // Prefix and number make each saved name unique, so a backup holding the wrong save's text
  // cannot match by chance.
  const auto saves = [&](std::string prefix) {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(write_profile(store, entry("p", prefix + std::to_string(i))));
    }
  };
  std::thread a(saves, "a"), b(saves, "b");
  a.join();
  b.join();
  std::string last_written;
  // Replays the record: a .bak entry must equal the latest p.toml entry before it. The first entry
  // has to be p.toml, as there is nothing to back up yet. The list is read without its mutex
  // because both threads have been joined.
  for (std::size_t i = 0; i < files->writes.size(); ++i) {
    const auto& [name, bytes] = files->writes[i];
    if (name == "p.toml.bak") {
      EXPECT_EQ(bytes, last_written) << "write " << i;
    } else {
      last_written = bytes;
    }
  }
  // 400 saves write p.toml 400 times, and all but the first write a backup: 400 + 399 = 799.
  EXPECT_EQ(files->writes.size(), 799u);
}

TEST(LossyUtf8, ReplacesEachIllFormedPart) {
  // The literal is split because the b would otherwise be read as part of the hex escape.
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xE4\xBD"), "\xEF\xBF\xBD");  // a cut 3-byte sequence is one character
  // After ED the second byte may go only up to 9F, so A0 is refused and ED stands alone; A0 and 80
  // cannot start a sequence, which makes three replacements.
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(lossy_utf8("名"), "名");
}

}  // namespace
}  // namespace pivora::desktop::store
