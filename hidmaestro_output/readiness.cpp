#include "hidmaestro_output/readiness.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tavix/hidmaestro/install.h"

namespace pivora::hidmaestro_output {

namespace hm = tavix::hidmaestro;

std::string_view driver_state_name(DriverState::Kind kind) {
  switch (kind) {
    case DriverState::Kind::missing:
      return "missing";
    case DriverState::Kind::partial:
      return "partial";
    case DriverState::Kind::incompatible:
      return "incompatible";
    case DriverState::Kind::running:
      return "running";
  }
  return "missing";
}

std::span<const std::uint8_t> bundled_driver_inf() {
  for (const hm::DriverFile& file : hm::embedded_driver_files()) {
    if (file.name == "hidmaestro.inf") return file.bytes;
  }
  return {};
}

DriverState hidmaestro_driver_state(const hm::DriverStore& store) {
  const hm::DriverStoreState present = store.driver_store_hidmaestro_state();
  switch (present.kind) {
    case hm::DriverStoreState::Kind::Missing:
      return {DriverState::Kind::missing, std::nullopt};
    case hm::DriverStoreState::Kind::Partial:
      return {DriverState::Kind::partial, kDriverPartial};
    case hm::DriverStoreState::Kind::Installed:
      break;
  }
  if (auto version = check_driver_version(store); !version) {
    return {DriverState::Kind::incompatible, version.error().render()};
  }
  return {DriverState::Kind::running, std::nullopt};
}

VoidResult ensure_hidmaestro_driver_ready(const hm::DriverStore& store) {
  DriverState state = hidmaestro_driver_state(store);
  if (state.kind == DriverState::Kind::running) return {};
  return std::unexpected(codec::Error(state.message ? std::move(*state.message) : kDriverMissing));
}

namespace {

// The installed package's version, checked against the one shipped.
VoidResult check_package(const std::optional<std::filesystem::path>& inf,
                         const std::string& expected) {
  if (!inf) return std::unexpected(codec::Error("HIDMaestro 驱动 INF 缺失"));
  std::ifstream in(*inf, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    return std::unexpected(codec::Error(fmt::format("{}: {}", inf->string(), ec.message())));
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const auto installed = hm::inf_driver_version(bytes);
  if (!installed) return std::unexpected(codec::Error("无法读取 HIDMaestro 驱动版本"));
  if (*installed != expected) {
    return std::unexpected(codec::Error(fmt::format(
        "HIDMaestro 驱动版本不匹配（需要 {}，检测到 {}）；请使用对应版本，避免影响其他应用",
        expected, *installed)));
  }
  return {};
}

}  // namespace

VoidResult check_driver_version(const hm::DriverStore& store,
                                std::span<const std::uint8_t> bundled) {
  const auto expected = hm::inf_driver_version(bundled);
  if (!expected) return std::unexpected(codec::Error("Invalid bundled driver version"));
  if (auto main = check_package(store.find_store_hidmaestro_package(), *expected); !main) {
    return main;
  }
  return check_package(store.find_store_xusb_package(), *expected);
}

VoidResult check_xinput_ready(const hm::DeviceNodeStatus& companion) {
  if (companion.started && companion.problem == 0 &&
      companion.xinput_node + companion.xinput_child > 0) {
    return {};
  }
  return std::unexpected(codec::Error(fmt::format(
      "虚拟 Xbox 的 XInput 接口未就绪：started={}，problem={}，本设备接口={}，子设备接口={}；"
      "请检查 HIDMaestro XInput 组件",
      companion.started ? "true" : "false", companion.problem, companion.xinput_node,
      companion.xinput_child)));
}

VoidResult check_xinput_ready(hm::Machine& machine,
                              std::optional<std::string_view> companion_instance_id) {
  if (!companion_instance_id) return {};
  return check_xinput_ready(hm::device_node_status(machine, *companion_instance_id));
}

}  // namespace pivora::hidmaestro_output
