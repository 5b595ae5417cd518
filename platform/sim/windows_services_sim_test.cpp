// The stand-ins the driver components are probed and installed through: elevated starts with a
// working directory and exit code, the HID setup class, both registry views, services and
// installer products.
#include <signal.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pivora/platform/device_nodes.h"
#include "pivora/platform/device_setup.h"
#include "pivora/platform/installer_products.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/services.h"
#include "platform/sim/device_nodes_sim.h"
#include "platform/sim/pnputil_sim.h"
#include "platform/sim/services_sim.h"
#include "platform/sim/sim_state.h"
#include "platform/testing/elevated.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform::sim {
namespace {

void write_json(const std::filesystem::path& path, const nlohmann::json& doc) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << doc.dump();
}

std::vector<nlohmann::json> log_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// A script that records its arguments and working directory, then ends with the code it is given.
std::filesystem::path exit_script(const std::filesystem::path& dir) {
  const auto path = dir / "setup.sh";
  std::ofstream(path) << "#!/bin/sh\n"
                         "printf '%s\\n' \"$@\" > args.txt\n"
                         "exit \"$1\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(ProcessesSim, ElevatedStartSplitsLikeWindowsAndGivesTheExitCode) {
  testing::ScratchDir dir("processes_sim");
  const auto work = dir.path() / "drivers dir";
  std::filesystem::create_directories(work);
  const auto script = exit_script(work);
  auto processes = open_processes(dir.context());
  const std::string parameters = R"(3010 /LOG="C:\logs\a b.log" a\\"b c" x\"y "q""r" end\)";
  auto started = processes->start_elevated_in(script, parameters, work);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ((*started)->wait_exit_code().value(), 3010u % 256);
  std::ifstream args(work / "args.txt");
  std::vector<std::string> got;
  for (std::string line; std::getline(args, line);) got.push_back(line);
  const std::vector<std::string> expected = {
      "3010", R"(/LOG=C:\logs\a b.log)", R"(a\b c)", R"(x"y)", R"(q"r)", R"(end\)"};
  EXPECT_EQ(got, expected);
  const auto log = log_lines(elevated_start_log(dir.path()));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["parameters"], parameters);
  EXPECT_EQ(log[0]["arguments"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(log[0]["working_directory"], work.string());
  EXPECT_EQ(log[0]["declined"], false);
  EXPECT_EQ(log[0]["verb"], "runas");
}

// Nothing of a child stays behind once it has ended, also when its handle was closed first, while
// it ran or before anyone looked: closing a process handle is all a Windows program does.
TEST(ProcessesSim, AnElevatedChildWhoseHandleWasClosedIsReapedWhenItEnds) {
  testing::ScratchDir dir("processes_sim");
  const auto path = dir.path() / "wait.sh";
  std::ofstream(path) << "#!/bin/sh\n"
                         "until [ -e \"$1\" ]; do sleep 0.01; done\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  auto processes = open_processes(dir.context());
  const auto reaped = [](std::uint32_t pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
  };
  std::vector<std::uint32_t> children;
  for (const char* go : {"now", "later"}) {
    if (std::string_view(go) == "now") std::ofstream(dir.path() / go) << "";
    auto started =
        processes->start_elevated_process(path, "\"" + (dir.path() / go).string() + "\"");
    ASSERT_TRUE(started.has_value());
    children.push_back((*started)->id());
  }
  std::ofstream(dir.path() / "later") << "";
  for (const std::uint32_t pid : children) {
    EXPECT_TRUE(testing::eventually([&] { return reaped(pid); })) << pid;
  }
}

TEST(ProcessesSim, DeclinedElevationStartsNothing) {
  testing::ScratchDir dir("processes_sim");
  const auto script = exit_script(dir.path());
  write_json(sim_dir(dir.path()) / "faults.json", {{"elevation_declined", true}});
  auto processes = open_processes(dir.context());
  EXPECT_EQ(processes->start_elevated_in(script, "0", dir.path()).error(), kErrorCancelled);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "args.txt"));
  const auto log = log_lines(elevated_start_log(dir.path()));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["declined"], true);
}

TEST(ProcessesSim, AnOpenedStartIsNeitherDeclinedNorElevated) {
  testing::ScratchDir dir("processes_sim");
  const auto path = dir.path() / "open.sh";
  std::ofstream(path) << "#!/bin/sh\n"
                         "printf '%s' \"${PIVORA_SIM_ELEVATED:-no}\" > elevated.txt\n"
                         "exit 7\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  write_json(sim_dir(dir.path()) / "faults.json", {{"elevation_declined", true}});
  auto processes = open_processes(dir.context());
  auto started = processes->start_opened_in(path, "/x a", dir.path());
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ((*started)->wait_exit_code().value(), 7u);
  std::ifstream elevated(dir.path() / "elevated.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elevated), {}), "no");
  const auto log = log_lines(elevated_start_log(dir.path()));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["verb"], "open");
  EXPECT_EQ(log[0]["declined"], false);
  EXPECT_EQ(log[0]["arguments"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"/x", "a"}));
}

TEST(ProcessesSim, TheSystemDirectoryIsSystem32OfTheWindowsDirectoryUntilItFails) {
  testing::ScratchDir dir("processes_sim");
  auto processes = open_processes(dir.context());
  EXPECT_EQ(processes->system_directory(), sim_windows_directory(dir.path()) / "System32");
  write_json(sim_dir(dir.path()) / "faults.json", {{"GetSystemDirectoryW", true}});
  EXPECT_EQ(processes->system_directory(), std::nullopt);
  EXPECT_TRUE(processes->windows_directory().has_value());
}

TEST(ProcessesSim, AFreshDataDirectoryHasTheFoldersWindowsAlwaysHas) {
  testing::ScratchDir dir("processes_sim");
  auto processes = open_processes(dir.context());
  const auto windows = processes->windows_directory().value();
  for (const auto& folder : {windows / "Temp", windows / "INF",
                             windows / "System32" / "DriverStore" / "FileRepository"}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  }
  // What is there is kept when the processes are opened again.
  std::ofstream(windows / "Temp" / "left") << "x";
  processes = open_processes(dir.context());
  EXPECT_TRUE(std::filesystem::exists(windows / "Temp" / "left"));
}

TEST(ProcessesSim, MsiexecRemovesARegisteredProductWithWhatItInstalled) {
  testing::ScratchDir dir("processes_sim");
  auto processes = open_processes(dir.context());
  install_running_service(dir.path(), "Kept");
  install_running_service(dir.path(), "ViGEmBus");
  register_installer_product(dir.path(), {"{AAAAAAAA-1111-2222-3333-444444444444}",
                                          "{UP}",
                                          "ViGEm Bus Driver",
                                          {"ViGEmBus"},
                                          {"vigem.json", "../x"}});
  register_installer_product(dir.path(), {"{B}", "{UP}", "Other", {}, {}});
  write_json(sim_dir(dir.path()) / "vigem.json", {{"interfaces", nlohmann::json::array()}});
  write_json(dir.path() / "x", {});
  const auto remove = [&](const std::string& parameters) {
    auto started = processes->start_opened_in(msiexec_path(dir.path()), parameters,
                                              msiexec_path(dir.path()).parent_path());
    EXPECT_TRUE(started.has_value());
    return started ? (*started)->wait_exit_code().value() : 0u;
  };
  // The product code as msiexec.exe is given it, in upper case.
  EXPECT_EQ(remove("/x {aaaaaaaa-1111-2222-3333-444444444444} /norestart"), 0u);
  auto services = open_services(dir.context());
  EXPECT_EQ(services->current_state("ViGEmBus").error().code, kErrorServiceDoesNotExist);
  EXPECT_EQ(services->current_state("Kept").value(), kServiceRunning);
  EXPECT_FALSE(std::filesystem::exists(sim_dir(dir.path()) / "vigem.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "x"));  // outside platform-sim: left alone
  auto products = open_installer_products(dir.context());
  EXPECT_EQ(products->related_product("{UP}", 0).value(), "{B}");
  EXPECT_EQ(products->related_product("{UP}", 1).error(), kErrorNoMoreItems);
  EXPECT_EQ(remove("/x {AAAAAAAA-1111-2222-3333-444444444444} /norestart"), kErrorUnknownProduct);
  EXPECT_EQ(remove("/i something.msi"), 1639u);
}

TEST(DeviceNodesSim, HidClassMembersArePresentHidNodesOrNodesOfThatClass) {
  testing::ScratchDir dir("device_nodes_sim");
  const std::string hid_class = format_guid(kDevClassHidClass);
  write_json(device_table_path(dir.path()),
             {{"nodes",
               {{{"id", "USB\\VID_1&PID_2\\1"}},
                {{"id", "HID\\VID_1&PID_2\\2&1"}, {"parent", "USB\\VID_1&PID_2\\1"}},
                {{"id", "HID\\GONE\\1"}, {"present", false}},
                {{"id", "HID\\OTHERCLASS\\1"}, {"setup_class", format_guid(kInterfaceClassXusb)}},
                {{"id", "SWD\\X\\1"}, {"setup_class", hid_class}}}}});
  auto nodes = open_device_nodes(dir.context());
  auto members = nodes->class_members(kDevClassHidClass);
  ASSERT_TRUE(members.has_value());
  std::vector<std::string> ids;
  for (DevNode n : *members) ids.push_back(nodes->device_id(n).value());
  EXPECT_EQ(ids, (std::vector<std::string>{"HID\\VID_1&PID_2\\2&1", "SWD\\X\\1"}));

  write_json(sim_dir(dir.path()) / "faults.json", {{"SetupDiEnumDeviceInfo", 87}});
  EXPECT_EQ(nodes->class_members(kDevClassHidClass).error(),
            (ClassMembersError{ClassMembersError::Step::enumerate, 87}));
  write_json(sim_dir(dir.path()) / "faults.json", {{"SetupDiGetClassDevs(DIGCF_PRESENT)", 13}});
  EXPECT_EQ(nodes->class_members(kDevClassHidClass).error(),
            (ClassMembersError{ClassMembersError::Step::open, 13}));
}

TEST(RegistrySim, TheThirtyTwoBitViewReadsSoftwareUnderWow6432Node) {
  EXPECT_EQ(key_in_view(RegView::wow64_32, "SOFTWARE\\Microsoft\\X"),
            "SOFTWARE\\WOW6432Node\\Microsoft\\X");
  EXPECT_EQ(key_in_view(RegView::wow64_32, "software"), "software\\WOW6432Node");
  EXPECT_EQ(key_in_view(RegView::wow64_32, "SOFTWAREX\\Y"), "SOFTWAREX\\Y");
  EXPECT_EQ(key_in_view(RegView::wow64_32, "SYSTEM\\X"), "SYSTEM\\X");
  EXPECT_EQ(key_in_view(RegView::native, "SOFTWARE\\X"), "SOFTWARE\\X");

  testing::ScratchDir dir("registry_sim");
  testing::Elevated elevated;
  auto reg = open_registry(dir.context());
  const RegValue name{RegType::Sz, {'A', 0, 0, 0}};
  ASSERT_EQ(reg->set_value("SOFTWARE\\WOW6432Node\\App", "DisplayName", name), 0u);
  EXPECT_EQ(reg->query_value_in(RegView::wow64_32, "SOFTWARE\\App", "DisplayName").value(), name);
  EXPECT_EQ(reg->query_value_in(RegView::native, "SOFTWARE\\App", "DisplayName").error(), 2u);
}

TEST(ServicesSim, StatesAndFailuresByStep) {
  testing::ScratchDir dir("services_sim");
  using Step = ServiceQueryError::Step;
  write_json(services_path(dir.path()), {{"services",
                                          {{{"name", "HidHide"}, {"state", "running"}},
                                           {{"name", "ViGEmBus"}, {"state", 1}},
                                           {{"name", "gone"}, {"marked_for_delete", true}},
                                           {{"name", "locked"}, {"open_error", 5}},
                                           {{"name", "silent"}, {"query_error", 6}}}}});
  auto services = open_services(dir.context());
  EXPECT_EQ(services->current_state("hidhide").value(), kServiceRunning);
  EXPECT_EQ(services->current_state("ViGEmBus").value(), 1u);
  EXPECT_EQ(services->current_state("usbip2_ude").error(),
            (ServiceQueryError{Step::open, kErrorServiceDoesNotExist}));
  EXPECT_EQ(services->current_state("gone").error(),
            (ServiceQueryError{Step::open, kErrorServiceMarkedForDelete}));
  EXPECT_EQ(services->current_state("locked").error(), (ServiceQueryError{Step::open, 5}));
  EXPECT_EQ(services->current_state("silent").error(), (ServiceQueryError{Step::query, 6}));
  write_json(sim_dir(dir.path()) / "faults.json", {{"OpenSCManagerW", 5}});
  EXPECT_EQ(services->current_state("HidHide").error(), (ServiceQueryError{Step::manager, 5}));
}

TEST(InstallerProductsSim, RelatedProductsAndTheirMachineNames) {
  testing::ScratchDir dir("installer_products_sim");
  write_json(installer_products_path(dir.path()),
             {{"products",
               {{{"code", "{A}"}, {"upgrade_codes", {"{UP-1}", "{UP-2}"}}, {"name", "HidHide"}},
                {{"code", "{B}"}, {"upgrade_codes", {"{up-1}"}}, {"name", std::string(127, 'n')}},
                {{"code", "{C}"}, {"upgrade_codes", {"{UP-1}"}}, {"name", std::string(128, 'n')}},
                {{"code", "{D}"}, {"upgrade_codes", {"{UP-1}"}}, {"context", "user"}},
                {{"code", "{E}"}, {"upgrade_codes", {"{UP-1}"}}}}}});
  auto products = open_installer_products(dir.context());
  std::vector<std::string> related;
  for (std::uint32_t i = 0;; ++i) {
    auto code = products->related_product("{UP-1}", i);
    if (!code) {
      EXPECT_EQ(code.error(), kErrorNoMoreItems);
      break;
    }
    related.push_back(*code);
  }
  EXPECT_EQ(related, (std::vector<std::string>{"{A}", "{B}", "{C}", "{D}", "{E}"}));
  EXPECT_EQ(products->machine_product_name("{a}", 128).value(), "HidHide");
  EXPECT_EQ(products->machine_product_name("{B}", 128).value(), std::string(127, 'n'));
  EXPECT_EQ(products->machine_product_name("{C}", 128).error(), kErrorMoreData);
  EXPECT_EQ(products->machine_product_name("{D}", 128).error(), kErrorUnknownProduct);
  EXPECT_EQ(products->machine_product_name("{E}", 128).error(), kErrorUnknownProperty);
  write_json(installer_products_path(dir.path()), {{"enum_error", 1610}});
  EXPECT_EQ(products->related_product("{UP-1}", 0).error(), 1610u);
}

}  // namespace
}  // namespace pivora::platform::sim
