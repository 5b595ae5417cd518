#include "hiding/hidhide_control.h"

#include <gtest/gtest.h>

#include "hiding/testing/hidhide_state.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::hiding {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

constexpr char kEngine[] = "\\Device\\HarddiskVolume3\\Pivora\\tessel.exe";
constexpr char kPad[] = "HID\\VID_054C&PID_0CE6&MI_03\\7&1";
constexpr char kPadUsb[] = "USB\\VID_054C&PID_0CE6\\5&2";
constexpr char kOther[] = "HID\\VID_046D&PID_C52B&MI_00\\7&9";
constexpr char kDesktopTool[] = "\\Device\\HarddiskVolume3\\Tools\\config.exe";

class HidHideControl : public ::testing::Test {
 protected:
  void set(json state) {
    state["installed"] = true;
    testing::write_hidhide(dir.path(), state);
  }
  json state() const { return testing::read_hidhide(dir.path()); }
  HidHideHandle open() {
    auto handle = open_hidhide(*io);
    EXPECT_TRUE(handle.has_value()) << handle.error().render();
    return handle ? std::move(*handle) : nullptr;
  }
  std::expected<Record, codec::Error> hide(const Ids& targets) {
    auto h = open();
    return hide_targets(*h, store, targets, kEngine);
  }
  std::expected<void, codec::Error> restore() {
    auto h = open();
    return restore_from_record(*h, store);
  }
  bool record_exists() const { return std::filesystem::exists(store.path()); }

  platform::testing::ScratchDir dir{"hidhide_control"};
  std::unique_ptr<platform::DeviceIo> io = platform::open_device_io(dir.context());
  RecoveryStore store{dir.path()};
};

TEST_F(HidHideControl, HidesThenRestoresExactlyTheSessionsChanges) {
  set({{"active", false},
       {"hidden_devices", json::array()},
       {"allowed_applications", {kDesktopTool}}});
  auto record = hide({kPad, kPadUsb});
  ASSERT_TRUE(record.has_value()) << record.error().render();
  EXPECT_EQ(record->added, (Ids{kPad, kPadUsb}));
  EXPECT_FALSE(record->before_active);
  EXPECT_EQ(store.load()->value(), *record);
  EXPECT_EQ(state()["hidden_devices"], json({kPad, kPadUsb}));
  EXPECT_EQ(state()["allowed_applications"], json({kDesktopTool, kEngine}));
  EXPECT_EQ(state()["active"], true);
  {
    auto h = open();
    EXPECT_TRUE(check_hiding_intact(*h, *record).has_value());
  }
  ASSERT_TRUE(restore().has_value());
  EXPECT_EQ(state()["hidden_devices"], json::array());
  EXPECT_EQ(state()["active"], false);
  // The application list keeps the engine: the restore never touches it.
  EXPECT_EQ(state()["allowed_applications"], json({kDesktopTool, kEngine}));
  EXPECT_FALSE(record_exists());
  // Nothing recorded: nothing to do.
  EXPECT_TRUE(restore().has_value());
}

TEST_F(HidHideControl, RestoreTable) {
  const struct {
    const char* name;
    json before;
    void (*meanwhile)(json&);  // what others change while the session holds the hiding
    json hidden_after;
    bool active_after;
  } rows[] = {
      {"a target already listed is kept",
       {{"active", false}, {"hidden_devices", {"hid\\vid_054c&pid_0ce6&mi_03\\7&1"}}},
       nullptr,
       json({"hid\\vid_054c&pid_0ce6&mi_03\\7&1"}),
       false},
      {"hiding active before is never switched off",
       {{"active", true}, {"hidden_devices", {kOther}}},
       nullptr,
       json({kOther}),
       true},
      {"a foreign entry added meanwhile keeps hiding on",
       {{"active", false}, {"hidden_devices", json::array()}},
       [](json& s) { s["hidden_devices"].push_back(kOther); },
       json({kOther}),
       true},
      {"an application added meanwhile keeps hiding on",
       {{"active", false}, {"hidden_devices", json::array()}},
       [](json& s) { s["allowed_applications"].push_back(kDesktopTool); },
       json::array(),
       true},
      {"entries reordered and recased meanwhile still switch it off",
       {{"active", false}, {"hidden_devices", {kOther}}},
       [](json& s) {
         s["hidden_devices"] = {"USB\\VID_054C&PID_0CE6\\5&2", "hid\\vid_046d&pid_c52b&mi_00\\7&9",
                                kPad};
       },
       json({"hid\\vid_046d&pid_c52b&mi_00\\7&9"}),
       false},
  };
  for (const auto& row : rows) {
    std::filesystem::remove(store.path());
    json before = row.before;
    before["allowed_applications"] = json::array();
    set(before);
    auto record = hide({kPad, kPadUsb});
    ASSERT_TRUE(record.has_value()) << row.name << ": " << record.error().render();
    if (row.meanwhile != nullptr) {
      json s = state();
      row.meanwhile(s);
      testing::write_hidhide(dir.path(), s);
    }
    auto restored = restore();
    ASSERT_TRUE(restored.has_value()) << row.name << ": " << restored.error().render();
    EXPECT_EQ(state()["hidden_devices"], row.hidden_after) << row.name;
    EXPECT_EQ(state()["active"], row.active_after) << row.name;
    EXPECT_FALSE(record_exists()) << row.name;
  }
}

TEST_F(HidHideControl, InverseModeIsRefusedBeforeAnyRecord) {
  set({{"active", false}, {"inverse", true}, {"allowed_applications", json::array()}});
  auto record = hide({kPad});
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().render(), "HidHide 正在使用反向应用列表，请先在官方工具改为普通模式");
  EXPECT_FALSE(record_exists());
  EXPECT_EQ(state()["allowed_applications"], json::array());
}

TEST_F(HidHideControl, AFailedDeviceListWriteAfterTheSaveIsRestored) {
  set({{"active", false}, {"faults", {{"refuse_writes", {"device_list"}}}}});
  auto record = hide({kPad});
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().render(), "实体手柄隐藏失败: HidHide 拒绝更新实体隐藏规则");
  EXPECT_FALSE(record_exists());
  EXPECT_EQ(state()["allowed_applications"], json({kEngine}));
  EXPECT_EQ(state()["hidden_devices"], json::array());
  EXPECT_EQ(state()["active"], false);
}

TEST_F(HidHideControl, AFailedSwitchOnRemovesTheAddedEntries) {
  set({{"active", false}, {"faults", {{"refuse_writes", {"active"}}}}});
  auto record = hide({kPad});
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().render(), "启用 HidHide 失败: HidHide 拒绝更新启用状态");
  EXPECT_FALSE(record_exists());
  EXPECT_EQ(state()["hidden_devices"], json::array());
}

TEST_F(HidHideControl, AFailedRestoreKeepsTheRecord) {
  set({{"active", false}});
  ASSERT_TRUE(hide({kPad}).has_value());
  json s = state();
  s["faults"] = {{"refuse_writes", {"device_list", "active", "applications"}}};
  testing::write_hidhide(dir.path(), s);
  auto restored = restore();
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().render(), "恢复实体手柄可见性失败: HidHide 拒绝更新实体隐藏规则");
  EXPECT_TRUE(record_exists());
  EXPECT_EQ(state()["hidden_devices"], json({kPad}));
  // Once HidHide takes writes again, the next restore finds the record and finishes.
  s["faults"] = json::object();
  testing::write_hidhide(dir.path(), s);
  ASSERT_TRUE(restore().has_value());
  EXPECT_FALSE(record_exists());
  EXPECT_EQ(state()["hidden_devices"], json::array());
  EXPECT_EQ(state()["active"], false);
}

TEST_F(HidHideControl, AFailedHidingWhoseRestoreFailsTooKeepsTheRecord) {
  // The engine is registered already, so the device list is the one write HidHide still takes;
  // switching hiding on, and then the restore's device-list write, are refused.
  set({{"active", false},
       {"allowed_applications", {kEngine}},
       {"faults", {{"writes_allowed", 1}}}});
  auto record = hide({kPad});
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().render(),
            "隐藏未完成，恢复仍待处理：恢复实体手柄可见性失败: HidHide 拒绝更新实体隐藏规则: "
            "启用 HidHide 失败: HidHide 拒绝更新启用状态");
  EXPECT_TRUE(record_exists());
  EXPECT_EQ(state()["hidden_devices"], json({kPad}));
  EXPECT_EQ(state()["active"], false);
  // The record still undoes it once HidHide takes writes again; the engine stays allowed.
  json s = state();
  s["faults"] = json::object();
  testing::write_hidhide(dir.path(), s);
  ASSERT_TRUE(restore().has_value());
  EXPECT_FALSE(record_exists());
  EXPECT_EQ(state()["hidden_devices"], json::array());
  EXPECT_EQ(state()["active"], false);
  EXPECT_EQ(state()["allowed_applications"], json({kEngine}));
}

TEST_F(HidHideControl, CheckSeesRulesChangedByOthers) {
  set({{"active", false}});
  auto record = hide({kPad, kPadUsb});
  ASSERT_TRUE(record.has_value());
  const struct {
    void (*change)(json&);
    const char* error;
  } rows[] = {
      {[](json& s) { s["hidden_devices"] = {kPad}; }, "实体手柄隐藏规则已被更改，映射已停止"},
      {[](json& s) { s["active"] = false; }, "HidHide 的启用状态或引擎权限已改变，映射已停止"},
      {[](json& s) { s["inverse"] = true; }, "HidHide 的启用状态或引擎权限已改变，映射已停止"},
      {[](json& s) { s["allowed_applications"] = json::array(); },
       "HidHide 的启用状态或引擎权限已改变，映射已停止"},
      {[](json& s) {
         s["faults"] = {{"fail_reads", {"device_list"}}};
       },
       "HidHide list size query failed (31, 0 bytes)"},
  };
  const json intact = state();
  for (const auto& row : rows) {
    json s = intact;
    row.change(s);
    testing::write_hidhide(dir.path(), s);
    auto h = open();
    auto checked = check_hiding_intact(*h, *record);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().render(), row.error);
  }
  // Letter case aside, the entries are still there.
  json s = intact;
  s["hidden_devices"] = {"usb\\vid_054c&pid_0ce6\\5&2", "HID\\VID_054C&PID_0CE6&MI_03\\7&1"};
  testing::write_hidhide(dir.path(), s);
  auto h = open();
  EXPECT_TRUE(check_hiding_intact(*h, *record).has_value());
}

TEST_F(HidHideControl, ARecordLeftBehindRefusesANewHiding) {
  set({{"active", false}});
  ASSERT_TRUE(hide({kPad}).has_value());
  auto again = hide({kPad});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().render(), "上次自动隐藏尚未恢复，请先恢复隐藏规则");
}

TEST_F(HidHideControl, OpenRetriesASharingViolation) {
  auto missing = open_hidhide(*io);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      missing.error().render(),
      "无法访问 HidHide（Windows 2）。请确认已安装 HidHide，并关闭官方配置工具后重试；也可停止后"
      "关闭自动隐藏");
  set({{"active", false}});
  auto holder = open();
  auto busy = open_hidhide(*io);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(
      busy.error().render(),
      "无法访问 HidHide（Windows 32）。请确认已安装 HidHide，并关闭官方配置工具后重试；也可停止"
      "后关闭自动隐藏");
  // A holder that lets go within the attempts is waited for: it lets go once the first attempt
  // (its read-write open and its read-only one) has been refused.
  struct ReleasingIo final : platform::DeviceIo {
    platform::DeviceIo& real;
    HidHideHandle& holder;
    int refused = 0;
    ReleasingIo(platform::DeviceIo& io, HidHideHandle& h) : real(io), holder(h) {}
    std::expected<std::unique_ptr<platform::DeviceHandle>, platform::WindowsError> open(
        std::string_view path, std::uint32_t access, std::uint32_t share) override {
      auto opened = real.open(path, access, share);
      if (!opened && ++refused == 2) holder.reset();
      return opened;
    }
  } releasing(*io, holder);
  auto waited = open_hidhide(releasing);
  EXPECT_TRUE(waited.has_value());
  EXPECT_EQ(releasing.refused, 2);
}

}  // namespace
}  // namespace pivora::hiding
