#include "desktop/components/hide_session.h"

#include <gtest/gtest.h>

#include "desktop/components/manifests.h"
#include "desktop/components/testing/component_fixture.h"
#include "desktop/components/testing/lease_holder.h"
#include "platform/testing/runtime_dir.h"

namespace pivora::desktop::components {
namespace {

using namespace std::chrono_literals;
using testing::ComponentFixture;

// The sim's devices, with the HidHide device's open failing with a chosen code; counts opens.
class ScriptedIo final : public platform::DeviceIo {
 public:
  explicit ScriptedIo(std::shared_ptr<platform::DeviceIo> inner) : inner_(std::move(inner)) {}
  std::expected<std::unique_ptr<platform::DeviceHandle>, platform::WindowsError> open(
      std::string_view path, std::uint32_t access, std::uint32_t share) override {
    ++opens;
    if (open_error) return std::unexpected(*open_error);
    return inner_->open(path, access, share);
  }
  std::optional<platform::WindowsError> open_error;
  int opens = 0;

 private:
  std::shared_ptr<platform::DeviceIo> inner_;
};

enum class Lease { free, busy, broken };
// How the driver answers: its device fails to open with a code, or opens and its state's read
// fails with a code (read5: the device list, read32 and read31: the active flag).
enum class Driver { normal, inverted, code2, code5, code32, code33, code87, read5, read32, read31 };

struct HideSessionCase {
  const char* name;
  ComponentState detection;
  std::optional<records::VisibilityStatus> visibility;
  Lease lease;
  Driver driver;
  ComponentState state;
  bool driver_read;
  bool session;
};

records::VisibilityStatus visibility(bool requested, bool active,
                                     std::optional<std::string> error = std::nullopt) {
  return {requested, active, {}, std::move(error)};
}

const ComponentState kHideSessionRunning{"running", std::nullopt};
const ComponentState kHideSessionStopped{"stopped", std::nullopt};
const ComponentState kHideSessionRestart{"restart_required",
                                         "Windows 正在移除驱动。请重启后重新检测。"};
const ComponentState kHideSessionMissing{"missing", std::nullopt};
const ComponentState kHideSessionPartial{"partial", "partly there"};

const HideSessionCase kCases[] = {
    {"restart wins, no session", kHideSessionRestart, std::nullopt, Lease::free, Driver::normal,
     kHideSessionRestart, false, false},
    {"restart wins, the engine's session", kHideSessionRestart, visibility(true, false),
     Lease::free, Driver::normal, kHideSessionRestart, false, true},
    {"a status without a request or hiding is no session", kHideSessionRunning,
     visibility(false, false), Lease::free, Driver::normal, kHideSessionRunning, true, false},
    {"requested, not yet hiding, even when missing",
     kHideSessionMissing,
     visibility(true, false),
     Lease::busy,
     Driver::normal,
     {"pending", std::nullopt},
     false,
     true},
    {"the engine hides",
     kHideSessionRunning,
     visibility(true, true),
     Lease::broken,
     Driver::code5,
     {"running", std::nullopt},
     false,
     true},
    {"the engine reports an error",
     kHideSessionRunning,
     visibility(true, true, "boom"),
     Lease::free,
     Driver::normal,
     {"unknown", "boom"},
     false,
     true},
    {"missing passes", kHideSessionMissing, std::nullopt, Lease::free, Driver::normal,
     kHideSessionMissing, false, false},
    {"partial passes", kHideSessionPartial, std::nullopt, Lease::free, Driver::normal,
     kHideSessionPartial, false, false},
    {"unsupported passes",
     {"unsupported", "x"},
     std::nullopt,
     Lease::free,
     Driver::normal,
     {"unsupported", "x"},
     false,
     false},
    {"read in normal mode", kHideSessionStopped, std::nullopt, Lease::free, Driver::normal,
     kHideSessionRunning, true, false},
    {"read in inverse mode",
     kHideSessionRunning,
     std::nullopt,
     Lease::free,
     Driver::inverted,
     {"configuration", "HidHide 正在使用反向应用列表，请在官方管理工具中恢复普通模式。"},
     true,
     false},
    {"another lease holder",
     kHideSessionRunning,
     std::nullopt,
     Lease::busy,
     Driver::normal,
     {"busy", "隐藏会话正在运行或恢复，请稍后重新检测。"},
     false,
     true},
    {"the lease fails",
     kHideSessionRunning,
     std::nullopt,
     Lease::broken,
     Driver::normal,
     {"unknown", "HidHide 配置读取失败：无法取得隐藏规则控制权: no runtime folder"},
     false,
     false},
    {"no device, service stopped",
     kHideSessionStopped,
     std::nullopt,
     Lease::free,
     Driver::code2,
     {"stopped", "HidHide 已安装但驱动尚未运行，请重启 Windows 后重新检测。"},
     false,
     false},
    {"no device, service running",
     kHideSessionRunning,
     std::nullopt,
     Lease::free,
     Driver::code2,
     {"control_unavailable",
      "HidHide 已安装但控制接口不可用，请重启 Windows 后重新检测；仍异常时修复驱动安装。"},
     false,
     false},
    {"access denied",
     kHideSessionRunning,
     std::nullopt,
     Lease::free,
     Driver::code5,
     {"permission_denied", "Windows 拒绝访问 HidHide 驱动，请检查系统权限或修复驱动安装。"},
     false,
     false},
    {"sharing violation",
     kHideSessionRunning,
     std::nullopt,
     Lease::free,
     Driver::code32,
     {"busy", "HidHide 正被其他程序占用，请关闭官方配置工具后重试。"},
     false,
     false},
    {"lock violation",
     kHideSessionRunning,
     std::nullopt,
     Lease::free,
     Driver::code33,
     {"busy", "HidHide 正被其他程序占用，请关闭官方配置工具后重试。"},
     false,
     false},
    {"another open failure",
     kHideSessionRunning,
     std::nullopt,
     Lease::free,
     Driver::code87,
     {"unknown", "HidHide 配置读取失败：Windows 87"},
     false,
     false},
    // A read refused by the system is judged by its code like a refused open.
    {"a read denied",
     kHideSessionRunning,
     std::nullopt,
     Lease::free,
     Driver::read5,
     {"permission_denied", "Windows 拒绝访问 HidHide 驱动，请检查系统权限或修复驱动安装。"},
     false,
     false},
    {"a read meeting a sharing violation",
     kHideSessionRunning,
     std::nullopt,
     Lease::free,
     Driver::read32,
     {"busy", "HidHide 正被其他程序占用，请关闭官方配置工具后重试。"},
     false,
     false},
    {"another read failure keeps its code in the text",
     kHideSessionRunning,
     std::nullopt,
     Lease::free,
     Driver::read31,
     {"unknown", "HidHide 配置读取失败：HidHide flag read failed (31)"},
     false,
     false},
};

TEST(HideSessionState, DetectionVisibilityAndProbe) {
  for (const auto& c : kCases) {
    ComponentFixture f("hide_session_state");
    f.write_hidhide(true, c.driver == Driver::inverted, {"HID\\A\\1"}, {});
    const std::tuple<Driver, const char*, std::uint32_t> reads[] = {
        {Driver::read5, "device_list", 5},
        {Driver::read32, "active", 32},
        {Driver::read31, "active", 31}};
    for (const auto& [driver, read, code] : reads) {
      if (c.driver != driver) continue;
      auto doc = f.read_sim("hidhide.json");
      doc["faults"] = {{"fail_reads", {read}}, {"read_error", code}};
      f.write_sim("hidhide.json", doc);
    }
    auto io = std::make_shared<ScriptedIo>(f.context().device_io);
    const std::pair<Driver, platform::WindowsError> codes[] = {{Driver::code2, 2},
                                                               {Driver::code5, 5},
                                                               {Driver::code32, 32},
                                                               {Driver::code33, 33},
                                                               {Driver::code87, 87}};
    for (const auto& [driver, code] : codes) {
      if (c.driver == driver) io->open_error = code;
    }
    f.context().device_io = io;
    f.context().acquire_mapping_lease = [lease = c.lease](std::chrono::milliseconds)
        -> std::expected<platform::OwnedMutex, platform::MutexError> {
      struct Held final : platform::NamedMutexHandle {};
      if (lease == Lease::broken) {
        return std::unexpected(
            platform::MutexError{platform::MutexError::Step::create, "no runtime folder"});
      }
      if (lease == Lease::busy) return platform::OwnedMutex{};
      return platform::OwnedMutex{std::make_unique<Held>()};
    };
    const auto status = hide_session_state(f.context(), c.detection, c.visibility);
    EXPECT_EQ(status.state, c.state) << c.name;
    EXPECT_EQ(status.driver.has_value(), c.driver_read) << c.name;
    EXPECT_EQ(status.session, c.session) << c.name;
    if (status.driver) {
      EXPECT_EQ(status.driver->hidden_devices, std::vector<std::string>{"HID\\A\\1"}) << c.name;
    }
  }
}

TEST(HideSessionState, ALeaseHeldByAnotherProcessLeavesTheDriverUnopened) {
  ComponentFixture f("hide_session_busy");
  f.write_hidhide(true, false, {}, {});
  auto io = std::make_shared<ScriptedIo>(f.context().device_io);
  f.context().device_io = io;
  testing::LeaseHolder holder(f.data_dir());
  const auto status = hide_session_state(f.context(), kHideSessionRunning, std::nullopt);
  EXPECT_EQ(status.state.status, "busy");
  EXPECT_TRUE(status.session);
  EXPECT_EQ(io->opens, 0);
}

class EngineRegistration : public ::testing::Test {
 protected:
  EngineRegistration() : f_("engine_registration"), runtime_(f_.data_dir()) {
    engine_ = f_.context().engine_executable().value();
    native_ = "\\Device" + std::filesystem::canonical(engine_).string();
    std::replace(native_.begin(), native_.end(), '/', '\\');
    f_.context().engine_manifest =
        nlohmann::json{{"files", {{{"name", "tessel"}, {"sha256", file_sha256(engine_).value()}}}}}
            .dump();
  }
  nlohmann::json apps() { return f_.read_sim("hidhide.json")["allowed_applications"]; }

  ComponentFixture f_;
  platform::testing::RuntimeDir runtime_;
  std::filesystem::path engine_;
  std::string native_;
};

TEST_F(EngineRegistration, PutsTheEngineOnTheListOnce) {
  f_.write_hidhide(false, false, {}, {"\\Device\\other.exe"});
  ASSERT_TRUE(check_engine_registration(f_.context()).has_value());
  EXPECT_EQ(apps(), nlohmann::json({"\\Device\\other.exe", native_}));
  ASSERT_TRUE(register_engine_app(f_.context(), engine_).has_value());
  EXPECT_EQ(apps(), nlohmann::json({"\\Device\\other.exe", native_}));
}

TEST_F(EngineRegistration, Refusals) {
  f_.write_hidhide(false, true, {}, {});
  EXPECT_EQ(register_engine_app(f_.context(), engine_).error(),
            "HidHide 正在使用反向应用列表，请先在官方工具改为普通模式");
  f_.write_hidhide(false, false, {}, {});
  f_.write_sim("hidhide.json",
               {{"installed", true}, {"faults", {{"refuse_writes", {"applications"}}}}});
  EXPECT_EQ(register_engine_app(f_.context(), engine_).error(),
            "HidHide 引擎读取权限设置失败: HidHide 拒绝登记引擎读取权限");
  testing::write_file(engine_, "another engine");
  EXPECT_EQ(check_engine_registration(f_.context()).error(), kShippedFileChecksumMismatch);
}

TEST_F(EngineRegistration, ALeaseHeldElsewhereTimesOut) {
  f_.write_hidhide(false, false, {}, {});
  testing::LeaseHolder holder(f_.data_dir());
  f_.context().registration_lease_wait = 200ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(register_engine_app(f_.context(), engine_).error(), kRegistrationLeaseBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(apps(), nlohmann::json::array());
}

TEST_F(EngineRegistration, AnEngineWithoutANativePathIsRefusedBeforeTheLease) {
  const auto missing = f_.data_dir() / "gone" / "tessel";
  EXPECT_EQ(engine_native_path(missing).error(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(register_engine_app(f_.context(), missing).error(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(engine_native_path(engine_).value(), native_);
}

}  // namespace
}  // namespace pivora::desktop::components
