#include "tavix/hidmaestro/channels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/scratch_dir.h"
#include "tavix/core/testing/alloc_counter.h"

namespace tavix::hidmaestro {
namespace {

using namespace std::chrono_literals;
using pivora::platform::ObjectError;
using pivora::platform::SharedEvent;
using pivora::platform::SharedMapping;
using pivora::platform::SharedObjects;

std::uint32_t u32(std::span<std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void set_u32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

class Channels : public ::testing::Test {
 protected:
  void SetUp() override {
    objects_ = pivora::platform::open_shared_objects(pivora::platform::Context(dir_));
  }

  std::unique_ptr<SharedMapping> raw(const std::string& name, std::size_t size) {
    auto m = objects_->open_mapping(name, size);
    EXPECT_TRUE(m.has_value()) << name;
    return m ? std::move(*m) : nullptr;
  }
  bool signalled(const std::string& event) {
    auto e = objects_->open_event(event);
    return e && (*e)->wait(0ms);
  }

  pivora::platform::testing::ScratchDir scratch_{"channels"};
  const std::filesystem::path& dir_ = scratch_.path();
  std::unique_ptr<SharedObjects> objects_;
};

TEST_F(Channels, CreatedObjectsAndTheVersionBlock) {
  auto set = create_device_channels(*objects_, 7, 0x1122334455667788ull);
  ASSERT_TRUE(set.has_value()) << set.error().display();
  auto version = raw(version_mapping_name(7), kVersionMappingSize);
  std::array<std::uint8_t, 64> expected{};
  expected[0] = 1;
  expected[4] = 4;
  expected[8] = 4;
  expected[12] = 2;
  expected[16] = 1;
  for (int i = 0; i < 8; ++i) expected[48 + i] = static_cast<std::uint8_t>(0x88 - 0x11 * i);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), version->bytes().begin()));
  EXPECT_EQ(set->input.local_sequence(), 0u);
  EXPECT_TRUE(set->input.has_companion_event());
  for (auto name : {input_ack_mapping_name(7)}) EXPECT_NE(raw(name, kInputAckMappingSize), nullptr);
  EXPECT_EQ(input_mapping_name(12), "Global\\HIDMaestroInput12");
  EXPECT_EQ(companion_event_name(0), "Global\\HIDMaestroCompanionInputEvent0");
}

TEST_F(Channels, PublishingWritesTheSlotBetweenOddAndEven) {
  auto set = create_device_channels(*objects_, 3, 1);
  ASSERT_TRUE(set.has_value());
  auto slot = raw(input_mapping_name(3), kInputMappingSize);
  set_u32(slot->bytes(), 0, 40);
  auto input = open_input_channel(*objects_, 3);
  ASSERT_TRUE(input.has_value()) << input.error().display();
  EXPECT_EQ(input->local_sequence(), 40u);

  std::memset(slot->bytes().data() + 264, 0xAB, 18);
  const std::vector<std::uint8_t> report = {1, 2, 3};
  input->publish_report(report);
  EXPECT_EQ(u32(slot->bytes(), 0), 42u);
  EXPECT_EQ(u32(slot->bytes(), 4), 3u);
  EXPECT_EQ(slot->bytes()[8], 1);
  EXPECT_EQ(slot->bytes()[10], 3);
  EXPECT_TRUE(std::all_of(slot->bytes().begin() + 264, slot->bytes().begin() + 282,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(signalled(input_event_name(3)));
  EXPECT_FALSE(signalled(companion_event_name(3)));

  GipData gip;
  gip.bytes[0] = 0x5A;
  gip.bytes[13] = 0xA5;
  std::vector<std::uint8_t> big(300);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  input->publish_report(big, &gip);
  EXPECT_EQ(u32(slot->bytes(), 0), 44u);
  EXPECT_EQ(u32(slot->bytes(), 4), 256u);
  EXPECT_EQ(slot->bytes()[8 + 255], 255);
  EXPECT_EQ(slot->bytes()[264], 0x5A);
  EXPECT_EQ(slot->bytes()[277], 0xA5);
  EXPECT_TRUE(signalled(input_event_name(3)));
  EXPECT_TRUE(signalled(companion_event_name(3)));

  // A slot left odd by a writer that died mid-report: the next report still starts odd.
  set_u32(slot->bytes(), 0, 41);
  auto reopened = open_input_channel(*objects_, 3);
  ASSERT_TRUE(reopened.has_value());
  reopened->publish_report(report);
  EXPECT_EQ(u32(slot->bytes(), 0), 44u);

  tavix::testing::AllocationCounter counter;
  reopened->publish_report(report, &gip);
  EXPECT_EQ(counter.count(), 0u);
}

TEST_F(Channels, WaitForAck) {
  auto set = create_device_channels(*objects_, 4, 1);
  ASSERT_TRUE(set.has_value());
  auto slot = raw(input_mapping_name(4), kInputMappingSize);
  auto ack_block = raw(input_ack_mapping_name(4), kInputAckMappingSize);
  auto ack = open_input_ack_channel(*objects_, 4);
  ASSERT_TRUE(ack.has_value());
  const std::vector<std::uint8_t> report = {1};

  auto input = open_input_channel(*objects_, 4);
  input->publish_report(report);  // sequence 2
  set_u32(ack_block->bytes(), 0, 2);
  EXPECT_TRUE(ack->wait_for_ack(*input, 0ms));
  set_u32(ack_block->bytes(), 0, 10);  // ahead
  EXPECT_TRUE(ack->wait_for_ack(*input, 0ms));
  set_u32(ack_block->bytes(), 0, 0);
  EXPECT_FALSE(ack->wait_for_ack(*input, 0ms));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ack->wait_for_ack(*input, 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  // Across the wrap of the counter: 2 is after 4294967294.
  set_u32(slot->bytes(), 0, 4294967292u);
  auto wrapped = open_input_channel(*objects_, 4);
  wrapped->publish_report(report);
  EXPECT_EQ(wrapped->local_sequence(), 4294967294u);
  set_u32(ack_block->bytes(), 0, 2);
  EXPECT_TRUE(ack->wait_for_ack(*wrapped, 0ms));
  set_u32(ack_block->bytes(), 0, 4294967290u);
  EXPECT_FALSE(ack->wait_for_ack(*wrapped, 0ms));

  // An acknowledgement that arrives while waiting ends the wait.
  auto driver_event = objects_->open_event(input_ack_event_name(4));
  ASSERT_TRUE(driver_event.has_value());
  std::thread driver([&] {
    std::this_thread::sleep_for(20ms);
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(ack_block->bytes().data()))
        .store(4294967294u, std::memory_order_release);
    (*driver_event)->set();
  });
  EXPECT_TRUE(ack->wait_for_ack(*wrapped, 5s));
  driver.join();
}

TEST_F(Channels, Snapshots) {
  auto set = create_device_channels(*objects_, 5, 1);
  ASSERT_TRUE(set.has_value());
  auto block = raw(input_ack_mapping_name(5), kInputAckMappingSize);
  std::vector<std::vector<std::uint8_t>> entries;
  for (int i = 0; i < 9; ++i)
    entries.push_back(std::vector<std::uint8_t>(i == 0 ? 100 : i, 0x40 + i));
  std::vector<std::span<const std::uint8_t>> views(entries.begin(), entries.end());
  set->ack.publish_snapshots(views);
  EXPECT_EQ(u32(block->bytes(), 8), 2u);
  EXPECT_EQ(u32(block->bytes(), 12), 8u);
  EXPECT_EQ(u32(block->bytes(), 16), 80u);
  EXPECT_EQ(block->bytes()[20 + 79], 0x40);
  EXPECT_EQ(u32(block->bytes(), 16 + 84 * 7), 7u);
  EXPECT_EQ(block->bytes()[20 + 84 * 7], 0x47);
  views.resize(1);
  set->ack.publish_snapshots(views);
  EXPECT_EQ(u32(block->bytes(), 8), 4u);
  EXPECT_EQ(u32(block->bytes(), 12), 1u);
}

// Writes report `number` into its slot as the driver does.
void write_slot(std::span<std::uint8_t> ring, std::uint32_t number, std::uint8_t fill,
                std::uint16_t length, std::uint8_t header0 = 0) {
  const std::size_t slot = 8 + kOutputSlotSize * ((number - 1) % kOutputRingSlots);
  set_u32(ring, slot, number);
  ring[slot + 4] = header0;
  ring[slot + 5] = 7;
  ring[slot + 6] = static_cast<std::uint8_t>(length);
  ring[slot + 7] = static_cast<std::uint8_t>(length >> 8);
  std::memset(ring.data() + slot + 8, fill, 256);
}

TEST_F(Channels, OutputRing) {
  auto created = create_output_ring(*objects_, 6);
  ASSERT_TRUE(created.has_value());
  auto ring = raw(output_ring_name(6), kOutputRingSize);
  write_slot(ring->bytes(), 1, 0x11, 3, 1);
  set_u32(ring->bytes(), 0, 1);
  auto first = created->next_report();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->header0, 1);
  EXPECT_EQ(first->header1, 7);
  EXPECT_EQ(std::vector<std::uint8_t>(first->bytes().begin(), first->bytes().end()),
            (std::vector<std::uint8_t>{0x11, 0x11, 0x11}));
  EXPECT_FALSE(created->next_report().has_value());

  // Reports written before the open are not returned.
  auto opened = open_output_ring(*objects_, 6);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->last_taken(), 1u);

  // Lapped: the counter is at 100 and the reader last took 10, so 37 comes next.
  for (std::uint32_t n = 37; n <= 100; ++n)
    write_slot(ring->bytes(), n, static_cast<std::uint8_t>(n), 300);
  set_u32(ring->bytes(), 0, 100);
  OutputRing lapped(raw(output_ring_name(6), kOutputRingSize), 10);
  auto r37 = lapped.next_report();
  ASSERT_TRUE(r37.has_value());
  EXPECT_EQ(r37->length, 256);  // longer lengths are cut to the slot
  EXPECT_EQ(r37->data[0], 37);
  EXPECT_EQ(lapped.next_report()->data[0], 38);

  // A slot that does not (yet) hold the expected report gives nothing, and the same report is
  // expected next time.
  OutputRing waiting(raw(output_ring_name(6), kOutputRingSize), 100);
  set_u32(ring->bytes(), 0, 101);
  EXPECT_FALSE(waiting.next_report().has_value());
  EXPECT_EQ(waiting.last_taken(), 100u);
  write_slot(ring->bytes(), 101, 0x65, 1);
  EXPECT_EQ(waiting.next_report()->data[0], 0x65);
}

TEST_F(Channels, ErrorTextsWhenANameIsMissing) {
  EXPECT_EQ(open_input_channel(*objects_, 99).error().display(), "file-mapping failed (err 2)");
  EXPECT_EQ(open_input_ack_channel(*objects_, 99).error().display(), "file-mapping failed (err 2)");
  EXPECT_EQ(open_output_ring(*objects_, 99).error().display(), "file-mapping failed (err 2)");
  auto mapping = objects_->create_mapping(input_mapping_name(98), kInputMappingSize);
  ASSERT_TRUE(mapping.has_value());
  EXPECT_EQ(open_input_channel(*objects_, 98).error().display(),
            "event open/create failed (err 2)");
  EXPECT_EQ((ChannelError{ChannelError::Kind::MapView, 5}).display(),
            "MapViewOfFile failed (err 5)");
  EXPECT_EQ((ChannelError{ChannelError::Kind::Sddl, 1336}).display(),
            "SDDL conversion failed (err 1336)");
}

// Real objects, except that the event creation named `fail` fails.
class FailingObjects final : public SharedObjects {
 public:
  FailingObjects(SharedObjects& real, std::string fail) : real_(real), fail_(std::move(fail)) {}
  std::expected<std::unique_ptr<SharedMapping>, ObjectError> create_mapping(
      std::string_view name, std::size_t size) override {
    return real_.create_mapping(name, size);
  }
  std::expected<std::unique_ptr<SharedMapping>, ObjectError> open_mapping(
      std::string_view name, std::size_t size) override {
    return real_.open_mapping(name, size);
  }
  std::expected<std::unique_ptr<SharedEvent>, ObjectError> create_event(
      std::string_view name) override {
    if (name == fail_) return std::unexpected(ObjectError{ObjectError::Step::event, 5});
    return real_.create_event(name);
  }
  std::expected<std::unique_ptr<SharedEvent>, ObjectError> open_event(
      std::string_view name) override {
    return real_.open_event(name);
  }

 private:
  SharedObjects& real_;
  std::string fail_;
};

TEST_F(Channels, AFailedCreationClosesWhatItCreated) {
  FailingObjects failing(*objects_, removed_event_name(8));
  auto set = create_device_channels(failing, 8, 1);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().display(), "event open/create failed (err 5)");
  for (const std::string& name : {input_mapping_name(8), input_ack_mapping_name(8)}) {
    auto left = objects_->open_mapping(name, 4);
    ASSERT_FALSE(left.has_value()) << name;
    EXPECT_EQ(left.error().code, 2u);
  }
  EXPECT_FALSE(objects_->open_event(remove_event_name(8)).has_value());

  // Without its companion event a channel set still comes up; companion wake-ups are skipped.
  FailingObjects no_companion(*objects_, companion_event_name(8));
  auto partial = create_device_channels(no_companion, 8, 1);
  ASSERT_TRUE(partial.has_value());
  EXPECT_FALSE(partial->input.has_companion_event());
  GipData gip;
  partial->input.publish_report(std::vector<std::uint8_t>{1}, &gip);
}

TEST_F(Channels, ADriverInAnotherProcessNeverSeesATornReport) {
  constexpr std::uint32_t kIndex = 11;
  auto set = create_device_channels(*objects_, kIndex, 1);
  auto ring = create_output_ring(*objects_, kIndex);
  ASSERT_TRUE(set.has_value());
  ASSERT_TRUE(ring.has_value());
  const std::string out_file = (dir_ / "driver.txt").string();
  std::atomic<int> status{-1};
  std::thread driver([&] {
    const std::string command = std::string(PIVORA_HIDMAESTRO_PEER) + " driver '" + dir_.string() +
                                "' " + std::to_string(kIndex) + " > '" + out_file + "'";
    status = std::system(command.c_str());
  });

  // The driver announces itself through the output ring.
  std::optional<OutputReport> ready;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ready && std::chrono::steady_clock::now() < deadline && status < 0) {
    ready = ring->next_report();
    if (!ready) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(std::string(ready->bytes().begin(), ready->bytes().end()), "ready");

  // Reports of changing lengths and contents, published as fast as they come: a torn read would
  // mix two of them.
  std::array<std::uint8_t, 256> report;
  for (std::uint32_t k = 0; k < 20000; ++k) {
    const auto fill = static_cast<std::uint8_t>(k % 255);
    const std::size_t length = 1 + fill % 200;
    report.fill(fill);
    set->input.publish_report(std::span(report.data(), length));
  }
  report.fill(0xFF);
  bool acknowledged = false;
  for (int tries = 0; tries < 100 && !acknowledged && status < 0; ++tries) {
    set->input.publish_report(std::span(report.data(), 1 + 0xFF % 200));
    acknowledged = set->ack.wait_for_ack(set->input, 100ms);
  }
  driver.join();
  std::ifstream in(out_file);
  std::string summary;
  std::getline(in, summary);
  EXPECT_TRUE(acknowledged);
  EXPECT_EQ(status, 0) << summary;
  EXPECT_NE(summary.find("torn=0"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("reads=0 "), std::string::npos) << summary;
}

}  // namespace
}  // namespace tavix::hidmaestro
