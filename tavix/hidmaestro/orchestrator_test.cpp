#include "tavix/hidmaestro/orchestrator.h"

#include <gtest/gtest.h>

#include <fstream>

#include "codec/utf16.h"
#include "platform/testing/elevated.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/hidmaestro/answers.h"
#include "tavix/hidmaestro/owners.h"
#include "tavix/hidmaestro/registry.h"

namespace tavix::hidmaestro {
namespace {

namespace platform = pivora::platform;
using namespace std::chrono_literals;

constexpr std::string_view kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";

// Moves only when slept through, or by `step` on every reading when a test needs time to pass
// while something waits without sleeping.
class SteppingClock final : public platform::MonotonicClock {
 public:
  platform::MonoInstant now() override {
    t_ += step;
    return t_;
  }
  void advance(std::chrono::milliseconds d) { t_ += d; }
  std::chrono::milliseconds step{0};

 private:
  platform::MonoInstant t_{};
};

DeviceModel gamepad() {
  DeviceModel m;
  m.name = "Pivora Pad";
  m.vid = 0x054C;
  m.pid = 0x0CE6;
  m.version_number = 0x0100;
  m.function_mode = 2;
  m.descriptor = {0x05, 0x01, 0x09, 0x05};
  return m;
}

DeviceModel xbox() {
  DeviceModel m = gamepad();
  m.name = "Wired gamepad";
  m.vid = 0x045E;
  m.pid = 0x028E;
  m.requires_xusb_companion = true;
  return m;
}

DeviceModel keyboard() {
  DeviceModel m = gamepad();
  m.name = "Pivora Keyboard";
  m.vid = 0x1234;
  m.pid = 0x0001;
  m.own_container = true;
  return m;
}

std::vector<std::uint8_t> utf16z(std::string_view ascii) {
  std::vector<std::uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);  // the terminating NUL unit
  out.push_back(0);
  return out;
}

class DeviceNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto inf = dir_.path() / "platform-sim" / "windows" / "INF";
    std::filesystem::create_directories(inf);
    std::ofstream(inf / "oem3.inf") << "[Version]\nDriverVer=01/01/2025,1.0\n"
                                       "[Devices]\nroot\\HIDMaestro\n";
    std::ofstream(inf / "oem4.inf") << "HIDMaestro XUSB companion: HMXInput.dll\n"
                                       "root\\HIDMaestroXUSB\n";
  }

  void faults(const std::string& json) {
    std::ofstream(dir_.path() / "platform-sim" / "faults.json") << json;
  }
  std::filesystem::path main_inf() const {
    return dir_.path() / "platform-sim" / "windows" / "INF" / "oem3.inf";
  }
  platform::DevNode node(std::string_view id) {
    return *devices_->locate(id, platform::LocateMode::Normal);
  }

  platform::testing::ScratchDir dir_{"device_nodes"};
  platform::testing::Elevated elevated_;
  std::unique_ptr<platform::Registry> registry_ = platform::open_registry(dir_.context());
  std::unique_ptr<platform::DeviceSetup> devices_ = platform::open_device_setup(dir_.context());
  std::unique_ptr<platform::Processes> processes_ = platform::open_processes(dir_.context());
  std::unique_ptr<platform::NamedPipes> pipes_ = platform::open_named_pipes(dir_.context());
  SteppingClock clock_;
  Machine m_{*registry_, *devices_, *processes_, clock_,
             [this](std::chrono::milliseconds d) { clock_.advance(d); }};
};

DeviceNodeError make(DeviceNodeError::Kind kind, std::string text = {}, std::uint32_t code = 0,
                     std::int32_t veto = 0) {
  return DeviceNodeError{kind, std::move(text), code, veto};
}

TEST(DeviceNodeErrors, Messages) {
  using K = DeviceNodeError::Kind;
  struct Case {
    DeviceNodeError error;
    std::string_view message;
    std::string_view debug;
  };
  const Case cases[] = {
      {DeviceNodeError::win32("SetupDiCreateDeviceInfoW", 3758096903u),
       "SetupDiCreateDeviceInfoW failed (err 3758096903)",
       "Win32(\"SetupDiCreateDeviceInfoW\", 3758096903)"},
      {make(K::NodeNotFound), "created node not found in registry", "NodeNotFound"},
      {make(K::Unsupported, "x.json"), "unsupported profile path: x.json",
       "Unsupported(\"x.json\")"},
      {make(K::SwdBadGuid), "invalid container GUID for SwDeviceCreate", "SwdBadGuid"},
      {make(K::SwdCreate, {}, 0x80070005), "SwDeviceCreate failed (hr 0x80070005)",
       "SwdCreate(-2147024891)"},
      {make(K::SwdTimeout), "SwDeviceCreate timed out", "SwdTimeout"},
      {make(K::Reorder, "slot"), "xinput reorder: slot", "Reorder(\"slot\")"},
      {make(K::Restart, {}, 23, -1), "CM_Query_And_Remove_SubTree failed (err 23, veto type -1)",
       "Restart(23, -1)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(DeviceNodeNames, ContainerIds) {
  EXPECT_EQ(container_id_text(300), "{48494430-4D41-4553-5452-4F000000012C}");
  EXPECT_EQ(container_id_text(3), "{48494430-4D41-4553-5452-4F0000000003}");
  EXPECT_EQ(container_id_text(0x1FFFF), "{48494430-4D41-4553-5452-4F000000FFFF}");
  const auto g = parse_container_id(container_id_text(3));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->data1, 0x48494430u);
  EXPECT_EQ(g->data2, 0x4D41);
  EXPECT_EQ(g->data3, 0x4553);
  EXPECT_EQ(g->data4, (std::array<std::uint8_t, 8>{0x54, 0x52, 0x4F, 0, 0, 0, 0, 3}));

  struct Case {
    std::string_view text;
    bool ok;
  };
  for (const Case& c : {
           Case{"48494430-4D41-4553-5452-4F0000000003", true},
           Case{"{{48494430-4d41-4553-5452-4f0000000003}}", true}, Case{"+1-+2-3-4-5", true},
           Case{"000000001-2-3-4-5", true},           // leading zeros are not significant
           Case{"1-2-3-4-FFFFFFFFFFFFFFFF", true},    // 16 digits; low 48 bits used
           Case{"1-2-3-4", false},                    // 4 parts
           Case{"1-2-3-4-5-6", false},                // 6 parts
           Case{"1--3-4-5", false},                   // empty part
           Case{"1-2-3-4-5G", false},                 // not hexadecimal
           Case{"123456789-2-3-4-5", false},          // part 1 beyond 32 bits
           Case{"1-12345-3-4-5", false},              // part 2 beyond 16 bits
           Case{"+-2-3-4-5", false},                  // a lone sign
           Case{"1-2-3-4-1FFFFFFFFFFFFFFFF", false},  // beyond 64 bits
       }) {
    EXPECT_EQ(parse_container_id(c.text).has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(parse_container_id("1-2-3-4-123456789ABCDEF0")->data4,
            (std::array<std::uint8_t, 8>{0, 4, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}));
}

TEST_F(DeviceNodes, ControllerRecord) {
  DeviceModel model = xbox();
  model.product_string = "Controller (XBOX 360 For Windows)";
  model.input_report_size = 0x1'0000'0010ull;
  ASSERT_TRUE(write_string(*registry_, controller_key_name(7), "Stale", "x"));
  write_controller_key(m_, model, 7, "pivora.pad1", 3);
  const std::string key = "SOFTWARE\\HIDMaestro\\Controller7";
  EXPECT_FALSE(registry_->query_value(key, "Stale").has_value());
  EXPECT_EQ(read_dword(*registry_, key, "VendorId"), 0x045Eu);
  EXPECT_EQ(read_dword(*registry_, key, "ProductId"), 0x028Eu);
  EXPECT_EQ(read_string(*registry_, key, "PivoraDeviceId"), "pivora.pad1");
  EXPECT_EQ(read_dword(*registry_, key, "FunctionMode"), 3u);
  EXPECT_EQ(registry_->query_value(key, "XusbAnswers")->data,
            build_xusb_answers(0x045E, 0x028E, 7));
  EXPECT_EQ(read_dword(*registry_, key, "XusbCompanion"), 1u);
  EXPECT_EQ(registry_->query_value(key, "ReportDescriptor")->data, model.descriptor);
  EXPECT_EQ(read_dword(*registry_, key, "VersionNumber"), 0x0100u);
  EXPECT_EQ(registry_->query_value(key, "FeatureAnswers")->data,
            build_feature_stubs(0x045E, 0x028E, 7));
  const auto cached = registry_->query_value(key, "CachedInputReportIds");
  EXPECT_EQ(cached->type, platform::RegType::Binary);
  EXPECT_TRUE(cached->data.empty());
  EXPECT_EQ(registry_->query_value(key, "ProductString")->data,
            utf16z("Controller (XBOX 360 For Windows)"));
  EXPECT_EQ(read_dword(*registry_, key, "InputReportByteLength"), 0x10u);
  EXPECT_EQ(read_string(*registry_, key, "DeviceDescription"), "Controller (XBOX 360 For Windows)");
  EXPECT_EQ(read_string(*registry_,
                        "SYSTEM\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties"
                        "\\Joystick\\OEM\\VID_045E&PID_028E",
                        "OEMName"),
            "Controller (XBOX 360 For Windows)");

  // Values left out: no companion, no product string, no report length; the fixed name.
  write_controller_key(m_, gamepad(), 7, "pivora.pad2", 0);
  for (const char* name :
       {"XusbAnswers", "XusbCompanion", "ProductString", "InputReportByteLength"}) {
    EXPECT_FALSE(registry_->query_value(key, name).has_value()) << name;
  }
  EXPECT_EQ(read_string(*registry_, key, "DeviceDescription"), "HIDMaestro Controller");
  EXPECT_EQ(display_name(gamepad()), "Pivora Pad");
}

TEST_F(DeviceNodes, RootGamepadNode) {
  const auto created =
      orchestrator::create_device_node(m_, gamepad(), main_inf(), 4, "pivora.pad", "PV0001");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(*created, (CreatedRootNode{"ROOT\\HIDClass\\PV0001", 4}));
  const std::string key = std::string(kEnum) + created->instance_id;
  EXPECT_EQ(read_multi_string(*registry_, key, "HardwareID"),
            (std::vector<std::string>{"root\\VID_054C&PID_0CE6", "root\\HIDMaestro"}));
  EXPECT_EQ(read_dword(*registry_, key + "\\Device Parameters", "ControllerIndex"), 4u);
  EXPECT_TRUE(read_string(*registry_, key, "Driver").has_value());

  const auto status = device_node_status(m_, created->instance_id);
  EXPECT_TRUE(status.status_known);
  EXPECT_TRUE(status.started);
  EXPECT_EQ(status.problem, 0u);
  EXPECT_EQ(status.driver_inf_path, "oem3.inf");
  // The node and its HID child carry the USB bus type and the model's name.
  const auto child = devices_->child(node(created->instance_id));
  ASSERT_TRUE(child.has_value());
  for (const platform::DevNode n : {node(created->instance_id), *child}) {
    EXPECT_EQ(devices_->property(n, platform::kDeviceBusTypeGuid)->guid, platform::kBusTypeUsb);
    EXPECT_EQ(devices_->property(n, platform::kDeviceFriendlyName)->strings.front(), "Pivora Pad");
    EXPECT_EQ(devices_->property(n, platform::kDeviceBusReportedDeviceDesc)->strings.front(),
              "Pivora Pad");
  }

  // The same identity again: the id exists.
  const auto again =
      orchestrator::create_device_node(m_, gamepad(), main_inf(), 4, "pivora.pad", "PV0001");
  EXPECT_EQ(again.error().message(), "SetupDiCreateDeviceInfoW failed (err 3758096903)");
}

TEST_F(DeviceNodes, CompanionModelNodeAndCompanion) {
  const auto created =
      orchestrator::create_device_node(m_, xbox(), main_inf(), 2, "pivora.xbox", "PV0002");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(created->instance_id, "ROOT\\VID_045E&PID_028E&IG_01\\PV0002");
  EXPECT_EQ(read_multi_string(*registry_, std::string(kEnum) + created->instance_id, "HardwareID"),
            (std::vector<std::string>{"root\\VID_045E&PID_028E&IG_01", "root\\HIDMaestro"}));

  auto companion = create_xusb_companion(m_, xbox(), 2, "PV0002");
  ASSERT_TRUE(companion.has_value()) << companion.error().message();
  EXPECT_EQ(companion->instance_id, "SWD\\HIDMAESTRO\\PV0002");
  EXPECT_EQ(
      read_dword(*registry_, std::string(kEnum) + companion->instance_id + "\\Device Parameters",
                 "ControllerIndex"),
      2u);
  EXPECT_EQ(
      read_multi_string(*registry_, std::string(kEnum) + companion->instance_id, "HardwareID"),
      (std::vector<std::string>{"root\\VID_045E&PID_028E&XI_00", "root\\HIDMaestroXUSB"}));
  EXPECT_EQ(count_xusb_interfaces(m_, companion->instance_id), 1u);
  EXPECT_EQ(count_xusb_interfaces(m_, std::nullopt), 1u);
  const auto status = device_node_status(m_, companion->instance_id);
  EXPECT_TRUE(status.started);
  EXPECT_EQ(status.xinput_node, 1u);
  EXPECT_EQ(status.xinput_system, 1u);
  // Closing the handle removes the companion.
  companion->handle.reset();
  EXPECT_FALSE(devices_->locate("SWD\\HIDMAESTRO\\PV0002", platform::LocateMode::Phantom));
  EXPECT_EQ(count_xusb_interfaces(m_, std::nullopt), 0u);
}

TEST_F(DeviceNodes, CompanionWithoutInterfaceReturnsAfterItsWait) {
  faults(R"({"companion_without_interface": true})");
  const auto start = clock_.now();
  auto companion = create_xusb_companion(m_, xbox(), 1, "PV0003");
  ASSERT_TRUE(companion.has_value());
  EXPECT_EQ(clock_.now() - start, 6000ms);
  EXPECT_EQ(count_xusb_interfaces(m_, companion->instance_id), 0u);
}

TEST_F(DeviceNodes, DriverUpdateFailureForgivenWhenTheNodeExists) {
  faults(R"({"UpdateDriverForPlugAndPlayDevicesW": 3758096936})");
  const auto created =
      orchestrator::create_device_node(m_, gamepad(), main_inf(), 0, "pivora.pad", "PV0004");
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE(device_node_status(m_, created->instance_id).started);
}

TEST_F(DeviceNodes, StepFailures) {
  struct Case {
    std::string knob;
    std::string message;
  };
  const Case cases[] = {
      {"SetupDiCreateDeviceInfoList", "SetupDiCreateDeviceInfoList failed (err 8)"},
      {"SetupDiCreateDeviceInfoW", "SetupDiCreateDeviceInfoW failed (err 8)"},
      {"SetupDiSetDeviceRegistryPropertyW", "SetupDiSetDeviceRegistryPropertyW failed (err 8)"},
      {"SetupDiCallClassInstaller(DIF_REGISTERDEVICE)",
       "SetupDiCallClassInstaller(DIF_REGISTERDEVICE) failed (err 8)"},
      {"RegSetValueExW", "write ControllerIndex failed (err 8)"},
  };
  for (const Case& c : cases) {
    faults("{\"" + c.knob + "\": 8}");
    const auto r =
        orchestrator::create_device_node(m_, gamepad(), main_inf(), 0, "pivora.pad", "PV" + c.knob);
    ASSERT_FALSE(r.has_value()) << c.knob;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Without a package that names the hardware id the update fails, and so does the creation
  // when its node is gone by then.
  faults("{}");
  std::filesystem::remove(main_inf());
  const auto r =
      orchestrator::create_device_node(m_, gamepad(), main_inf(), 0, "pivora.pad", "PVNOINF");
  ASSERT_TRUE(r.has_value());  // the node exists: forgiven
  EXPECT_FALSE(read_string(*registry_, std::string(kEnum) + r->instance_id, "Driver"));
}

TEST_F(DeviceNodes, SoftwareKeyboard) {
  auto created = create_software_node(m_, keyboard(), 9, "pivora.keyboard", "PV0005");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(created->instance_id, "SWD\\HIDMAESTRO_KBM\\PV0005");
  EXPECT_EQ(created->index, 9u);
  const std::string key = std::string(kEnum) + created->instance_id;
  EXPECT_EQ(read_dword(*registry_, key + "\\Device Parameters", "ControllerIndex"), 9u);
  EXPECT_EQ(read_string(*registry_, controller_key_name(9), "PivoraDeviceId"), "pivora.keyboard");
  EXPECT_TRUE(device_node_status(m_, created->instance_id).started);
  created->handle.reset();
  EXPECT_FALSE(devices_->locate("SWD\\HIDMAESTRO_KBM\\PV0005", platform::LocateMode::Phantom));
}

TEST_F(DeviceNodes, SoftwareNodeBoundBeforeItsIndexIsRestarted) {
  faults(R"({"sw_bind_before_index": true})");
  auto created = create_software_node(m_, keyboard(), 1, "pivora.mouse", "PV0006");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_TRUE(created->restarted);
  EXPECT_TRUE(device_node_status(m_, created->instance_id).started);

  faults(R"({"sw_bind_before_index": true, "CM_Query_And_Remove_SubTreeW": 23})");
  auto failed = create_software_node(m_, keyboard(), 2, "pivora.mouse", "PV0007");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "CM_Query_And_Remove_SubTree failed (err 23, veto type 1)");
  // The handle was closed: the node is gone.
  EXPECT_FALSE(devices_->locate("SWD\\HIDMAESTRO_KBM\\PV0007", platform::LocateMode::Phantom));

  faults(R"({"sw_bind_before_index": true, "CM_Setup_DevNode": 13})");
  EXPECT_EQ(create_software_node(m_, keyboard(), 3, "pivora.mouse", "PV0008").error().message(),
            "CM_Setup_DevNode (restart) failed (err 13)");
}

TEST_F(DeviceNodes, SoftwareDeviceCompletion) {
  SoftwareDeviceRequest request{
      "HIDMAESTRO_KBM", "PV0009", container_id_text(9), {"root\\Other"}, {}, "Other", false};
  // The callback reports no id: the expected one is used.
  faults(R"({"sw_report_empty_id": true})");
  auto a = create_software_device(m_, request);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->instance_id, "SWD\\HIDMAESTRO_KBM\\PV0009");
  a->handle.reset();

  // A reported id that differs only in case is the same node: the index is written once. No
  // driver package names the node, so it never starts and only the callback can end the
  // creation: a started node seen first would give the expected id however the callback spells
  // it, as it may on a loaded machine.
  faults(R"({"sw_report_id": "swd\\hidmaestro_kbm\\pv0010"})");
  const auto parked = main_inf().parent_path() / "oem3.inf.parked";
  std::filesystem::rename(main_inf(), parked);
  auto b = create_software_node(m_, keyboard(), 10, "pivora.keyboard", "PV0010");
  std::filesystem::rename(parked, main_inf());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->instance_id, "swd\\hidmaestro_kbm\\pv0010");
  EXPECT_EQ(read_dword(*registry_, std::string(kEnum) + b->instance_id + "\\Device Parameters",
                       "ControllerIndex"),
            10u);

  // Neither a callback nor a started node: the creation times out and leaves no device. Each
  // reading of the clock moves it on 10 s, so the 30 s limit passes after a few of the 100 ms
  // waits for the callback.
  faults(R"({"sw_never_complete": true})");
  clock_.step = 10s;
  request.instance_suffix = "PV0011";
  const auto c = create_software_device(m_, request);
  EXPECT_EQ(c.error().message(), "SwDeviceCreate timed out");
  EXPECT_FALSE(devices_->locate("SWD\\HIDMAESTRO_KBM\\PV0011", platform::LocateMode::Phantom));
  clock_.step = 0ms;

  faults(R"({"SwDeviceCreate": 2147942405})");
  EXPECT_EQ(create_software_device(m_, request).error().message(),
            "SwDeviceCreate failed (hr 0x80070005)");
  faults("{}");
  request.container_id = "not-a-guid";
  EXPECT_EQ(create_software_device(m_, request).error().kind, DeviceNodeError::Kind::SwdBadGuid);
}

TEST_F(DeviceNodes, ScanStatusAndRemoval) {
  // A phantom of ours, a foreign root node, and a node of ours without an index.
  {
    std::ofstream(dir_.path() / "platform-sim" / "device-nodes.json") << R"({"nodes": [
      {"id": "ROOT\\HIDClass\\PVPHANTOM", "present": false,
       "hardware_ids": ["root\\VID_054C&PID_0CE6", "root\\HIDMaestro"]},
      {"id": "ROOT\\SYSTEM\\0001", "hardware_ids": ["root\\other"]},
      {"id": "ROOT\\HIDClass\\PVNOINDEX", "hardware_ids": ["root\\HIDMaestro"]}]})";
    const auto hw = [](std::vector<std::string> ids) {
      return platform::RegValue{platform::RegType::MultiSz,
                                pivora::codec::encode_multi_string(ids)};
    };
    registry_->set_value(std::string(kEnum) + "ROOT\\HIDClass\\PVPHANTOM", "HardwareID",
                         hw({"root\\VID_054C&PID_0CE6", "root\\HIDMaestro"}));
    write_dword(*registry_, std::string(kEnum) + "ROOT\\HIDClass\\PVPHANTOM\\Device Parameters",
                "ControllerIndex", 6);
    registry_->set_value(std::string(kEnum) + "ROOT\\SYSTEM\\0001", "HardwareID",
                         hw({"root\\other"}));
    registry_->set_value(std::string(kEnum) + "ROOT\\HIDClass\\PVNOINDEX", "HardwareID",
                         hw({"root\\HIDMaestro"}));
  }
  ASSERT_TRUE(
      orchestrator::create_device_node(m_, gamepad(), main_inf(), 4, "pivora.pad", "PV0001"));
  ASSERT_TRUE(orchestrator::create_device_node(m_, xbox(), main_inf(), 5, "pivora.xbox", "PV0002"));
  auto companion = create_xusb_companion(m_, xbox(), 5, "PV0002");
  auto keys = create_software_node(m_, keyboard(), 7, "pivora.keyboard", "PV0003");
  ASSERT_TRUE(companion && keys);

  const auto nodes = scan_hidmaestro_nodes(m_);
  const std::vector<HidMaestroNode> expected = {
      {"ROOT\\HIDClass\\PV0001", "pivora.pad", 4, 0x054C, 0x0CE6, false},
      {"ROOT\\HIDClass\\PVNOINDEX", std::nullopt, -1, 0, 0, false},
      {"ROOT\\HIDClass\\PVPHANTOM", std::nullopt, 6, 0, 0, false},
      {"ROOT\\VID_045E&PID_028E&IG_01\\PV0002", "pivora.xbox", 5, 0x045E, 0x028E, false},
      {"SWD\\HIDMAESTRO\\PV0002", "pivora.xbox", 5, 0x045E, 0x028E, true},
      {"SWD\\HIDMAESTRO_KBM\\PV0003", "pivora.keyboard", 7, 0x1234, 0x0001, false},
  };
  EXPECT_EQ(nodes, expected);

  // A node not present reads as unknown; the phantom is removed like a present node.
  EXPECT_EQ(device_node_status(m_, "ROOT\\HIDClass\\PVPHANTOM").status_known, false);
  EXPECT_EQ(remove_device_node(m_, "ROOT\\HIDClass\\PVPHANTOM"), true);
  EXPECT_FALSE(devices_->locate("ROOT\\HIDClass\\PVPHANTOM", platform::LocateMode::Phantom));
  EXPECT_FALSE(list_subkeys(*registry_, std::string(kEnum) + "ROOT\\HIDClass\\PVPHANTOM"));

  // A root node goes with its child.
  const auto child = device_id_of_node(m_, *devices_->child(node("ROOT\\HIDClass\\PV0001")));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(remove_device_node(m_, "ROOT\\HIDClass\\PV0001"), true);
  EXPECT_FALSE(devices_->locate(*child, platform::LocateMode::Phantom));
  EXPECT_EQ(remove_device_node(m_, "ROOT\\HIDClass\\PV0001"), true);  // nothing left to remove

  // A software device without its handle goes through pnputil, whatever the id's case.
  // As after a crash of its creator: the handle is never closed before the removal.
  const auto orphan = std::move(companion->handle);
  EXPECT_EQ(remove_device_node(m_, "swd\\HIDMAESTRO\\PV0002"), true);
  EXPECT_FALSE(devices_->locate("SWD\\HIDMAESTRO\\PV0002", platform::LocateMode::Phantom));

  faults(R"j({"SetupDiCallClassInstaller(DIF_REMOVE)": 5})j");
  EXPECT_EQ(remove_device_node(m_, "ROOT\\HIDClass\\PVNOINDEX").error().message(),
            "SetupDiCallClassInstaller(DIF_REMOVE) failed (err 5)");
  faults(R"({"SetupDiGetClassDevs": 8})");
  EXPECT_EQ(remove_device_node(m_, "ROOT\\HIDClass\\PVNOINDEX").error().message(),
            "SetupDiGetClassDevs failed (err 8)");
}

TEST_F(DeviceNodes, IndexPickAndStaleSweep) {
  ASSERT_TRUE(
      orchestrator::create_device_node(m_, gamepad(), main_inf(), 0, "pivora.pad", "PV0001"));
  ASSERT_TRUE(
      orchestrator::create_device_node(m_, gamepad(), main_inf(), 1, "pivora.pad", "PV0002"));
  ASSERT_TRUE(
      orchestrator::create_device_node(m_, gamepad(), main_inf(), 3, "pivora.pad", "XY0003"));
  // Index 2 is held by another HIDMaestro client.
  auto other = pipes_->create_admin_pipe("HIDMaestroOwner2", "");
  ASSERT_TRUE(other.has_value());
  auto picked = claim_free_controller_index(m_, *pipes_);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->index, 4u);

  // Index 1's owner is alive (it holds the claim); index 0's owner is gone; "XY" is not ours.
  auto live = claim_controller_index(*pipes_, 1);
  ASSERT_TRUE(live.has_value());
  ASSERT_TRUE(claim_identity_index(*registry_, "PV0001", 0));
  EXPECT_EQ(sweep_stale_devices(m_, *pipes_), std::vector<std::string>{"ROOT\\HIDClass\\PV0001"});
  EXPECT_FALSE(list_subkeys(*registry_, std::string(kIdentityKey) + "\\PV0001"));
  // The sweep released its claim at once.
  EXPECT_TRUE(claim_controller_index(*pipes_, 0).has_value());
  EXPECT_EQ(scan_hidmaestro_nodes(m_).size(), 2u);
}

}  // namespace
}  // namespace tavix::hidmaestro
