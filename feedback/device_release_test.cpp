#include "feedback/device_release.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace pivora::feedback {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Ports that write down every call in one list, and open only what they are told to.
struct Recorder final : ReleaseChannels, ReleaseDeviceNodes, ReleaseRegistry {
  bool input_opens = true;
  bool ack_opens = true;
  Calls calls;
  std::vector<std::uint8_t> published;
  bool companion = false;

  bool open_input(std::uint32_t index) override {
    calls.push_back("open_input " + std::to_string(index));
    return input_opens;
  }
  void publish_report(std::span<const std::uint8_t> report,
                      const tavix::hidmaestro::GipData* gip) override {
    calls.push_back("publish");
    published.assign(report.begin(), report.end());
    companion = gip != nullptr;
  }
  bool open_ack(std::uint32_t index) override {
    calls.push_back("open_ack " + std::to_string(index));
    return ack_opens;
  }
  bool wait_for_ack(std::chrono::milliseconds timeout) override {
    calls.push_back("wait " + std::to_string(timeout.count()));
    return false;
  }
  void close_ack() override { calls.push_back("close_ack"); }
  void close_input() override { calls.push_back("close_input"); }
  void remove_device_node(std::string_view id) override {
    calls.push_back("remove " + std::string(id));
  }
  void delete_identity_key(std::optional<std::string_view> identity) override {
    calls.push_back("identity " + std::string(identity.value_or("-")));
  }
  void delete_owner_entry(std::optional<std::string_view> identity) override {
    calls.push_back("owner " + std::string(identity.value_or("-")));
  }
};

// A software-device handle that notes when it is closed.
struct Handle final : platform::SoftwareDeviceHandle {
  Handle(Calls& calls, std::string name) : calls_(calls), name_(std::move(name)) {}
  ~Handle() override { calls_.push_back("close " + name_); }
  Calls& calls_;
  std::string name_;
};

TEST(DeviceRelease, ReleasesInOrderPublishingTheNeutralReport) {
  Recorder r;
  {
    HidMaestroDevice::Parts parts;
    parts.index = 3;
    parts.neutral_report = {0x01, 0x80, 0x80, 0x00};
    parts.neutral_companion = tavix::hidmaestro::GipData{};
    parts.first_handle = std::make_unique<Handle>(r.calls, "first");
    parts.second_handle = std::make_unique<Handle>(r.calls, "second");
    parts.instance_id = "ROOT\\HIDCLASS\\0003";
    parts.identity = "PV0001";
    HidMaestroDevice device({&r, &r, &r}, std::move(parts));
    EXPECT_TRUE(r.calls.empty());
  }
  // With a second handle the node goes with it: no removal by instance id.
  EXPECT_EQ(r.calls,
            (Calls{"open_input 3", "publish", "open_ack 3", "wait 50", "close_ack", "close_input",
                   "close first", "close second", "identity PV0001", "owner PV0001"}));
  EXPECT_EQ(r.published, (std::vector<std::uint8_t>{0x01, 0x80, 0x80, 0x00}));
  EXPECT_TRUE(r.companion);
}

TEST(DeviceRelease, WithoutAnAckChannelThereIsNoWait) {
  Recorder r;
  r.ack_opens = false;
  {
    HidMaestroDevice::Parts parts;
    parts.neutral_report = {0x00};
    parts.first_handle = std::make_unique<Handle>(r.calls, "first");
    parts.instance_id = "ROOT\\HIDCLASS\\0000";
    parts.identity = "PV0002";
    HidMaestroDevice device({&r, &r, &r}, std::move(parts));
  }
  EXPECT_EQ(r.calls, (Calls{"open_input 0", "publish", "open_ack 0", "close_input", "close first",
                            "remove ROOT\\HIDCLASS\\0000", "identity PV0002", "owner PV0002"}));
  EXPECT_FALSE(r.companion);
}

TEST(DeviceRelease, NeitherSecondHandleNorInstanceIdRemovesNoNode) {
  Recorder r;
  r.input_opens = false;
  {
    HidMaestroDevice::Parts parts;
    parts.index = 1;
    parts.identity = "PV0003";
    HidMaestroDevice device({&r, &r, &r}, std::move(parts));
  }
  // Channels already gone: nothing is published, the registry entries still go.
  EXPECT_EQ(r.calls, (Calls{"open_input 1", "identity PV0003", "owner PV0003"}));
}

TEST(DeviceRelease, TheRealChannelsCarryTheNeutralReport) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("pivora-release-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto objects = platform::open_shared_objects(platform::Context(dir));
  ASSERT_TRUE(objects);
  auto created = tavix::hidmaestro::create_device_channels(*objects, 5, 0x1234);
  ASSERT_TRUE(created) << created.error().display();
  const std::uint32_t before = created->input.local_sequence();
  {
    SharedObjectReleaseChannels channels(*objects);
    HidMaestroDevice::Parts parts;
    parts.index = 5;
    parts.neutral_report = {0x01, 0x7F, 0x7F};
    HidMaestroDevice device({&channels, nullptr, nullptr}, std::move(parts));
  }
  // The device's own channel sees the report the release published after its own.
  auto reopened = tavix::hidmaestro::open_input_channel(*objects, 5);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->local_sequence(), before + 2);
  auto mapping = objects->open_mapping(tavix::hidmaestro::input_mapping_name(5),
                                       tavix::hidmaestro::kInputMappingSize);
  ASSERT_TRUE(mapping);
  std::uint32_t length = 0;
  std::memcpy(&length, (*mapping)->bytes().data() + 4, 4);
  EXPECT_EQ(length, 3u);
  // A device whose channels are gone is released without error.
  {
    SharedObjectReleaseChannels channels(*objects);
    HidMaestroDevice::Parts parts;
    parts.index = 9;
    HidMaestroDevice device({&channels, nullptr, nullptr}, std::move(parts));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pivora::feedback
