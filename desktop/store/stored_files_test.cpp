// The files of the data directory are read only when they are regular files. A named pipe, a
// directory or a symbolic link in a file's place is refused at once, named with its path, in the
// warning a damaged file gives; a link is never followed, so nothing of what it points to is read
// or shown, and a pipe never holds the reader waiting for a writer.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/store/pending_import.h"
#include "desktop/store/profile_store.h"
#include "desktop/store/settings_store.h"
#include "desktop/store/test_support.h"
#include "platform/testing/irregular_files.h"
#include "records/profile_toml.h"

namespace pivora::desktop::store {
namespace {

namespace fs = std::filesystem;
using namespace testing;

constexpr char kSecret[] = "schema_version = 1\ntoken = hunter2\n";

struct Kind {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& outside)> make;
};

const Kind kKinds[] = {
    {"named pipe",
     [](const fs::path& at, const fs::path&) {
       ASSERT_TRUE(platform::testing::make_named_pipe(at)) << at;
     }},
    {"symbolic link",
     [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }},
    {"directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
};

struct StoredFile {
  const char* name;  // under the data directory
  // The message that the reader start-up or the profile listing runs gives.
  std::function<std::string(const Store&)> read;
  std::function<std::string(const fs::path&, const std::string&)> expected;
};

const StoredFile kFiles[] = {
    {"settings.json",
     [](const Store& store) {
       auto loaded = load_settings(store);
       return loaded ? std::string("loaded") : loaded.error().render();
     },
     [](const fs::path& path, const std::string& kind) {
       return "设置文件损坏，原文件已保留。请在运行与恢复中恢复设置备份：" + path.string() +
              ": Not a regular file (" + kind + ")";
     }},
    {"pending-game-import.json",
     [](const Store& store) {
       auto discarded = discard_pending_game_import(store);
       return discarded ? std::string("discarded") : discarded.error().render();
     },
     [](const fs::path& path, const std::string& kind) {
       return path.string() + ": Not a regular file (" + kind + ")";
     }},
    {"profiles/p.toml",
     // The listing's warning, and the failure with all its causes as the page is shown it.
     [](const Store& store) {
       auto listing = list_profiles(store);
       if (!listing) return listing.error().render();
       std::string out;
       for (const ProfileEntry& entry : listing->entries) out += "listed " + entry.id + "\n";
       for (const std::string& warning : listing->warnings) out += warning + "\n";
       auto loaded = load_profile(store, "p");
       return out + (loaded ? std::string("loaded") : loaded.error().render());
     },
     [](const fs::path& path, const std::string& kind) {
       const std::string error = path.string() + ": Not a regular file (" + kind + ")";
       return "listed q\n配置 p 未加载：" + error + "\n" + error;
     }},
};

TEST(StoredFiles, WhatIsNotARegularFileIsRefusedAtOnceAndNamed) {
  for (const StoredFile& file : kFiles) {
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(std::string(file.name) + " as a " + kind.name);
      StoreFixture f;
      fs::create_directories(f.store.profiles_dir());
      put(f.profile("q.toml"), profile_text("q"));
      const fs::path outside = f.dir.path() / "elsewhere" / "notes.toml";
      put(outside, kSecret);
      const fs::path path = f.dir.path() / file.name;
      kind.make(path, outside);

      const auto read = platform::testing::returns_within([&] { return file.read(f.store); }, path);
      ASSERT_TRUE(read) << "the reader waited on it";
      EXPECT_EQ(*read, file.expected(path, kind.name));
      EXPECT_EQ(read->find("hunter2"), std::string::npos);
      EXPECT_EQ(get(outside), kSecret);
    }
  }
}

// The first save after such a start puts a regular settings file back and keeps what stood in
// its place, unopened, as the rejected copy.
TEST(StoredFiles, ASaveMovesWhatStoodInTheSettingsPlaceAside) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    StoreFixture f;
    const fs::path outside = f.dir.path() / "elsewhere" / "settings.json";
    put(outside, Settings().serialize_json_pretty());
    kind.make(f.store.settings_file(), outside);
    Settings saved;
    saved.overlay_duration_ms = 3000;
    const auto result = platform::testing::returns_within(
        [&] { return save_settings(f.store, saved); }, f.store.settings_file());
    ASSERT_TRUE(result) << "the save waited on it";
    ASSERT_TRUE(*result) << result->error().render();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.store.settings_file())));
    EXPECT_EQ(*load_settings(f.store), saved);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(f.store.settings_rejected())));
    EXPECT_TRUE(fs::exists(fs::symlink_status(f.store.settings_rejected())));
    EXPECT_FALSE(on_disk(f.store.settings_backup()));
    EXPECT_EQ(get(outside), Settings().serialize_json_pretty());
  }
}

// A profile's place taken by a pipe or a link: saving the profile writes a regular file there
// without reading the old one for a backup, and restoring a backup keeps the old one aside.
TEST(StoredFiles, ProfileWritesAndRestoresReplaceWhatStoodThere) {
  for (const Kind& kind : {kKinds[0], kKinds[1]}) {
    SCOPED_TRACE(kind.name);
    StoreFixture f;
    const fs::path outside = f.dir.path() / "elsewhere" / "notes.toml";
    put(outside, profile_text("outside"));
    fs::create_directories(f.store.profiles_dir());
    const fs::path path = f.profile("p.toml");
    kind.make(path, outside);
    auto profile = records::parse_profile_toml(profile_text("p"));
    ASSERT_TRUE(profile);
    const auto written = platform::testing::returns_within(
        [&] {
          return write_profile(f.store, ProfileEntry{"p", *profile});
        },
        path);
    ASSERT_TRUE(written) << "the write waited on it";
    ASSERT_TRUE(*written) << written->error().render();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_FALSE(on_disk(f.profile("p.toml.bak")));
    EXPECT_EQ(get(outside), profile_text("outside"));

    put(f.profile("p.toml.bak"), profile_text("p"));
    fs::remove(path);
    kind.make(path, outside);
    const auto restored = platform::testing::returns_within(
        [&] { return restore_profile_backup(f.store, "p"); }, path);
    ASSERT_TRUE(restored) << "the restore waited on it";
    ASSERT_TRUE(*restored) << restored->error().render();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(f.profile("p.toml.rejected"))));
    EXPECT_EQ(get(outside), profile_text("outside"));
  }
}

}  // namespace
}  // namespace pivora::desktop::store
