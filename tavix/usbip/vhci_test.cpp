#include "tavix/usbip/vhci.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/eventually.h"
#include "tavix/usbip/server.h"
#include "tavix/usbip/testing/fixtures.h"

namespace tavix::usbip {
namespace {

namespace platform = pivora::platform;
using namespace std::chrono_literals;

constexpr char kVhciPath[] = R"(\\?\ROOT#USB#0000#{b4030c06-dc5f-4fcc-87eb-e5515a0935c0})";

// The attach request as the driver reads it, built field by field from the layout table.
std::vector<std::uint8_t> expected_request(std::uint32_t size, std::uint32_t busid_at,
                                           std::uint32_t service_at, std::uint32_t host_at) {
  std::vector<std::uint8_t> r(size, 0);
  r[0] = static_cast<std::uint8_t>(size & 0xFF);
  r[1] = static_cast<std::uint8_t>(size >> 8);
  std::memcpy(&r[busid_at], "1-2", 3);
  std::memcpy(&r[service_at], "18128", 5);
  std::memcpy(&r[host_at], "127.0.0.1", 9);
  return r;
}

TEST(VhciRequestTest, AttachRequestOfEachLayout) {
  EXPECT_EQ(build_attach_request(kVhciLayouts[0], "127.0.0.1", 18128, "1-2"),
            expected_request(1124, 12, 44, 76));
  EXPECT_EQ(build_attach_request(kVhciLayouts[1], "127.0.0.1", 18128, "1-2"),
            expected_request(1120, 8, 40, 72));
  EXPECT_EQ(build_attach_request(kVhciLayouts[2], "127.0.0.1", 18128, "1-2"),
            expected_request(1100, 8, 40, 72));
  for (const VhciLayout& l : kVhciLayouts) {
    EXPECT_EQ(l.probe_size, 4 + 255 * (l.probe_value - 4)) << l.name;
  }
  // Texts are cut: busid and service to 31 bytes, the host to 1024, each followed by a NUL.
  auto cut = build_attach_request(kVhciLayouts[0], std::string(2000, 'h'), 1, std::string(40, 'b'));
  EXPECT_EQ(cut[12 + 30], 'b');
  EXPECT_EQ(cut[12 + 31], 0);
  EXPECT_EQ(cut[76 + 1023], 'h');
  EXPECT_EQ(cut[76 + 1024], 0);
}

TEST(VhciErrorTest, Texts) {
  EXPECT_EQ(VhciError{}.render(), "the usbip-win2 virtual host controller isn't installed");
  EXPECT_EQ((VhciError{VhciError::Kind::no_known_layout, {}, 87}.render()),
            "the usbip-win2 host controller accepted none of the request layouts this build "
            "knows (0.9.8.1, 0.9.8.0, 0.9.7.x); last error 0x00000057");
  EXPECT_EQ((VhciError{VhciError::Kind::failed_call, "CreateFile(vhci)", 5}.render()),
            "CreateFile(vhci) failed: 0x00000005");
  EXPECT_EQ((VhciError{VhciError::Kind::failed_call, "usbip-win2 attach (port)", 0}.render()),
            "usbip-win2 attach (port) failed: 0x00000000");
  EXPECT_EQ(
      (VhciError{VhciError::Kind::failed_call, "usbip-win2 attach (port)", 0xFFFFFFFF}.render()),
      "usbip-win2 attach (port) failed: 0xffffffff");
}

// A device that cannot be opened.
class RefusingIo final : public platform::DeviceIo {
 public:
  std::expected<std::unique_ptr<platform::DeviceHandle>, platform::WindowsError> open(
      std::string_view, std::uint32_t, std::uint32_t) override {
    return std::unexpected(platform::kErrorAccessDenied);
  }
};

class VhciSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pivora_vhci_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_ / "platform-sim");
    nodes_ = platform::open_device_nodes(platform::Context(dir_));
    io_ = platform::open_device_io(platform::Context(dir_));
    UsbIpServer::Options options;
    options.first_port = 18150;
    options.last_port = 18300;
    auto server = UsbIpServer::create(options);
    ASSERT_TRUE(server);
    server_ = *server;
  }
  void TearDown() override {
    io_.reset();
    registrations_.clear();
    server_->stop();
    std::filesystem::remove_all(dir_);
  }
  void install(bool present = true) {
    std::ofstream(dir_ / "platform-sim" / "device-nodes.json")
        << R"({"interfaces": [{"path": )" << nlohmann_quote(kVhciPath)
        << R"(, "class": "{B4030C06-DC5F-4FCC-87EB-E5515A0935C0}", "present": )"
        << (present ? "true" : "false") << "}]}";
  }
  void set_layout(const std::string& name) {
    std::ofstream(dir_ / "platform-sim" / "usbip-win2.json") << R"({"layout": ")" << name << "\"}";
  }
  static std::string nlohmann_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  UsbIpDevice& add() {
    auto device = server_->register_device(testing::fixture_descriptors("composite.json"), 0);
    registrations_.emplace_back(device, server_);
    return *device;
  }

  std::filesystem::path dir_;
  std::unique_ptr<platform::DeviceNodes> nodes_;
  std::unique_ptr<platform::DeviceIo> io_;
  std::shared_ptr<UsbIpServer> server_;
  std::vector<DeviceRegistration> registrations_;
};

TEST_F(VhciSimTest, NotInstalled) {
  EXPECT_FALSE(vhci_installed(*nodes_));
  install(false);
  EXPECT_FALSE(vhci_installed(*nodes_));
  auto attach = vhci_attach(*nodes_, *io_, "127.0.0.1", server_->port(), "1-1");
  ASSERT_FALSE(attach);
  EXPECT_EQ(attach.error().kind, VhciError::Kind::not_installed);
  EXPECT_EQ(vhci_detach(*nodes_, *io_, 1).error().kind, VhciError::Kind::not_installed);
  install();
  EXPECT_TRUE(vhci_installed(*nodes_));
  EXPECT_EQ(*vhci_interface_path(*nodes_), kVhciPath);
  RefusingIo refusing;
  EXPECT_EQ(vhci_attach(*nodes_, refusing, "127.0.0.1", 1, "1-1").error().render(),
            "CreateFile(vhci) failed: 0x00000005");
}

TEST_F(VhciSimTest, AttachImportsAndDetachUnplugs) {
  install();
  std::vector<UsbIpDevice*> devices;
  for (int i = 0; i < 3; ++i) devices.push_back(&add());
  std::uint32_t expected_port = 1;
  for (const char* layout : {"0.9.8.1", "0.9.8.0", "0.9.7.x"}) {
    set_layout(layout);
    auto handle = open_vhci(*nodes_, *io_);
    ASSERT_TRUE(handle);
    EXPECT_EQ(probe_vhci_layout(**handle)->name, layout);
    UsbIpDevice& device = *devices[expected_port - 1];
    auto port = vhci_attach(*nodes_, *io_, "127.0.0.1", server_->port(), device.busid());
    ASSERT_TRUE(port) << layout << ": " << port.error().render();
    EXPECT_EQ(*port, expected_port);
    // The stand-in host enumerated the device and left an interrupt URB waiting.
    EXPECT_TRUE(device.is_connected()) << layout;
    EXPECT_EQ(device.configuration(), 1) << layout;
    ++expected_port;
  }
  UsbIpDevice& first = *devices[0];
  UsbIpDevice& second = *devices[1];
  ASSERT_TRUE(vhci_detach(*nodes_, *io_, 1));
  EXPECT_TRUE(pivora::platform::testing::eventually([&] { return !first.is_connected(); }));
  EXPECT_TRUE(second.is_connected());
  EXPECT_EQ(vhci_detach(*nodes_, *io_, 1).error().render(), "usbip-win2 detach failed: 0x00000490");
}

TEST_F(VhciSimTest, FailedImportAndUnknownLayout) {
  install();
  add();
  auto unknown = vhci_attach(*nodes_, *io_, "127.0.0.1", server_->port(), "1-9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().render(), "usbip-win2 attach (port) failed: 0x00000000");
  set_layout("0.9.6");
  auto none = vhci_attach(*nodes_, *io_, "127.0.0.1", server_->port(), "1-1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, VhciError::Kind::no_known_layout);
  EXPECT_EQ(none.error().code, platform::kErrorInvalidParameter);
}

}  // namespace
}  // namespace tavix::usbip
