#include "desktop/components/component_removal.h"

#include <gtest/gtest.h>

#include "desktop/components/testing/component_fixture.h"
#include "pivora/platform/errors.h"

namespace pivora::desktop::components {
namespace {

using testing::ComponentFixture;
using Kind = RemovalMethod::Kind;
using nlohmann::json;

constexpr char kHidHideUpgrade1[] = "{8822CC70-E2A5-4CB7-8F14-E27101150A1D}";
constexpr char kHidHideUpgrade2[] = "{88FDE3F4-0C3A-4462-9FE0-5C25648A1026}";
constexpr char kViGEmUpgrade[] = "{0A4A02DE-0BE3-4BF4-91F0-1EA47AD26881}";
constexpr char kProductA[] = "{11111111-2222-3333-4444-555555555555}";
constexpr char kProductB[] = "{AAAAAAAA-2222-3333-4444-555555555555}";
constexpr char kUsbipKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{199505b0-b93d-4521-a8c7-897818e0205a}_is1";

json service(const char* name, json state) {
  return {{"name", name}, {"state", std::move(state)}};
}
json product(const char* code, json upgrade_codes, const char* name) {
  return {{"code", code}, {"upgrade_codes", std::move(upgrade_codes)}, {"name", name}};
}
json reg_key(std::string path, const char* name, int type, const char* hex) {
  return {{"path", std::move(path)}, {"values", {{{"name", name}, {"type", type}, {"data", hex}}}}};
}
const ComponentState kMissing{"missing", std::nullopt};
const ComponentState kRunning{"running", std::nullopt};
const ComponentState kStopped{"stopped", std::nullopt};
const ComponentState kRestart{"restart_required", kMarkedForRemoval};
const ComponentState kPartial{"partial", kPackageWithoutService};

struct World {
  json services = json::array();
  json products = json::array();
  json registry = json::array();
  json faults = json::object();
  json interfaces = json::array();
  std::optional<std::uint32_t> enum_error = std::nullopt;
};

struct ProbeCase {
  const char* name;
  World world;
  ComponentState state;
  Kind method;
};

RemovalProbe probe(const World& world, ComponentKind kind) {
  ComponentFixture f("component_removal");
  f.write_sim("services.json", {{"services", world.services}});
  json products = {{"products", world.products}};
  if (world.enum_error) products["enum_error"] = *world.enum_error;
  f.write_sim("installer-products.json", products);
  f.write_sim("registry.json", {{"keys", world.registry}});
  f.write_sim("faults.json", world.faults);
  f.write_sim("device-nodes.json", {{"interfaces", world.interfaces}});
  return probe_removal(f.context(), kind);
}

TEST(ProbeRemoval, HidHide) {
  const ProbeCase cases[] = {
      {"nothing there", {}, kMissing, Kind::nothing},
      {"installed and running",
       {.services = {service("HidHide", "running")},
        .products = {product(kProductA, {kHidHideUpgrade1}, "HidHide")}},
       kRunning,
       Kind::msi},
      {"the service gone, the product registered",
       {.products = {product(kProductA, {kHidHideUpgrade1}, "HidHide")}},
       kPartial,
       Kind::msi},
      {"one product under both upgrade codes counts once",
       {.services = {service("HidHide", 1)},
        .products = {product(kProductA, {kHidHideUpgrade1, kHidHideUpgrade2}, "hidhide drivers")}},
       kStopped,
       Kind::msi},
      {"two products",
       {.services = {service("HidHide", "running")},
        .products = {product(kProductA, {kHidHideUpgrade1}, "HidHide"),
                     product(kProductB, {kHidHideUpgrade2}, "Nefarius HidHide")}},
       kRunning,
       Kind::windows},
      {"two products without the service",
       {.products = {product(kProductA, {kHidHideUpgrade1}, "HidHide"),
                     product(kProductB, {kHidHideUpgrade2}, "HidHide")}},
       kPartial,
       Kind::windows},
      {"a name with more after it is another product",
       {.services = {service("HidHide", "running")},
        .products = {product(kProductA, {kHidHideUpgrade1}, "HidHide Drivers x")}},
       kRunning,
       Kind::windows},
      {"another product's name is passed over",
       {.products = {product(kProductA, {kHidHideUpgrade1}, "Something")}},
       kMissing,
       Kind::nothing},
      {"marked for deletion by its flag, whatever is registered",
       {.services = {service("HidHide", "running")},
        .products = {product(kProductA, {kHidHideUpgrade1}, "HidHide")},
        .registry = {reg_key("SYSTEM\\CurrentControlSet\\Services\\HidHide", "DeleteFlag", 4,
                             "01000000")}},
       kRestart,
       Kind::nothing},
      {"a delete flag of 0 is no mark",
       {.services = {service("HidHide", "running")},
        .registry = {reg_key("SYSTEM\\CurrentControlSet\\Services\\HidHide", "DeleteFlag", 4,
                             "00000000")}},
       kRunning,
       Kind::windows},
      {"marked for deletion by the service manager",
       {.services = {{{"name", "HidHide"}, {"marked_for_delete", true}}}},
       kRestart,
       Kind::nothing},
      {"an enumeration error with the service missing",
       {.products = {product(kProductA, {kHidHideUpgrade1}, "HidHide")}, .enum_error = 1610},
       {"unknown", platform::windows_error_text(1610)},
       Kind::windows},
      {"an enumeration error is dropped when the service is there",
       {.services = {service("HidHide", "running")}, .enum_error = 1610},
       kRunning,
       Kind::windows},
      {"a product code that does not parse",
       {.products = {product("not-a-guid", {kHidHideUpgrade1}, "HidHide")}},
       {"unknown", "Invalid product code: not-a-guid"},
       Kind::windows},
      {"an unreadable name is passed over",
       {.products =
            {{{"code", kProductA}, {"upgrade_codes", {kHidHideUpgrade1}}, {"name_error", 1608}}}},
       kMissing,
       Kind::nothing},
      {"a name too long for the buffer is passed over",
       {.products = {product(kProductA, {kHidHideUpgrade1}, std::string(128, 'H').c_str())}},
       kMissing,
       Kind::nothing},
      {"the service cannot be opened",
       {.services = {{{"name", "HidHide"}, {"open_error", 5}}}},
       {"unknown", "Windows error 5"},
       Kind::windows},
      {"the service manager cannot be reached",
       {.faults = {{"OpenSCManagerW", 5}}},
       {"unknown", platform::windows_error_text(5)},
       Kind::windows},
      {"the status query fails",
       {.services = {{{"name", "HidHide"}, {"query_error", 6}}}},
       {"unknown", platform::windows_error_text(6)},
       Kind::windows},
  };
  for (const auto& c : cases) {
    const auto got = probe(c.world, ComponentKind::hidhide);
    EXPECT_EQ(got.state, c.state) << c.name;
    EXPECT_EQ(got.method.kind, c.method) << c.name;
    if (c.method == Kind::msi) {
      EXPECT_EQ(format_guid(got.method.product_code), kProductA) << c.name;
    }
  }
}

TEST(ProbeRemoval, ViGEmBusHasItsOwnServiceAndCodes) {
  const ProbeCase cases[] = {
      {"its product",
       {.services = {service("ViGEmBus", "running")},
        .products = {product(kProductA, {kViGEmUpgrade}, "ViGEm Bus Driver")}},
       kRunning,
       Kind::msi},
      {"HidHide's product is not its own",
       {.products = {product(kProductA, {kHidHideUpgrade1}, "ViGEm Bus Driver")}},
       kMissing,
       Kind::nothing},
      {"HidHide's service is not its own",
       {.services = {service("HidHide", "running")}},
       kMissing,
       Kind::nothing},
  };
  for (const auto& c : cases) {
    const auto got = probe(c.world, ComponentKind::vigem);
    EXPECT_EQ(got.state, c.state) << c.name;
    EXPECT_EQ(got.method.kind, c.method) << c.name;
  }
}

TEST(ProbeRemoval, UsbipWin2) {
  const json controller = {{"path", "\\\\?\\ROOT#USB#0000#{b4030c06-dc5f-4fcc-87eb-e5515a0935c0}"},
                           {"class", "{B4030C06-DC5F-4FCC-87EB-E5515A0935C0}"}};
  const char* kSz = "41000000";
  const ProbeCase cases[] = {
      {"nothing: offered for installation", {}, kMissing, Kind::nothing},
      {"a working host controller", {.interfaces = {controller}}, kRunning, Kind::windows},
      {"the controller gone, the setup registered",
       {.registry = {reg_key(kUsbipKey, "DisplayName", 1, kSz)}},
       {"unavailable", std::nullopt},
       Kind::windows},
      {"registered in the 32-bit view",
       {.registry = {reg_key("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\"
                             "Uninstall\\{199505b0-b93d-4521-a8c7-897818e0205a}_is1",
                             "DisplayName", 1, kSz)}},
       {"unavailable", std::nullopt},
       Kind::windows},
      {"a service still there",
       {.services = {service("usbip2_filter", 1)}},
       {"unavailable", std::nullopt},
       Kind::windows},
      {"a service marked for deletion wins over the controller",
       {.services = {{{"name", "usbip2_ude"}, {"marked_for_delete", true}}},
        .interfaces = {controller}},
       kRestart,
       Kind::nothing},
      {"a registration that is not text",
       {.registry = {reg_key(kUsbipKey, "DisplayName", 4, "01000000")}},
       {"unknown", platform::windows_error_text(1630)},
       Kind::nothing},
      {"a service that cannot be read",
       {.services = {{{"name", "usbip2_filter"}, {"open_error", 5}}}},
       {"unknown", "Windows error 5"},
       Kind::nothing},
  };
  for (const auto& c : cases) {
    const auto got = probe(c.world, ComponentKind::usbip);
    EXPECT_EQ(got.state, c.state) << c.name;
    EXPECT_EQ(got.method.kind, c.method) << c.name;
  }
}

TEST(ProbeRemoval, HidMaestroByItsDriverPackage) {
  const struct {
    ComponentState driver;
    Kind method;
  } cases[] = {
      {kMissing, Kind::nothing},
      {kRunning, Kind::helper},
      {{"partial", "part"}, Kind::helper},
      {{"incompatible", "other version"}, Kind::helper},
  };
  for (const auto& c : cases) {
    ComponentFixture f("component_removal");
    f.context().hidmaestro_driver_state = [&] { return c.driver; };
    const auto got = probe_removal(f.context(), ComponentKind::hidmaestro);
    EXPECT_EQ(got.state, c.driver);
    EXPECT_EQ(got.method.kind, c.method) << c.driver.status;
  }
  // Over the stand-in's empty driver store the package is missing.
  ComponentFixture f("component_removal");
  EXPECT_EQ(probe_removal(f.context(), ComponentKind::hidmaestro).state, kMissing);
}

TEST(RecordUninstallMethod, DirectWindowsOrNothing) {
  UninstallMethods methods;
  record_uninstall_method(methods, ComponentKind::hidhide, {Kind::msi, {}});
  record_uninstall_method(methods, ComponentKind::vigem, {Kind::nothing, {}});
  record_uninstall_method(methods, ComponentKind::hidmaestro, {Kind::helper, {}});
  record_uninstall_method(methods, ComponentKind::usbip, {Kind::windows, {}});
  EXPECT_EQ(methods, (UninstallMethods{UninstallMethod::direct, std::nullopt,
                                       UninstallMethod::direct, UninstallMethod::windows}));
}

}  // namespace
}  // namespace pivora::desktop::components
