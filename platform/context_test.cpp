#include "pivora/platform/context.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/testing/runtime_dir.h"

namespace pivora::platform {
namespace {

using testing::EnvVar;

// What the rule gives: the variable's folder, the user's own folder, or an error.
enum class Gives { named, own, error };

struct DataDirCase {
  const char* name;
  std::optional<const char*> data_dir;  // PIVORA_DATA_DIR; unset when none
  std::optional<const char*> xdg_data_home;
  std::optional<const char*> home;
  Gives gives;
  // The folder ("<app>" standing for the application's folder name) or the error's text.
  std::string text;
};

class DataDirectoryTest : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(DataDirectoryTest, FollowsTheOneRule) {
  const DataDirCase& c = GetParam();
  auto set = [](const char* name, std::optional<const char*> value) {
    return value ? std::make_unique<EnvVar>(name, *value)
                 : std::make_unique<EnvVar>(name, std::nullopt);
  };
  const auto data_dir = set(kDataDirVariable, c.data_dir);
  const auto xdg = set("XDG_DATA_HOME", c.xdg_data_home);
  const auto home = set("HOME", c.home);
  const auto dir = data_directory();
  if (c.gives == Gives::error) {
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), c.text);
    return;
  }
  ASSERT_TRUE(dir.has_value()) << dir.error();
  std::string expected = c.text;
  if (const auto at = expected.find("<app>"); at != std::string::npos) {
    const auto own = per_user_data_directory();
    ASSERT_TRUE(own.has_value());
    expected.replace(at, 5, own->filename().string());
  }
  EXPECT_EQ(dir->path, std::filesystem::path(expected));
  EXPECT_EQ(dir->named, c.gives == Gives::named);
}

constexpr char kNoUserFolder[] =
    "no data directory: PIVORA_DATA_DIR is not set, and neither XDG_DATA_HOME nor HOME names an "
    "absolute folder";

INSTANTIATE_TEST_SUITE_P(
    Cases, DataDirectoryTest,
    ::testing::Values(
        DataDirCase{"absolute_variable", "/srv/pivora-data", "/x", "/home/u", Gives::named,
                    "/srv/pivora-data"},
        // A folder that does not exist yet is still the data directory; it is made when needed.
        DataDirCase{"missing_folder", "/no/such/folder", std::nullopt, std::nullopt, Gives::named,
                    "/no/such/folder"},
        DataDirCase{"relative_variable", "data", "/x", "/home/u", Gives::error,
                    "PIVORA_DATA_DIR \"data\" is not an absolute path"},
        DataDirCase{"dot_variable", ".", "/x", "/home/u", Gives::error,
                    "PIVORA_DATA_DIR \".\" is not an absolute path"},
        DataDirCase{"empty_variable_is_unset", "", "/xdg", "/home/u", Gives::own, "/xdg/<app>"},
        DataDirCase{"xdg_data_home", std::nullopt, "/xdg", "/home/u", Gives::own, "/xdg/<app>"},
        DataDirCase{"home", std::nullopt, std::nullopt, "/home/u", Gives::own,
                    "/home/u/.local/share/<app>"},
        DataDirCase{"relative_xdg_ignored", std::nullopt, "xdg", "/home/u", Gives::own,
                    "/home/u/.local/share/<app>"},
        DataDirCase{"no_user_folder", std::nullopt, std::nullopt, std::nullopt, Gives::error,
                    kNoUserFolder},
        DataDirCase{"relative_home", std::nullopt, "", "home/u", Gives::error, kNoUserFolder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformContext, OpensOverTheDataDirectoryAndSaysWhetherItWasNamed) {
  {
    const EnvVar named(kDataDirVariable, "/srv/pivora-data");
    const auto platform = open_platform();
    ASSERT_TRUE(platform.has_value());
    EXPECT_EQ(platform->data_dir(), "/srv/pivora-data");
    EXPECT_TRUE(platform->data_dir_named());
  }
  {
    const EnvVar unset(kDataDirVariable, std::nullopt);
    const EnvVar home("HOME", "/home/u");
    const EnvVar xdg("XDG_DATA_HOME", std::nullopt);
    const auto platform = open_platform();
    ASSERT_TRUE(platform.has_value());
    EXPECT_EQ(platform->data_dir().parent_path(), "/home/u/.local/share");
    EXPECT_FALSE(platform->data_dir_named());
  }
  const EnvVar relative(kDataDirVariable, "data");
  EXPECT_EQ(open_platform().error(), "PIVORA_DATA_DIR \"data\" is not an absolute path");
}

}  // namespace
}  // namespace pivora::platform
