#include "tavix/usbip/audio.h"

#include <gtest/gtest.h>

#include "tavix/usbip/device.h"
#include "tavix/usbip/testing/fixtures.h"

namespace tavix::usbip {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class ManualClock final : public pivora::platform::MonotonicClock {
 public:
  Instant now() override { return now_; }
  void advance(std::chrono::nanoseconds d) { now_ += d; }
  Instant now_ = Instant{} + 10s;
};

struct Completed {
  std::uint32_t seqnum;
  std::size_t data_size;
  std::uint32_t packet_length;
  std::uint32_t start_frame;
  Instant at;
};

class AudioTest : public ::testing::Test {
 protected:
  AudioTest() {
    const DescriptorSet set = testing::fixture_descriptors("composite.json");
    AudioStreams::Options options;
    options.clock = &clock_;
    options.start_worker = false;
    epoch_ = clock_.now();
    streams_ = std::make_unique<AudioStreams>(
        set.audio_streams(), set.audio_controls(),
        [this](const IsoUrb& urb, std::span<const std::uint8_t> data, std::uint32_t length) {
          completed_.push_back({urb.seqnum, data.size(), length, urb.start_frame, clock_.now()});
          for (std::uint8_t b : data) EXPECT_EQ(b, 0);
        },
        options);
    streams_->set_audio_sink([this](std::span<const std::uint8_t> audio) {
      sink_.emplace_back(audio.begin(), audio.end());
    });
  }

  IsoUrb out_urb(std::uint32_t seqnum, std::size_t packets, std::uint32_t packet_length = 8) {
    IsoUrb urb;
    urb.seqnum = seqnum;
    urb.interface_number = 1;
    urb.alt_setting = 1;
    for (std::size_t i = 0; i < packets; ++i) {
      urb.packets.push_back({static_cast<std::uint32_t>(i) * packet_length, packet_length});
    }
    urb.out_data.assign(packets * packet_length, static_cast<std::uint8_t>(seqnum));
    urb.has_out_data = true;
    urb.transfer_buffer_length = static_cast<std::uint32_t>(urb.out_data.size());
    return urb;
  }

  // Runs the worker's passes every 100 µs up to `until` from now.
  void run_for(std::chrono::microseconds until) {
    Instant end = clock_.now() + until;
    while (clock_.now() < end) {
      streams_->service(clock_.now());
      clock_.advance(100us);
    }
    streams_->service(clock_.now());
  }

  ManualClock clock_;
  Instant epoch_;
  std::unique_ptr<AudioStreams> streams_;
  std::vector<Completed> completed_;
  std::vector<Bytes> sink_;
};

TEST_F(AudioTest, UrbsCompleteAtTheRealTimePace) {
  for (std::uint32_t s = 1; s <= 3; ++s) ASSERT_TRUE(streams_->submit(out_urb(s, 8)));
  run_for(30ms);
  ASSERT_EQ(completed_.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    auto due = epoch_ + std::chrono::milliseconds(8 * (i + 1));
    EXPECT_EQ(completed_[i].seqnum, i + 1);
    EXPECT_GE(completed_[i].at, due);
    EXPECT_LT(completed_[i].at, due + 200us);
    // start_frame: whole milliseconds from creation to the deadline.
    EXPECT_EQ(completed_[i].start_frame, 8 * (i + 1));
    EXPECT_EQ(completed_[i].packet_length, 0u);
  }
  ASSERT_EQ(sink_.size(), 3u);
  EXPECT_EQ(sink_[1], Bytes(64, 2));
}

TEST_F(AudioTest, PacingRestartsAfterFallingBehind) {
  ASSERT_TRUE(streams_->submit(out_urb(1, 8)));
  run_for(8ms);
  ASSERT_EQ(completed_.size(), 1u);
  // 70 ms after the deadline: pacing restarts from the arrival.
  clock_.advance(70ms);
  Instant arrival = clock_.now();
  ASSERT_TRUE(streams_->submit(out_urb(2, 8)));
  run_for(9ms);
  ASSERT_EQ(completed_.size(), 2u);
  EXPECT_GE(completed_[1].at, arrival + 8ms);
  // 30 ms after that deadline: the previous deadline plus 8 ms, already past, completes at the
  // next pass.
  clock_.advance(30ms);
  Instant late = clock_.now();
  ASSERT_TRUE(streams_->submit(out_urb(3, 8)));
  streams_->service(clock_.now());
  ASSERT_EQ(completed_.size(), 3u);
  EXPECT_EQ(completed_[2].at, late);
}

TEST_F(AudioTest, InUrbsAnswerSilence) {
  IsoUrb urb;
  urb.seqnum = 5;
  urb.in = true;
  urb.interface_number = 2;
  urb.alt_setting = 1;
  for (std::uint32_t i = 0; i < 10; ++i) urb.packets.push_back({i * 196, 196});
  ASSERT_TRUE(streams_->submit(std::move(urb)));
  run_for(11ms);
  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_EQ(completed_[0].data_size, 1920u);
  EXPECT_EQ(completed_[0].packet_length, 192u);
  EXPECT_EQ(streams_->in_bytes_per_ms(), 192u);
}

TEST_F(AudioTest, MalformedPacketLayoutsDropTheAudioOnly) {
  struct Case {
    const char* what;
    std::vector<IsoPacket> packets;
    std::size_t data;
  };
  const Case cases[] = {
      {"length not a multiple of 8", {{0, 12}}, 16},
      {"packets overlap", {{0, 16}, {8, 8}}, 32},
      {"past the data", {{0, 16}, {16, 24}}, 32},
      {"no packets", {}, 16},
  };
  std::uint32_t seq = 10;
  for (const Case& c : cases) {
    IsoUrb urb = out_urb(++seq, 0);
    urb.packets = c.packets;
    urb.out_data.assign(c.data, 1);
    sink_.clear();
    completed_.clear();
    ASSERT_TRUE(streams_->submit(std::move(urb)));
    run_for(3ms);
    ASSERT_EQ(completed_.size(), 1u) << c.what;
    ASSERT_EQ(sink_.size(), 1u) << c.what;
    EXPECT_TRUE(sink_[0].empty()) << c.what;
  }
  // Gaps between packets are allowed; the payloads are joined.
  IsoUrb gaps = out_urb(99, 0);
  gaps.packets = {{0, 8}, {16, 8}};
  gaps.out_data = Bytes(24, 0);
  gaps.out_data[16] = 7;
  sink_.clear();
  ASSERT_TRUE(streams_->submit(std::move(gaps)));
  run_for(3ms);
  ASSERT_EQ(sink_.size(), 1u);
  EXPECT_EQ(sink_[0].size(), 16u);
  EXPECT_EQ(sink_[0][8], 7);
}

TEST_F(AudioTest, StoppingTheOutStreamDiscardsPendingAudio) {
  ASSERT_TRUE(streams_->submit(out_urb(1, 8)));
  run_for(9ms);
  ASSERT_EQ(sink_.size(), 1u);
  ASSERT_TRUE(streams_->submit(out_urb(2, 8)));
  streams_->set_interface(1, 1);
  streams_->set_interface(1, 0);
  ASSERT_EQ(sink_.size(), 2u);
  EXPECT_TRUE(sink_[1].empty());
  run_for(9ms);
  // The URB still completes but its audio belongs to the stopped stream.
  EXPECT_EQ(completed_.size(), 2u);
  EXPECT_EQ(sink_.size(), 2u);
  // Setting the alternate setting it already has changes nothing.
  streams_->set_interface(1, 0);
  EXPECT_EQ(sink_.size(), 2u);
  // A reset forgets the pending URBs: never answered.
  ASSERT_TRUE(streams_->submit(out_urb(3, 8)));
  streams_->reset();
  EXPECT_TRUE(sink_.back().empty());
  run_for(10ms);
  EXPECT_EQ(completed_.size(), 2u);
}

TEST_F(AudioTest, AutoActivationFallsBackAfterSilence) {
  EXPECT_EQ(streams_->current_alt_setting(1), 0);
  ASSERT_TRUE(streams_->submit(out_urb(1, 1)));
  EXPECT_EQ(streams_->current_alt_setting(1), 1);
  run_for(150ms);
  EXPECT_EQ(streams_->current_alt_setting(1), 1);
  run_for(350ms);
  EXPECT_EQ(streams_->current_alt_setting(1), 0);
  // An interface the host set explicitly is never switched by URBs.
  streams_->set_interface(2, 0);
  IsoUrb in;
  in.in = true;
  in.interface_number = 2;
  in.alt_setting = 1;
  in.packets = {{0, 196}};
  ASSERT_TRUE(streams_->submit(std::move(in)));
  EXPECT_EQ(streams_->current_alt_setting(2), 0);
}

TEST_F(AudioTest, UnlinkAndTheLimitOfWaitingUrbs) {
  for (std::uint32_t s = 0; s < kMaxPendingIsoUrbs; ++s)
    ASSERT_TRUE(streams_->submit(out_urb(s, 1)));
  EXPECT_FALSE(streams_->submit(out_urb(1000, 1)));
  EXPECT_TRUE(streams_->unlink(5));
  EXPECT_FALSE(streams_->unlink(5));
  EXPECT_EQ(streams_->pending_count(), kMaxPendingIsoUrbs - 1);
}

// The completed isochronous RET_SUBMIT as the host reads it.
TEST(IsoReplyTest, RetSubmitLayout) {
  ReplySlot slot;
  auto sink = std::make_shared<testing::RecordingSink>();
  slot.install(sink);
  IsoUrb urb;
  urb.seqnum = 9;
  urb.in = true;
  urb.start_frame = 1234;
  urb.packets = {{0, 196}, {196, 196}};
  std::vector<std::uint8_t> buffer;
  slot.send_iso_ret_submit(buffer, urb, Bytes(384, 0), 192);
  urb.in = false;
  urb.transfer_buffer_length = 392;
  slot.send_iso_ret_submit(buffer, urb, {}, 0);
  auto messages = sink->messages();
  ASSERT_EQ(messages.size(), 2u);
  auto in = testing::decode_ret(messages[0]);
  EXPECT_EQ(in.actual_length, 384u);
  EXPECT_EQ(in.start_frame, 1234u);
  EXPECT_EQ(in.number_of_packets, 2);
  ASSERT_EQ(in.payload.size(), 384u + 32u);
  const std::uint8_t* d = in.payload.data() + 384 + 16;
  EXPECT_EQ(load_be32(d), 196u);
  EXPECT_EQ(load_be32(d + 4), 196u);
  EXPECT_EQ(load_be32(d + 8), 192u);
  EXPECT_EQ(load_be32(d + 12), 0u);
  auto out = testing::decode_ret(messages[1]);
  EXPECT_EQ(out.actual_length, 392u);
  ASSERT_EQ(out.payload.size(), 32u);
  EXPECT_EQ(load_be32(out.payload.data() + 8), 196u);
}

// The worker thread on the real clock: a URB completes close to its deadline.
TEST(AudioWorkerTest, CompletesOnTheRealClock) {
  const DescriptorSet set = testing::fixture_descriptors("composite.json");
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Instant> completed;
  AudioStreams streams(set.audio_streams(), set.audio_controls(),
                       [&](const IsoUrb&, std::span<const std::uint8_t>, std::uint32_t) {
                         std::lock_guard lock(mutex);
                         completed = std::chrono::steady_clock::now();
                         done.notify_all();
                       },
                       {});
  IsoUrb urb;
  urb.packets = {{0, 8}, {8, 8}};
  urb.interface_number = 1;
  urb.alt_setting = 1;
  Instant start = std::chrono::steady_clock::now();
  ASSERT_TRUE(streams.submit(std::move(urb)));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, 2s, [&] { return completed.has_value(); }));
  EXPECT_GE(*completed - start, 2ms);
}

}  // namespace
}  // namespace tavix::usbip
