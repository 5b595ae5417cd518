#include "desktop/components/hide_session.h"

#include "codec/error.h"
#include "desktop/components/manifests.h"
#include "hiding/hidhide_control.h"
#include "hiding/lease_helper.h"
#include "pivora/platform/files.h"

namespace pivora::desktop::components {

namespace {

// The longest final path the system's buffer of 32,768 UTF-16 units holds.
constexpr std::size_t kMaxNativePathUnits = 32767;

constexpr char kInverted[] = "HidHide 正在使用反向应用列表，请在官方管理工具中恢复普通模式。";
constexpr char kLeaseHeld[] = "隐藏会话正在运行或恢复，请稍后重新检测。";
constexpr char kDriverStopped[] = "HidHide 已安装但驱动尚未运行，请重启 Windows 后重新检测。";
constexpr char kControlUnavailable[] =
    "HidHide 已安装但控制接口不可用，请重启 Windows 后重新检测；仍异常时修复驱动安装。";
constexpr char kPermissionDenied[] =
    "Windows 拒绝访问 HidHide 驱动，请检查系统权限或修复驱动安装。";
constexpr char kDeviceInUse[] = "HidHide 正被其他程序占用，请关闭官方配置工具后重试。";
constexpr char kReadFailed[] = "HidHide 配置读取失败：";

hiding::LeaseServices lease_services(const ComponentContext& context) {
  hiding::LeaseServices services;
  services.acquire_mutex = context.acquire_mapping_lease;
  return services;
}

ComponentState failed_state(const HidingProbe& probe, const ComponentState& detection) {
  const std::uint32_t code = probe.code.value_or(0);
  if (probe.code && (code == 2 || code == 3)) {
    return detection.status == "stopped"
               ? ComponentState{"stopped", kDriverStopped}
               : ComponentState{"control_unavailable", kControlUnavailable};
  }
  if (probe.code && code == 5) return {"permission_denied", kPermissionDenied};
  if (probe.code && (code == 32 || code == 33)) return {"busy", kDeviceInUse};
  return {"unknown", kReadFailed + probe.message};
}

// The number of UTF-16 units the text takes.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

HidingProbe probe_hiding_session(const ComponentContext& context) {
  using Kind = HidingProbe::Kind;
  auto services = lease_services(context);
  auto lease = hiding::acquire_mapping_lease(services, std::chrono::milliseconds(0));
  if (!lease) return {Kind::failed, {}, lease.error().render(), std::nullopt};
  if (!*lease) return {Kind::busy, {}, {}, std::nullopt};
  auto device = tavix::hidhide::open_hidhide(*context.device_io);
  if (!device) {
    return {Kind::failed, {}, "Windows " + std::to_string(device.error()), device.error()};
  }
  auto state = tavix::hidhide::read_hidhide_state(**device);
  if (!state) return {Kind::failed, {}, std::move(state.error().text), state.error().code};
  return {Kind::ready, std::move(*state), {}, std::nullopt};
}

HideSessionStatus hide_session_state(const ComponentContext& context,
                                     const ComponentState& detection,
                                     const std::optional<records::VisibilityStatus>& visibility) {
  // A status that neither asks for hiding nor hides is no session at all.
  const bool engine_session = visibility && (visibility->requested || visibility->active);
  if (detection.status == "restart_required") return {detection, std::nullopt, engine_session};
  if (engine_session) {
    if (visibility->error) return {{"unknown", visibility->error}, std::nullopt, true};
    return {{visibility->active ? "running" : "pending", std::nullopt}, std::nullopt, true};
  }
  if (detection.status == "unsupported" || detection.status == "missing" ||
      detection.status == "partial") {
    return {detection, std::nullopt, false};
  }
  HidingProbe probe = probe_hiding_session(context);
  switch (probe.kind) {
    case HidingProbe::Kind::ready: {
      ComponentState state = probe.driver.inverse ? ComponentState{"configuration", kInverted}
                                                  : ComponentState{"running", std::nullopt};
      return {std::move(state), std::move(probe.driver), false};
    }
    case HidingProbe::Kind::busy:
      return {{"busy", kLeaseHeld}, std::nullopt, true};
    case HidingProbe::Kind::failed:
      break;
  }
  return {failed_state(probe, detection), std::nullopt, false};
}

std::expected<std::string, std::string> engine_native_path(const std::filesystem::path& engine) {
  auto path = platform::final_path_nt(engine);
  if (!path) return std::unexpected(path.error().message());
  if (path->empty() || utf16_length(*path) > kMaxNativePathUnits || !codec::is_valid_utf8(*path)) {
    return std::unexpected(kNativePathUnknown);
  }
  return std::move(*path);
}

std::expected<void, std::string> register_engine_app(const ComponentContext& context,
                                                     const std::filesystem::path& engine) {
  const auto native = engine_native_path(engine);
  if (!native) return std::unexpected(native.error());
  auto services = lease_services(context);
  auto lease = hiding::acquire_mapping_lease(services, context.registration_lease_wait);
  if (!lease) return std::unexpected(lease.error().render());
  if (!*lease) return std::unexpected(kRegistrationLeaseBusy);
  auto device = hiding::open_hidhide(*context.device_io);
  if (!device) return std::unexpected(device.error().render());
  auto state = hiding::read_state(**device);
  if (!state) return std::unexpected(state.error().render());
  auto planned = hiding::apps_with_engine(*state, *native);
  if (!planned) return std::unexpected(planned.error().render());
  auto applied =
      hiding::apply_engine_app_list(**device, state->allowed_applications, *planned, *native);
  if (!applied) return std::unexpected(applied.error().render());
  return {};
}

std::expected<void, std::string> check_engine_registration(const ComponentContext& context) {
  const auto engine = context.engine_executable();
  if (!engine) return std::unexpected(engine.error());
  // Held open until the registration is done, so the registered file is the checked one.
  const auto verified = verify_engine_integrity(*engine, context.engine_manifest);
  if (!verified) return std::unexpected(verified.error());
  return register_engine_app(context, *engine);
}

}  // namespace pivora::desktop::components
