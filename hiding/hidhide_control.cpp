#include "hiding/hidhide_control.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "hiding/instance_ids.h"

namespace pivora::hiding {
namespace {

namespace hh = tavix::hidhide;

constexpr int kOpenAttempts = 5;
constexpr auto kOpenRetryDelay = std::chrono::milliseconds(20);

constexpr char kDeviceListRefused[] = "HidHide 拒绝更新实体隐藏规则";
constexpr char kActiveRefused[] = "HidHide 拒绝更新启用状态";

std::unexpected<codec::Error> fail(std::string message) {
  return std::unexpected(codec::Error(std::move(message)));
}
std::unexpected<codec::Error> fail_under(std::string outer, std::string inner) {
  return std::unexpected(codec::Error(std::move(outer), {std::move(inner)}));
}

bool exactly_equal(std::span<const std::string> a, std::span<const std::string> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::expected<HidHideState, codec::Error> register_engine_app(platform::DeviceHandle& handle,
                                                              std::span<const std::string> current,
                                                              std::span<const std::string> desired,
                                                              std::string_view engine) {
  if (!exactly_equal(current, desired) && !tavix::hidhide::set_hidhide_whitelist(handle, desired)) {
    return fail_under("HidHide 引擎读取权限设置失败", "HidHide 拒绝登记引擎读取权限");
  }
  auto state = read_state(handle);
  if (!state) return state;
  if (state->inverse || !on_id_list(state->allowed_applications, engine)) {
    return fail("HidHide 未确认引擎读取权限");
  }
  return state;
}

std::expected<void, codec::Error> apply_hiding(platform::DeviceHandle& handle,
                                               const HidHideState& before,
                                               std::span<const std::string> applications,
                                               const Record& record) {
  auto current =
      register_engine_app(handle, before.allowed_applications, applications, record.engine);
  if (!current) return std::unexpected(current.error());
  std::vector<std::string> devices = current->hidden_devices;
  for (const auto& t : record.targets) {
    if (!on_id_list(devices, t)) devices.push_back(t);
  }
  if (!tavix::hidhide::set_hidhide_blacklist(handle, devices)) {
    return fail_under("实体手柄隐藏失败", kDeviceListRefused);
  }
  if (!before.active && !tavix::hidhide::set_hidhide_active(handle, true)) {
    return fail_under("启用 HidHide 失败", kActiveRefused);
  }
  return check_hiding_intact(handle, record);
}

}  // namespace

std::expected<HidHideState, codec::Error> apply_engine_app_list(
    platform::DeviceHandle& handle, std::span<const std::string> current,
    std::span<const std::string> desired, std::string_view engine) {
  return register_engine_app(handle, current, desired, engine);
}

std::expected<HidHideHandle, codec::Error> open_hidhide(platform::DeviceIo& io) {
  platform::WindowsError error = 0;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    auto handle = tavix::hidhide::open_hidhide(io);
    if (handle) return std::move(*handle);
    error = handle.error();
    if (error != platform::kErrorSharingViolation) break;
    if (attempt < kOpenAttempts) std::this_thread::sleep_for(kOpenRetryDelay);
  }
  return fail(
      fmt::format("无法访问 HidHide（Windows {}）。请确认已安装 "
                  "HidHide，并关闭官方配置工具后重试；也可停止后关闭自动隐藏",
                  error));
}

std::expected<HidHideState, codec::Error> read_state(platform::DeviceHandle& handle) {
  auto state = tavix::hidhide::read_hidhide_state(handle);
  if (!state) return fail(std::move(state.error().text));
  return std::move(*state);
}

std::expected<std::vector<std::string>, codec::Error> apps_with_engine(const HidHideState& state,
                                                                       std::string_view engine) {
  if (state.inverse) return fail("HidHide 正在使用反向应用列表，请先在官方工具改为普通模式");
  std::vector<std::string> apps = state.allowed_applications;
  if (!on_id_list(apps, engine)) apps.emplace_back(engine);
  return apps;
}

std::expected<void, codec::Error> check_hiding_intact(platform::DeviceHandle& handle,
                                                      const Record& record) {
  auto state = read_state(handle);
  if (!state) return std::unexpected(state.error());
  if (!state->active || state->inverse || !on_id_list(state->allowed_applications, record.engine)) {
    return fail("HidHide 的启用状态或引擎权限已改变，映射已停止");
  }
  for (const auto& t : record.targets) {
    if (!on_id_list(state->hidden_devices, t)) return fail("实体手柄隐藏规则已被更改，映射已停止");
  }
  return {};
}

std::expected<Record, codec::Error> hide_targets(platform::DeviceHandle& handle,
                                                 const RecoveryStore& store,
                                                 std::span<const std::string> targets,
                                                 std::string_view engine) {
  auto existing = store.load();
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return fail("上次自动隐藏尚未恢复，请先恢复隐藏规则");
  auto before = read_state(handle);
  if (!before) return std::unexpected(before.error());
  auto applications = apps_with_engine(*before, engine);
  if (!applications) return std::unexpected(applications.error());

  Record record;
  record.version = kRecordVersion;
  record.targets.assign(targets.begin(), targets.end());
  for (const auto& t : targets) {
    if (!on_id_list(before->hidden_devices, t)) record.added.push_back(t);
  }
  record.engine = std::string(engine);
  record.before_active = before->active;
  record.before_hidden_digest = list_digest(before->hidden_devices);
  record.expected_apps_digest = list_digest(*applications);
  if (auto valid = record.validate(); !valid) return std::unexpected(valid.error());
  if (auto saved = store.save(record); !saved) {
    return std::unexpected(
        codec::Error::wrap("无法保存自动隐藏恢复记录，未修改隐藏规则", saved.error()));
  }
  // From here on HidHide may change, and the record says how to undo it.
  auto applied = apply_hiding(handle, *before, *applications, record);
  if (applied) return record;
  if (auto restored = restore_from_record(handle, store); !restored) {
    return std::unexpected(codec::Error::wrap(
        "隐藏未完成，恢复仍待处理：" + restored.error().render(), applied.error()));
  }
  return std::unexpected(applied.error());
}

std::expected<void, codec::Error> restore_from_record(platform::DeviceHandle& handle,
                                                      const RecoveryStore& store) {
  auto loaded = store.load();
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return {};
  const Record& record = **loaded;
  if (auto valid = record.validate(); !valid) return std::unexpected(valid.error());

  auto state = read_state(handle);
  if (!state) return std::unexpected(state.error());
  std::vector<std::string> keep;
  for (const auto& entry : state->hidden_devices) {
    if (!on_id_list(record.added, entry)) keep.push_back(entry);
  }
  if (!exactly_equal(keep, state->hidden_devices) &&
      !tavix::hidhide::set_hidhide_blacklist(handle, keep)) {
    return fail_under("恢复实体手柄可见性失败", kDeviceListRefused);
  }
  state = read_state(handle);
  if (!state) return std::unexpected(state.error());
  for (const auto& added : record.added) {
    if (on_id_list(state->hidden_devices, added)) {
      return fail("HidHide 尚未确认实体手柄恢复可见，恢复记录已保留");
    }
  }
  if (state->active && !record.before_active && !state->inverse &&
      list_digest(state->hidden_devices) == record.before_hidden_digest &&
      list_digest(state->allowed_applications) == record.expected_apps_digest) {
    if (!tavix::hidhide::set_hidhide_active(handle, false)) {
      return fail_under("恢复 HidHide 原启用状态失败", kActiveRefused);
    }
    state = read_state(handle);
    if (!state) return std::unexpected(state.error());
    if (state->active) return fail("HidHide 未确认原启用状态，恢复记录已保留");
  }
  return store.clear();
}

}  // namespace pivora::hiding
