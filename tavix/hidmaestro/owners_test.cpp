#include "tavix/hidmaestro/owners.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/testing/elevated.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/hidmaestro/registry.h"

namespace tavix::hidmaestro {
namespace {

namespace platform = pivora::platform;

TEST(Owners, OwnerIdsAndIdentityNames) {
  EXPECT_EQ(owner_id(0x1A2B, 0x01DA2B3C4D5E6F70ull, 0x65A1B2C3),
            "00001a2b01da2b3c4d5e6f7065a1b2c3");
  EXPECT_EQ(owner_id(7, 0, 0), "00000007000000000000000000000000");
  EXPECT_EQ(identity_name(0x65A1B2C3, 0x1A2B, 2), "PV65A1B2C300001A2B0002");
  EXPECT_EQ(identity_name(0, 0, 0).size(), 22u);

  struct Case {
    std::string_view name;
    bool own;
  };
  for (const Case& c : {Case{"PV0001", true}, Case{"pv1", true}, Case{"Pv", false},
                        Case{"PX0001", false}, Case{"", false}}) {
    EXPECT_EQ(is_own_identity(c.name), c.own) << c.name;
  }
  EXPECT_EQ(identity_of_instance("ROOT\\HIDClass\\PV0001"), "PV0001");
  EXPECT_EQ(identity_of_instance("PV0001"), "PV0001");
  EXPECT_EQ(identity_of_instance("SWD\\HIDMAESTRO\\"), "");

  EXPECT_EQ(identity_hash(""), 0xCBF29CE484222325ull);
  // Each UTF-16 unit counts as its two bytes, low byte first.
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::uint32_t byte : {0x41u, 0x00u, 0xACu, 0x20u}) h = (h ^ byte) * 0x100000001B3ull;
  EXPECT_EQ(identity_hash("A\u20AC"), h);
}

class OwnersMachine : public ::testing::Test {
 protected:
  platform::testing::ScratchDir dir_{"owners"};
  platform::testing::Elevated elevated_;
  std::unique_ptr<platform::Registry> registry_ = platform::open_registry(dir_.context());
  std::unique_ptr<platform::NamedPipes> pipes_ = platform::open_named_pipes(dir_.context());
  std::int64_t now_ = 0x65A1B2C3;
  Owners owners_{*registry_, *pipes_, {0x1A2B, 0x01DA2B3C4D5E6F70ull, "C:\\tessel.exe"}, [this] {
                   return now_;
                 }};
};

TEST_F(OwnersMachine, RegisterWriteAndUnregister) {
  EXPECT_FALSE(owners_.current_owner_id().has_value());
  owners_.write_owner_controller("PV1", 3, "pivora.gamepad");  // no owner yet: nothing
  EXPECT_FALSE(list_subkeys(*registry_, kOwnersKey).has_value());

  ASSERT_TRUE(owners_.register_owner().has_value());
  const std::string id = "00001a2b01da2b3c4d5e6f7065a1b2c3";
  EXPECT_EQ(owners_.current_owner_id(), id);
  const std::string key = std::string(kOwnersKey) + "\\" + id;
  EXPECT_EQ(read_dword(*registry_, key, "Pid"), 0x1A2Bu);
  EXPECT_EQ(read_string(*registry_, key, "Image"), "C:\\tessel.exe");
  EXPECT_EQ(read_string(*registry_, key, "SdkVersion"), "2.0.1");
  EXPECT_EQ(registry_->query_value(key, "StartTime")->data,
            (std::vector<std::uint8_t>{0x70, 0x6F, 0x5E, 0x4D, 0x3C, 0x2B, 0xDA, 0x01}));
  EXPECT_TRUE(pipes_->pipe_exists("ProtectedPrefix\\Administrators\\HIDMaestro.Owner." + id));
  // A second registration keeps the first id.
  now_ += 100;
  ASSERT_TRUE(owners_.register_owner().has_value());
  EXPECT_EQ(owners_.current_owner_id(), id);

  owners_.write_owner_controller("PV1", 3, "pivora.gamepad");
  owners_.write_owner_instance_id("PV1", "ROOT\\HIDClass\\PV1");
  const std::string controller = key + "\\Controllers\\PV1";
  EXPECT_EQ(read_dword(*registry_, controller, "TransportIndex"), 3u);
  EXPECT_EQ(read_string(*registry_, controller, "Backend"), "umdf");
  EXPECT_EQ(read_string(*registry_, controller, "Profile"), "pivora.gamepad");
  EXPECT_EQ(read_string(*registry_, controller, "InstanceId"), "ROOT\\HIDClass\\PV1");
  owners_.remove_owner_controller("PV1");
  EXPECT_EQ(list_subkeys(*registry_, key + "\\Controllers"), std::vector<std::string>{});

  // The owners key itself goes only with the last owner.
  ASSERT_EQ(registry_->create_key(std::string(kOwnersKey) + "\\other"), 0u);
  owners_.unregister_owner();
  EXPECT_EQ(list_subkeys(*registry_, kOwnersKey), std::vector<std::string>{"other"});
  ASSERT_EQ(registry_->create_key(key), 0u);
  ASSERT_EQ(registry_->delete_tree(std::string(kOwnersKey) + "\\other"), 0u);
  owners_.unregister_owner();
  EXPECT_FALSE(list_subkeys(*registry_, kOwnersKey).has_value());
  // The process still counts as alive: its pipe stays.
  EXPECT_TRUE(pipes_->pipe_exists("ProtectedPrefix\\Administrators\\HIDMaestro.Owner." + id));
}

TEST_F(OwnersMachine, RegistrationFailsWhenThePipeIsTaken) {
  const std::string id = "00001a2b01da2b3c4d5e6f7065a1b2c3";
  auto squatter = pipes_->create_admin_pipe(
      "ProtectedPrefix\\Administrators\\HIDMaestro.Owner." + id, kAdminPipeSecurity);
  ASSERT_TRUE(squatter.has_value());
  EXPECT_EQ(owners_.register_owner().error(), 0u);
  EXPECT_FALSE(owners_.current_owner_id().has_value());
  EXPECT_FALSE(list_subkeys(*registry_, kOwnersKey).has_value());
}

TEST_F(OwnersMachine, IdentityNamesCountUpFromOneTime) {
  EXPECT_EQ(owners_.new_identity_name(), "PV65A1B2C300001A2B0000");
  now_ += 5;
  EXPECT_EQ(owners_.new_identity_name(), "PV65A1B2C300001A2B0001");
  EXPECT_EQ(owners_.new_identity_name(), "PV65A1B2C300001A2B0002");
}

TEST_F(OwnersMachine, IdentityKeys) {
  const std::string base = std::string(kIdentityKey) + "\\";
  ASSERT_TRUE(write_dword(*registry_, base + "PVOLD", "ControllerIndex", 3).has_value());
  ASSERT_TRUE(write_dword(*registry_, base + "PVOTHER", "ControllerIndex", 4).has_value());
  ASSERT_TRUE(write_dword(*registry_, base + "PVNEW", "ControllerIndex", 9).has_value());
  ASSERT_TRUE(claim_identity_index(*registry_, "pvnew", 3).has_value());
  // The other name on index 3 is gone; index 4 stays; its own key now holds 3.
  EXPECT_EQ(list_subkeys(*registry_, kIdentityKey), (std::vector<std::string>{"PVNEW", "PVOTHER"}));
  EXPECT_EQ(read_dword(*registry_, base + "PVNEW", "ControllerIndex"), 3u);
  delete_identity_key(*registry_, std::nullopt);
  delete_identity_key(*registry_, "PVNEW");
  EXPECT_EQ(list_subkeys(*registry_, kIdentityKey), std::vector<std::string>{"PVOTHER"});
}

TEST_F(OwnersMachine, IdentityWriteFailsWithoutElevation) {
  ::unsetenv("PIVORA_SIM_ELEVATED");
  EXPECT_EQ(claim_identity_index(*registry_, "PV1", 0).error(), 5u);
}

// Another process that claims an index and registers as an owner with one device.
class Peer {
 public:
  Peer(const std::filesystem::path& dir, std::uint32_t index) {
    const std::string command = std::string(PIVORA_HIDMAESTRO_PEER) + " claim '" + dir.string() +
                                "' " + std::to_string(index);
    pipe_ = ::popen(command.c_str(), "r");
    char line[64] = {};
    if (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) {
      pid_ = std::atoi(line);
    }
  }
  ~Peer() { end(SIGTERM); }
  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }
  void end(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    pid_ = 0;
    if (pipe_ != nullptr) ::pclose(pipe_);
    pipe_ = nullptr;
  }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
};

TEST_F(OwnersMachine, ClaimsAcrossProcesses) {
  auto mine = claim_controller_index(*pipes_, 5);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(claim_controller_index(*pipes_, 5).error(), (PipeFailure{5, false}));
  mine->reset();
  EXPECT_TRUE(claim_controller_index(*pipes_, 5).has_value());

  // Our own record with a device, and a dead owner's record, never count.
  ASSERT_TRUE(owners_.register_owner().has_value());
  owners_.write_owner_controller("PVMINE", 1, "pivora.gamepad");
  ASSERT_TRUE(write_dword(*registry_, std::string(kOwnersKey) + "\\00dead\\Controllers\\PV9",
                          "TransportIndex", 9)
                  .has_value());
  EXPECT_FALSE(owners_.find_live_foreign_owner().has_value());

  for (const int signal : {SIGTERM, SIGKILL}) {
    Peer peer(dir_.path(), 6);
    ASSERT_TRUE(peer.running());
    EXPECT_EQ(claim_controller_index(*pipes_, 6).error(), (PipeFailure{5, false}));
    EXPECT_EQ(owners_.find_live_foreign_owner(),
              "process " + std::to_string(peer.pid()) + " (peer.exe, HIDMaestro 2.0.1)");
    peer.end(signal);
    // Ended or killed, the peer's handles are closed: the index is free, the owner dead.
    EXPECT_TRUE(claim_controller_index(*pipes_, 6).has_value());
    EXPECT_FALSE(owners_.find_live_foreign_owner().has_value());
  }
}

}  // namespace
}  // namespace tavix::hidmaestro
