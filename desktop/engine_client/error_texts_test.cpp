#include "desktop/engine_client/error_texts.h"

#include <gtest/gtest.h>

#include "desktop/engine_client/engine_client.h"

namespace pivora::desktop::engine_client {
namespace {

TEST(ErrorTexts, InstallerExitCodes) {
  struct Case {
    std::uint32_t code;
    const char* component;
    std::expected<InstallerExit, std::string> result;
  };
  const std::vector<Case> cases = {
      {0, "vigem", InstallerExit{0, false, false}},
      {3010, "hidhide", InstallerExit{3010, false, true}},
      {1641, "hidhide", InstallerExit{1641, false, true}},
      {1223, "vigem", InstallerExit{1223, true, false}},
      {1602, "hidhide", InstallerExit{1602, true, false}},
      {0x80070642, "usbip", InstallerExit{0x80070642, true, false}},
      {2, "usbip", InstallerExit{2, true, false}},
      {5, "usbip", InstallerExit{5, true, false}},
      {2, "vigem",
       std::unexpected("Driver installer exited with code 2 (0x00000002). Check the installer "
                       "message and try again.")},
      {0x80070643, "hidhide",
       std::unexpected("Driver installer exited with code 2147944003 (0x80070643). Check the "
                       "installer message and try again.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_installer_exit(c.code, c.component), c.result) << c.code;
  }
  EXPECT_EQ(classify_installer_exit(std::unexpected("could not start"), "usbip").error(),
            "could not start");
}

TEST(ErrorTexts, Conversions) {
  EXPECT_EQ(engine_spawn_error<int>(std::unexpected("No such file")).error(),
            "引擎启动失败：No such file");
  EXPECT_EQ(hidhide_output_reader_error(std::nullopt).error(), "HidHide output reader failed");
  EXPECT_EQ(hidhide_error_reader_error(std::nullopt).error(), "HidHide error reader failed");
  EXPECT_EQ(hidhide_output_reader_error("text").value(), "text");
  EXPECT_EQ(
      io_error_text(std::unexpected(std::make_error_code(std::errc::permission_denied))).error(),
      "Permission denied");
  EXPECT_EQ(io_error_text(true).value(), true);
  EXPECT_EQ(hidhide_redetect_error("busy"), "HidHide 读取权限已确认，重新检测手柄失败：busy");
  EXPECT_EQ(restore_visibility_error("busy"),
            "卸载前恢复手柄可见性失败。请在「手动管理隐藏规则」中重试。busy");
  EXPECT_EQ(restore_visibility_error(std::nullopt), std::nullopt);
  EXPECT_EQ(clipboard_write_error(true), "无法写入剪贴板");
  EXPECT_EQ(clipboard_write_error(false), std::nullopt);
  EXPECT_EQ(
      installer_error_context<int>(std::unexpected("failed"), "/data/driver-install-vigem.log")
          .error(),
      "failed 安装日志：/data/driver-install-vigem.log");
  EXPECT_EQ(installer_error_context<int>(3, "/x").value(), 3);
}

TEST(ErrorTexts, UpdateFailuresGoToTheEngineLog) {
  auto engine = EngineClient::create({});
  EXPECT_EQ(check_update_error<int>(std::unexpected("feed unreachable"), *engine).error(),
            "无法检查更新，请稍后重试。");
  EXPECT_EQ(stop_mapping_for_update_error(std::unexpected("timed out"), *engine).error(),
            "无法停止映射，请恢复引擎后重试更新。");
  EXPECT_TRUE(stop_mapping_for_update_error({}, *engine));
  EXPECT_EQ(check_update_error<int>(4, *engine).value(), 4);
  EXPECT_EQ(engine->snapshot().logs, (std::vector<std::string>{"Pivora updater: feed unreachable",
                                                               "Pivora updater: timed out"}));
}

TEST(ErrorTexts, FirstOtherProfile) {
  const std::vector<ProfileEntry> entries = {{"a", {}}, {"b", {}}, {"c", {}}};
  EXPECT_EQ(first_other_profile(std::nullopt, entries, "a")->id, "b");
  EXPECT_EQ(first_other_profile(std::nullopt, entries, "b")->id, "a");
  EXPECT_EQ(first_other_profile(ProfileEntry{"c", {}}, entries, "a")->id, "c");
  EXPECT_EQ(first_other_profile(std::nullopt, {{"a", {}}}, "a"), std::nullopt);
  EXPECT_EQ(first_other_profile(std::nullopt, {}, "a"), std::nullopt);
}

TEST(ErrorTextsDeathTest, AFailedStartUpEndsTheProcessWithItsDescription) {
  EXPECT_DEATH(expect_startup<int>(std::unexpected("no display")),
               "Pivora startup failed: no display");
}

}  // namespace
}  // namespace pivora::desktop::engine_client
