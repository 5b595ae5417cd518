#include "hiding/lease_helper.h"

#include <algorithm>
#include <span>
#include <thread>
#include <type_traits>
#include <variant>

#include "hiding/hidhide_control.h"
#include "hiding/instance_ids.h"
#include "hiding/inventory.h"
#include "hiding/targets.h"
#include "pivora/platform/processes.h"

namespace pivora::hiding {
namespace {

using namespace std::chrono_literals;

constexpr auto kHeartbeatAllowance = 2s;
constexpr auto kPreparingAllowance = 120s;
constexpr auto kRestoreRetryPeriod = 1s;
constexpr auto kCheckPeriod = 1s;
constexpr auto kVerifyWait = 2s;
constexpr auto kVerifyPoll = 20ms;
constexpr auto kIdleSleep = 10ms;
constexpr auto kFinalRestoreDelay = 500ms;
constexpr auto kFinalRestoreWindow = 3s;
constexpr auto kFinalRestoreRetry = 100ms;

constexpr char kLeaseBusy[] = "另一隐藏会话仍在运行或恢复，请稍后重试";

std::unexpected<codec::Error> lease_failure(std::string text) {
  return std::unexpected(codec::Error(std::move(text)));
}

bool matches_any(const HideCandidate& c, std::span<const std::string> ids) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return c.matches(id); });
}

bool listed(std::span<const std::string> list, std::string_view id) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& e) { return same_id(e, id); });
}

}  // namespace

LeaseHelper::LeaseHelper(LeaseServices services, const std::filesystem::path& directory,
                         std::string engine)
    : services_(std::move(services)), store_(directory), engine_(std::move(engine)) {
  if (services_.clock == nullptr) services_.clock = &platform::system_monotonic_clock();
  if (!services_.acquire_mutex) services_.acquire_mutex = LeaseServices{}.acquire_mutex;
  last_heartbeat_ = last_check_ = now();
}

LeaseHelper::~LeaseHelper() = default;

platform::MonoInstant LeaseHelper::now() const {
  return services_.clock->now();
}

void LeaseHelper::sleep(std::chrono::milliseconds d) const {
  if (services_.sleep) {
    services_.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

std::expected<std::unique_ptr<platform::NamedMutexHandle>, codec::Error> acquire_mapping_lease(
    LeaseServices& services, std::chrono::milliseconds timeout) {
  auto owned = services.acquire_mutex(timeout);
  if (!owned) {
    return std::unexpected(codec::Error(owned.error().step == platform::MutexError::Step::create
                                            ? "无法取得隐藏规则控制权"
                                            : "无法确认隐藏规则控制权",
                                        {owned.error().text}));
  }
  return std::move(owned->handle);
}

std::expected<void, codec::Error> LeaseHelper::take_lease() {
  auto owned = acquire_mapping_lease(services_, kMappingLeaseWait);
  if (!owned) return std::unexpected(owned.error());
  if (!*owned) return lease_failure(kLeaseBusy);
  lease_ = std::move(*owned);
  return {};
}

std::expected<void, codec::Error> LeaseHelper::restore_lease() {
  restore_pending_ = true;
  status_.requested = false;
  auto record = store_.load();
  if (!record) return std::unexpected(record.error());
  if (*record) {
    auto restored = [&]() -> std::expected<void, codec::Error> {
      if (!lease_) {
        if (auto taken = take_lease(); !taken) return taken;
      }
      auto handle = open_hidhide(*services_.io);
      if (!handle) return std::unexpected(handle.error());
      return restore_from_record(**handle, store_);
    }();
    if (!restored) {
      status_.error = "实体手柄恢复未完成：" + restored.error().render();
      return restored;
    }
  }
  session_.reset();
  lease_.reset();
  protected_.clear();
  baseline_.clear();
  status_ = records::VisibilityStatus{};
  restore_pending_ = false;
  return {};
}

std::expected<void, codec::Error> LeaseHelper::verify_lease(bool strict) {
  if (!session_) return lease_failure("自动隐藏会话尚未建立");
  HidHideState state;
  {
    auto handle = open_hidhide(*services_.io);
    if (!handle) return std::unexpected(handle.error());
    if (auto intact = check_hiding_intact(**handle, *session_); !intact) return intact;
    auto read = read_state(**handle);
    if (!read) return std::unexpected(read.error());
    state = std::move(*read);
  }
  const auto inventory = list_hide_candidates(*services_.nodes);
  std::vector<const HideCandidate*> selected;
  for (const auto& c : inventory) {
    if (!c.is_virtual()) continue;
    const bool chosen = !protected_.empty()  ? matches_any(c, protected_)
                        : !baseline_.empty() ? !listed(baseline_, c.instance_id)
                                             : true;
    if (chosen) selected.push_back(&c);
  }
  if (strict) {
    if (!protected_.empty()) {
      const bool all_present =
          !selected.empty() &&
          std::all_of(protected_.begin(), protected_.end(), [&](const std::string& id) {
            return std::any_of(selected.begin(), selected.end(),
                               [&](const HideCandidate* c) { return c->matches(id); });
          });
      if (!all_present) return lease_failure("虚拟输出设备尚未就绪，已暂停输出");
    }
    if (expect_gamepad_ &&
        std::none_of(selected.begin(), selected.end(),
                     [](const HideCandidate* c) { return c->is_game || c->is_xinput; })) {
      return lease_failure("未能确认虚拟手柄已枚举，已暂停输出");
    }
  }
  for (const HideCandidate* c : selected) {
    if (matches_any(*c, state.hidden_devices)) {
      return lease_failure(
          "虚拟输出手柄被现有 HidHide 规则隐藏，请在官方工具恢复该虚拟设备可见后重试");
    }
  }
  return {};
}

std::expected<void, codec::Error> LeaseHelper::acquire(const Acquire& request) {
  if (session_) {
    if (auto r = restore_lease(); !r) return r;
  } else {
    auto record = store_.load();
    if (!record) return std::unexpected(record.error());
    if (*record) {
      if (auto r = restore_lease(); !r) return r;
    }
  }
  auto targets =
      resolve_hide_targets(*services_.nodes, request.device_path, request.gameinput_container);
  if (!targets) return std::unexpected(targets.error());
  if (!*targets) return lease_failure("所选实体手柄已断开，请重新开始映射");
  records::VisibilityStatus next{true, true, **targets, std::nullopt};
  if (encode_message(Reply(State{next})).size() > helper_pipe::HelperPipe::kMaxMessage) {
    return lease_failure("所选接收器接口过多，无法自动隐藏。请停止后手动管理隐藏");
  }
  // A lease still held is let go before the new wait: a second lock on the same name by this
  // process would wait for itself.
  lease_.reset();
  if (auto taken = take_lease(); !taken) return taken;
  baseline_ = virtual_candidate_ids(list_hide_candidates(*services_.nodes));
  auto handle = open_hidhide(*services_.io);
  if (!handle) return std::unexpected(handle.error());
  auto record = hide_targets(**handle, store_, **targets, engine_);
  handle->reset();
  if (!record) return std::unexpected(record.error());
  // Saved and applied: from here on this helper's own restore, or the next helper's, undoes it.
  status_ = std::move(next);
  session_ = std::move(*record);
  preparing_ = true;
  restore_pending_ = false;
  last_heartbeat_ = now();
  return {};
}

std::expected<void, codec::Error> LeaseHelper::verify(const Verify& request) {
  const auto& ids = request.protected_devices;
  if (ids.size() > kMaxProtected || std::any_of(ids.begin(), ids.end(), [](const std::string& id) {
        return id.size() > kMaxProtectedBytes || id.find('\0') != std::string::npos;
      })) {
    return lease_failure("无效的虚拟输出标识");
  }
  protected_ = ids;
  expect_gamepad_ = request.expect_gamepad;
  const auto deadline = now() + kVerifyWait;
  for (;;) {
    auto verified = verify_lease(true);
    if (verified) break;
    if (now() >= deadline || parent_exited()) return verified;
    sleep(kVerifyPoll);
  }
  preparing_ = false;
  last_heartbeat_ = now();
  return {};
}

std::expected<void, codec::Error> LeaseHelper::handle(const Control& request) {
  return std::visit(
      [&](const auto& r) -> std::expected<void, codec::Error> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Acquire>) {
          return acquire(r);
        } else if constexpr (std::is_same_v<R, Preparing>) {
          if (!session_ || restore_pending_) return lease_failure("隐藏会话尚未就绪");
          preparing_ = true;
          last_heartbeat_ = now();
          return {};
        } else if constexpr (std::is_same_v<R, Verify>) {
          return verify(r);
        } else if constexpr (std::is_same_v<R, Heartbeat>) {
          last_heartbeat_ = now();
          if (session_ && !preparing_ && !restore_pending_ && now() - last_check_ >= kCheckPeriod) {
            if (auto checked = verify_lease(false); !checked) return checked;
            last_check_ = now();
          }
          return {};
        } else if constexpr (std::is_same_v<R, Release> || std::is_same_v<R, Recover>) {
          return restore_lease();
        } else {
          return {};
        }
      },
      request);
}

std::expected<void, codec::Error> LeaseHelper::serve_lease(helper_pipe::HelperPipe& pipe) {
  for (;;) {
    if (parent_exited()) return {};
    if (session_ &&
        now() - last_heartbeat_ > (preparing_ ? kPreparingAllowance : kHeartbeatAllowance)) {
      return {};
    }
    if (restore_pending_ && now() - last_check_ > kRestoreRetryPeriod) {
      (void)restore_lease();
      last_check_ = now();
    }
    auto request = pipe.try_receive<Control>();
    if (!request) return {};
    if (!*request) {
      sleep(kIdleSleep);
      continue;
    }
    auto handled = handle(**request);
    if (!handled) {
      const std::string text = handled.error().render();
      status_.error = text;
      if (auto sent = pipe.send(Reply(error_reply(text))); !sent) {
        return std::unexpected(codec::Error(sent.error()));
      }
      return std::unexpected(handled.error());
    }
    if (auto sent = pipe.send(Reply(State{status_})); !sent) {
      return std::unexpected(codec::Error(sent.error()));
    }
    if (std::holds_alternative<Shutdown>(**request)) return {};
  }
}

std::expected<void, codec::Error> LeaseHelper::run(helper_pipe::HelperPipe& pipe) {
  auto leftover = store_.load();
  if (!leftover) return std::unexpected(leftover.error());
  if (*leftover) {
    if (auto restored = restore_lease(); !restored) {
      const std::string text = "上次隐藏尚未恢复：" + restored.error().render();
      (void)pipe.send(Reply(error_reply(text)));
      return lease_failure(text);
    }
  }
  if (auto sent = pipe.send(Reply(State{status_})); !sent) {
    return std::unexpected(codec::Error(sent.error()));
  }
  auto served = serve_lease(pipe);
  if (session_) sleep(kFinalRestoreDelay);
  const auto started = now();
  for (;;) {
    auto restored = restore_lease();
    if (restored) break;
    if (now() - started >= kFinalRestoreWindow) {
      return std::unexpected(
          codec::Error::wrap("恢复记录已保留，下次启动会再次恢复", restored.error()));
    }
    sleep(kFinalRestoreRetry);
  }
  return served;
}

std::expected<void, codec::Error> run_hidhide_lease_helper(const platform::Context& platform,
                                                           std::uint32_t parent_process_id,
                                                           const std::string& token) {
  auto parent = platform::open_process(parent_process_id);
  if (!parent) return lease_failure(parent.error());
  auto self = platform::open_process(platform::current_process_id());
  if (!self) return std::unexpected(codec::Error("无法确认隐藏会话的引擎身份", {self.error()}));
  auto own_image = platform::process_image_path(**self);
  if (!own_image) {
    return std::unexpected(codec::Error("无法确认隐藏会话的引擎身份", {own_image.error()}));
  }
  auto parent_image = platform::process_image_path(**parent);
  if (!parent_image) {
    return std::unexpected(codec::Error("无法确认隐藏会话的引擎身份", {parent_image.error()}));
  }
  if (!same_id(*own_image, *parent_image))
    return lease_failure("隐藏恢复进程只接受同一引擎的父进程");
  auto client = helper_pipe::connect_parent_pipe(token, parent_process_id);
  if (!client) return lease_failure(client.error());
  helper_pipe::HelperPipe pipe(std::move(*client));
  auto dir = recovery_dir(platform);
  if (!dir) return std::unexpected(dir.error());
  platform::ProcessHandle& watched = **parent;
  LeaseServices services;
  services.parent_exited = [&watched] { return watched.has_exited(); };
  services.io = platform::open_device_io(platform);
  services.nodes = platform::open_device_nodes(platform);
  LeaseHelper helper(std::move(services), *dir, std::move(*own_image));
  return helper.run(pipe);
}

}  // namespace pivora::hiding
