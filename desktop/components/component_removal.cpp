#include "desktop/components/component_removal.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "desktop/components/inventory.h"
#include "pivora/platform/errors.h"
#include "tavix/usbip/vhci.h"

namespace pivora::desktop::components {

namespace {

constexpr std::size_t kProductNameUnits = 128;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorUnsupportedType = 1630;

constexpr char kUsbipSetupKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{199505b0-b93d-4521-a8c7-897818e0205a}_is1";

struct InstallerIdentity {
  std::string_view service;
  std::array<std::string_view, 2> upgrade_codes;
  std::array<std::string_view, 3> names;
};

constexpr InstallerIdentity kHidHide{
    "HidHide",
    {"{8822CC70-E2A5-4CB7-8F14-E27101150A1D}", "{88FDE3F4-0C3A-4462-9FE0-5C25648A1026}"},
    {"HidHide", "HidHide Drivers", "Nefarius HidHide"}};
constexpr InstallerIdentity kViGEmBus{
    "ViGEmBus",
    {"{67175F6C-AA18-43A7-AE60-2FC3FD10BF79}", "{0A4A02DE-0BE3-4BF4-91F0-1EA47AD26881}"},
    {"ViGEm Bus Driver", "Virtual Gamepad Emulation Bus Driver",
     "Nefarius Virtual Gamepad Emulation Bus Driver"}};

ComponentState state(std::string status, std::optional<std::string> error = std::nullopt) {
  return {std::move(status), std::move(error)};
}

std::optional<platform::Guid> braced_guid(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  return platform::parse_guid(text);
}

// The installer products registered under the identity's upgrade codes and names, each once; or
// the error that stopped the collection.
std::expected<std::vector<platform::Guid>, std::string> related_products(
    platform::InstallerProducts& products, const InstallerIdentity& identity) {
  std::vector<platform::Guid> found;
  for (const std::string_view upgrade_code : identity.upgrade_codes) {
    for (std::uint32_t index = 0;; ++index) {
      auto code = products.related_product(upgrade_code, index);
      if (!code) {
        if (code.error() == platform::kErrorNoMoreItems) break;
        return std::unexpected(platform::windows_error_text(code.error()));
      }
      auto name = products.machine_product_name(*code, kProductNameUnits);
      if (!name) {
        const std::uint32_t e = name.error();
        if (e == platform::kErrorMoreData || e == platform::kErrorUnknownProduct ||
            e == platform::kErrorUnknownProperty) {
          continue;
        }
        return std::unexpected(platform::windows_error_text(e));
      }
      if (std::none_of(identity.names.begin(), identity.names.end(),
                       [&](std::string_view n) { return equal_ignore_ascii_case(*name, n); })) {
        continue;
      }
      const auto guid = braced_guid(*code);
      if (!guid) return std::unexpected("Invalid product code: " + *code);
      if (std::find(found.begin(), found.end(), *guid) == found.end()) found.push_back(*guid);
    }
  }
  return found;
}

RemovalProbe probe_installer_product(const ComponentContext& context,
                                     const InstallerIdentity& identity) {
  using Kind = RemovalMethod::Kind;
  ComponentState service = service_state(context, identity.service);
  if (service.status == "restart_required") return {std::move(service), {}};
  const auto products = related_products(*context.installer_products, identity);
  const bool missing = service.status == "missing";
  if (!products) {
    if (missing) return {state("unknown", products.error()), {Kind::windows, {}}};
    return {std::move(service), {Kind::windows, {}}};
  }
  if (products->empty()) return {std::move(service), {missing ? Kind::nothing : Kind::windows, {}}};
  if (missing) service = state("partial", kPackageWithoutService);
  if (products->size() == 1) return {std::move(service), {Kind::msi, products->front()}};
  return {std::move(service), {Kind::windows, {}}};
}

RemovalProbe probe_usbip(const ComponentContext& context) {
  using Kind = RemovalMethod::Kind;
  ComponentState ude = service_state(context, "usbip2_ude");
  ComponentState filter = service_state(context, "usbip2_filter");
  if (ude.status == "restart_required") return {std::move(ude), {}};
  if (filter.status == "restart_required") return {std::move(filter), {}};
  if (tavix::usbip::vhci_installed(*context.device_nodes)) {
    return {state("running"), {Kind::windows, {}}};
  }
  bool registered = false;
  std::optional<std::string> registry_error;
  for (const auto view : {platform::RegView::native, platform::RegView::wow64_32}) {
    const auto value = context.registry->query_value_in(view, kUsbipSetupKey, "DisplayName");
    std::uint32_t code = 0;
    if (value) {
      if (value->type == platform::RegType::Sz || value->type == platform::RegType::ExpandSz) {
        registered = true;
        registry_error.reset();
        break;
      }
      code = kErrorUnsupportedType;
    } else {
      code = value.error();
    }
    if (code != platform::kErrorFileNotFound && code != kErrorPathNotFound) {
      registry_error = platform::windows_error_text(code);
    }
  }
  const auto installed = [](const ComponentState& s) {
    return s.status == "running" || s.status == "stopped";
  };
  if (registered || installed(ude) || installed(filter)) {
    return {state("unavailable"), {Kind::windows, {}}};
  }
  if (registry_error) return {state("unknown", std::move(registry_error)), {}};
  if (ude.status == "unknown") return {std::move(ude), {}};
  if (filter.status == "unknown") return {std::move(filter), {}};
  return {state("missing"), {}};
}

}  // namespace

std::string_view component_name(ComponentKind kind) {
  switch (kind) {
    case ComponentKind::hidhide:
      return "hidhide";
    case ComponentKind::vigem:
      return "vigem";
    case ComponentKind::hidmaestro:
      return "hidmaestro";
    case ComponentKind::usbip:
      return "usbip";
  }
  return {};
}

ComponentState service_state(const ComponentContext& context, std::string_view name) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + std::string(name);
  const auto flag = context.registry->query_value(key, "DeleteFlag");
  if (flag && flag->type == platform::RegType::Dword && flag->data.size() == 4 &&
      flag->data[0] == 1 && flag->data[1] == 0 && flag->data[2] == 0 && flag->data[3] == 0) {
    return state("restart_required", kMarkedForRemoval);
  }
  const auto current = context.services->current_state(name);
  if (current) return state(*current == platform::kServiceRunning ? "running" : "stopped");
  using Step = platform::ServiceQueryError::Step;
  const auto& error = current.error();
  if (error.step == Step::open) {
    if (error.code == platform::kErrorServiceDoesNotExist) return state("missing");
    if (error.code == platform::kErrorServiceMarkedForDelete) {
      return state("restart_required", kMarkedForRemoval);
    }
    return state("unknown", "Windows error " + std::to_string(error.code));
  }
  return state("unknown", platform::windows_error_text(error.code));
}

RemovalProbe probe_removal(const ComponentContext& context, ComponentKind kind) {
  switch (kind) {
    case ComponentKind::hidhide:
      return probe_installer_product(context, kHidHide);
    case ComponentKind::vigem:
      return probe_installer_product(context, kViGEmBus);
    case ComponentKind::usbip:
      return probe_usbip(context);
    case ComponentKind::hidmaestro:
      break;
  }
  ComponentState driver = context.hidmaestro_driver_state();
  const bool removable =
      driver.status == "running" || driver.status == "partial" || driver.status == "incompatible";
  return {std::move(driver),
          {removable ? RemovalMethod::Kind::helper : RemovalMethod::Kind::nothing, {}}};
}

void record_uninstall_method(UninstallMethods& methods, ComponentKind kind,
                             const RemovalMethod& method) {
  if (method.kind == RemovalMethod::Kind::nothing) return;
  const UninstallMethod value = method.kind == RemovalMethod::Kind::windows
                                    ? UninstallMethod::windows
                                    : UninstallMethod::direct;
  switch (kind) {
    case ComponentKind::hidhide:
      methods.hidhide = value;
      break;
    case ComponentKind::vigem:
      methods.vigem = value;
      break;
    case ComponentKind::hidmaestro:
      methods.hidmaestro = value;
      break;
    case ComponentKind::usbip:
      methods.usbip = value;
      break;
  }
}

}  // namespace pivora::desktop::components
