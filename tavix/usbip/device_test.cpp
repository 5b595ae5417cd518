#include "tavix/usbip/device.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/usbip/testing/fixtures.h"

namespace tavix::usbip {
namespace {

using testing::as_message;
using testing::control_submit;
using testing::decode_ret;
using testing::RecordingSink;
using testing::RetMessage;
using testing::Submit;
using Bytes = std::vector<std::uint8_t>;

class FixedClock final : public pivora::platform::MonotonicClock {
 public:
  Instant now() override { return Instant{} + std::chrono::seconds(1); }
};

class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() : device_(make("composite.json")) { EXPECT_TRUE(device_->attach(sink_)); }

  std::unique_ptr<UsbIpDevice> make(std::string_view fixture) {
    UsbIpDevice::Options options;
    options.audio.clock = &clock_;
    options.audio.start_worker = false;
    return std::make_unique<UsbIpDevice>(testing::fixture_descriptors(fixture, "SN"), "1-1",
                                         0x10001, 7, options);
  }

  // Submits and returns what the device sent in answer (nothing: no answer yet).
  std::optional<RetMessage> run(const Submit& s) {
    std::size_t before = sink_->messages().size();
    SubmitMessage m = as_message(s);
    EXPECT_TRUE(device_->submit(m));
    auto all = sink_->messages();
    if (all.size() == before) return std::nullopt;
    EXPECT_EQ(all.size(), before + 1);
    return decode_ret(all.back());
  }
  std::optional<RetMessage> control(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                    std::uint16_t index, std::uint16_t length, Bytes data = {}) {
    return run(control_submit(++seq_, type, request, value, index, length, std::move(data)));
  }
  Submit interrupt_in(std::int32_t length) {
    Submit s;
    s.seqnum = ++seq_;
    s.direction = 1;
    s.ep = 4;
    s.transfer_buffer_length = length;
    return s;
  }

  FixedClock clock_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::unique_ptr<UsbIpDevice> device_;
  std::uint32_t seq_ = 0;
};

// Control requests: the status and the bytes of each answer.
TEST_F(DeviceTest, ControlRequests) {
  const Bytes device_descriptor(device_->descriptors().device_descriptor().begin(),
                                device_->descriptors().device_descriptor().end());
  struct Case {
    const char* what;
    std::uint8_t type, request;
    std::uint16_t value, index, length;
    Bytes data;
    std::int32_t status;
    Bytes reply;                        // for acks: empty
    std::uint32_t actual = 0xFFFFFFFF;  // when not the reply's size
  };
  const Bytes stall{};
  const Case cases[] = {
      {"device descriptor", 0x80, 6, 0x0100, 0, 64, {}, 0, device_descriptor},
      {"cut to wLength",
       0x80,
       6,
       0x0100,
       0,
       8,
       {},
       0,
       Bytes(device_descriptor.begin(), device_descriptor.begin() + 8)},
      {"languages", 0x80, 6, 0x0300, 0, 255, {}, 0, {4, 3, 9, 4}},
      {"serial filled in", 0x80, 6, 0x0303, 0x0409, 255, {}, 0, {6, 3, 'S', 0, 'N', 0}},
      {"unknown string", 0x80, 6, 0x0309, 0x0409, 255, {}, -32, {}},
      {"qualifier", 0x80, 6, 0x0600, 0, 10, {}, 0, {0x0A, 6, 0, 2, 0, 0, 0, 0x40, 1, 0}},
      {"unknown type", 0x80, 6, 0x0900, 0, 10, {}, -32, {}},
      {"HID descriptor", 0x81, 6, 0x2100, 3, 9, {}, 0, {9, 0x21, 0x11, 1, 0, 1, 0x22, 0x18, 0}},
      {"report descriptor cut", 0x81, 6, 0x2200, 3, 4, {}, 0, {0x05, 0x01, 0x09, 0x05}},
      {"status of the device", 0x80, 0, 0, 0, 1, {}, 0, {1}},
      {"status of an interface", 0x81, 0, 0, 0, 2, {}, 0, {0, 0}},
      {"status OUT", 0x00, 0, 0, 0, 0, {}, -32, {}},
      {"clear feature", 0x02, 1, 0, 0x81, 0, {}, 0, {}},
      {"set address", 0x00, 5, 3, 0, 0, {}, 0, {}},
      {"request 2", 0x80, 2, 0, 0, 2, {}, -32, {}},
      {"request 4", 0x00, 4, 0, 0, 0, {}, -32, {}},
      {"request 7", 0x00, 7, 0, 0, 0, {}, -32, {}},
      {"request 12", 0x82, 12, 0, 0x84, 2, {}, -32, {}},
      {"configuration before set", 0x80, 8, 0, 0, 1, {}, 0, {0}},
      {"configuration with wLength 0", 0x80, 8, 0, 0, 0, {}, 0, {}},
      {"interface never set", 0x81, 10, 0, 1, 1, {}, 0, {0}},
      {"vendor request", 0xC0, 1, 0, 0, 4, {}, -32, {}},
      {"idle", 0xA1, 2, 0, 3, 1, {}, 0, {0}},
      {"idle OUT", 0x21, 2, 0, 3, 0, {}, -32, {}},
      {"set idle", 0x21, 10, 0, 3, 0, {}, 0, {}},
      {"set idle IN", 0xA1, 10, 0, 3, 0, {}, -32, {}},
      {"input report before any post", 0xA1, 1, 0x0101, 3, 64, {}, 0, {}},
      {"output report read", 0xA1, 1, 0x0201, 3, 64, {}, -32, {}},
      {"get report OUT", 0x21, 1, 0x0101, 3, 0, {}, -32, {}},
      {"calibration cut to 37", 0xA1, 1, 0x0302, 3, 38, {}, 0, Bytes{0x02, 0,    0,    0,    0,
                                                                     0,    0,    0x40, 0x1F, 0xC0,
                                                                     0xE0, 0x40, 0x1F, 0xC0, 0xE0,
                                                                     0x40, 0x1F, 0xC0, 0xE0, 0xF4,
                                                                     0x01, 0xF4, 0x01, 0x00, 0x20,
                                                                     0x00, 0xE0, 0x00, 0x20, 0x00,
                                                                     0xE0, 0x00, 0x20, 0x00, 0xE0,
                                                                     0,    0}},
      {"calibration too short", 0xA1, 1, 0x0302, 3, 36, {}, -32, {}},
      {"pairing info carries the unit",
       0xA1,
       1,
       0x0312,
       3,
       16,
       {},
       0,
       Bytes{0x12, 2, 0x46, 0x58, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"unknown feature", 0xA1, 1, 0x0333, 3, 64, {}, -32, {}},
      {"set report", 0x21, 9, 0x0205, 3, 3, {0x05, 0xAA, 0xBB}, 0, {}, 3},
      {"set report IN", 0xA1, 9, 0x0205, 3, 3, {}, -32, {}},
      {"unknown HID request", 0xA1, 3, 0, 3, 1, {}, -32, {}},
      {"volume", 0xA1, 0x81, 0x0200, 0x0200, 2, {}, 0, {0x00, 0xF6}},
      {"volume low byte", 0xA1, 0x81, 0x0200, 0x0200, 1, {}, 0, {0x00}},
      {"volume minimum", 0xA1, 0x82, 0x0200, 0x0200, 2, {}, 0, {0x00, 0x9C}},
      {"volume resolution", 0xA1, 0x84, 0x0200, 0x0200, 2, {}, 0, {0x00, 0x01}},
      {"mute has no range", 0xA1, 0x82, 0x0100, 0x0200, 2, {}, -32, {}},
      {"unknown unit", 0xA1, 0x81, 0x0200, 0x0900, 2, {}, -32, {}},
      {"unknown audio request", 0xA1, 0x85, 0x0200, 0x0200, 2, {}, -32, {}},
      {"set volume", 0x21, 1, 0x0200, 0x0200, 2, {0x00, 0xF0}, 0, {}, 2},
      {"volume after set", 0xA1, 0x81, 0x0200, 0x0200, 2, {}, 0, {0x00, 0xF0}},
      {"set mute from one byte", 0x21, 1, 0x0100, 0x0200, 1, {0x01}, 0, {}, 1},
      {"mute after set", 0xA1, 0x81, 0x0100, 0x0200, 2, {}, 0, {0x01, 0x00}},
      {"set on a channel not in the table", 0x21, 1, 0x0201, 0x0200, 2, {0, 0}, -32, {}},
      {"other audio OUT request", 0x21, 2, 0x0200, 0x0200, 2, {0, 0}, -32, {}},
      {"sampling frequency", 0xA2, 0x81, 0x0100, 0x01, 3, {}, 0, {0x80, 0xBB, 0x00}},
      {"set sampling frequency", 0x22, 0x01, 0x0100, 0x01, 3, {0x44, 0xAC, 0x00}, 0, {}, 3},
      {"other endpoint control", 0xA2, 0x81, 0x0200, 0x01, 3, {}, -32, {}},
      {"class request to the device", 0xA0, 6, 0, 0, 4, {}, -32, {}},
  };
  for (const Case& c : cases) {
    auto r = control(c.type, c.request, c.value, c.index, c.length, c.data);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->command, kRetSubmit) << c.what;
    EXPECT_EQ(r->seqnum, seq_) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->number_of_packets, -1) << c.what;
    EXPECT_EQ(r->payload, c.reply) << c.what;
    std::uint32_t actual =
        c.actual != 0xFFFFFFFF ? c.actual : static_cast<std::uint32_t>(c.reply.size());
    EXPECT_EQ(r->actual_length, actual) << c.what;
  }
  std::vector<OutputReport> reports;
  device_->take_output_reports(reports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (OutputReport{5, false, {0xAA, 0xBB}}));
}

TEST_F(DeviceTest, ConfigurationAndInterfaces) {
  control(0x00, 9, 1, 0, 0);
  EXPECT_EQ(control(0x80, 8, 0, 0, 1)->payload, Bytes{1});
  control(0x01, 11, 1, 1, 0);
  EXPECT_EQ(control(0x81, 10, 0, 1, 1)->payload, Bytes{1});
  // SET_CONFIGURATION stops every streaming interface.
  control(0x00, 9, 1, 0, 0);
  EXPECT_EQ(control(0x81, 10, 0, 1, 1)->payload, Bytes{0});
}

TEST_F(DeviceTest, SetReportFeatureAndEmptyData) {
  control(0x21, 9, 0x0311, 3, 0);
  control(0x21, 9, 0x0312, 3, 2, {0x12, 0x34});
  std::vector<OutputReport> reports;
  device_->take_output_reports(reports);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (OutputReport{0x11, true, {}}));
  EXPECT_EQ(reports[1], (OutputReport{0x12, true, {0x34}}));
}

TEST_F(DeviceTest, InterruptInWaitsForAPostAndIsCutToItsBuffer) {
  EXPECT_FALSE(run(interrupt_in(4)));
  const Bytes report = {0x01, 0x80, 0x80, 0x7F, 0x7F, 0x00};
  device_->post_input_report(report);
  auto m = sink_->messages();
  ASSERT_EQ(m.size(), 1u);
  RetMessage r = decode_ret(m.back());
  EXPECT_EQ(r.seqnum, 1u);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.payload, Bytes(report.begin(), report.begin() + 4));
  EXPECT_EQ(r.actual_length, 4u);
  // The answered report is not queued: the next URB waits.
  EXPECT_FALSE(run(interrupt_in(64)));
  // GET_REPORT(Input) answers the last report, whole.
  EXPECT_EQ(control(0xA1, 1, 0x0101, 3, 64)->payload, report);
  // A queued report answers a URB at once, also cut.
  device_->post_input_report(report);  // answers seq 2
  device_->post_input_report(report);  // queued
  auto answer = run(interrupt_in(2));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload, Bytes(report.begin(), report.begin() + 2));
}

TEST_F(DeviceTest, InterruptOutQueuesAReport) {
  Submit s;
  s.seqnum = 40;
  s.direction = 0;
  s.ep = 3;
  s.out_data = {0x02, 0xFF, 0x01};
  s.transfer_buffer_length = 3;
  auto r = run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->actual_length, 3u);
  s.out_data.clear();
  s.transfer_buffer_length = 0;
  run(s);
  std::vector<OutputReport> reports;
  device_->take_output_reports(reports);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (OutputReport{2, false, {0xFF, 0x01}}));
  EXPECT_EQ(reports[1], (OutputReport{0, false, {}}));
}

TEST_F(DeviceTest, UnknownAndBulkEndpointsStall) {
  Submit s;
  s.direction = 1;
  s.ep = 5;
  EXPECT_EQ(run(s)->status, kStatusStall);
  s.direction = 0;
  s.ep = 4;  // 0x04 OUT does not exist; 0x84 does
  EXPECT_EQ(run(s)->status, kStatusStall);
}

TEST_F(DeviceTest, PostingDepth) {
  const Bytes a{1}, b{2}, c{3};
  auto queued = [&] {
    std::vector<Bytes> out;
    for (;;) {
      auto r = run(interrupt_in(64));
      if (!r) break;
      out.push_back(r->payload);
    }
    return out;
  };
  // Depth 1 keeps only the newest.
  EXPECT_EQ(device_->post_input_report(a, 1, false), 0u);
  EXPECT_EQ(device_->post_input_report(b, 1, false), 1u);
  EXPECT_EQ(queued(), (std::vector<Bytes>{b}));
  // The URB that found nothing waits and takes the next post; clear it with a reset.
  device_->reset();
  // A queued run: a plain repeat of the last report is skipped, anything else joins the queue.
  EXPECT_EQ(device_->post_input_report(a, 16, true), 0u);
  EXPECT_EQ(device_->post_input_report(b, 16, false), 0u);
  EXPECT_EQ(device_->post_input_report(b, 1, false), 0u);
  EXPECT_EQ(device_->post_input_report(c, 1, false), 0u);
  EXPECT_EQ(queued(), (std::vector<Bytes>{a, b, c}));
  device_->reset();
  // Depth 16 keeps at most 16 and counts what it dropped.
  std::size_t dropped = 0;
  for (std::uint8_t i = 0; i < 20; ++i) dropped += device_->post_input_report(Bytes{i}, 16, i == 0);
  EXPECT_EQ(dropped, 4u);
  auto all = queued();
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all.front(), Bytes{4});
  EXPECT_EQ(all.back(), Bytes{19});
}

// Answers to interrupt IN URBs never wait on the connection. One it cannot take at once leaves
// the URB waiting and the report queued; at depth 1 a newer report replaces it, so the host never
// gets a stale state after a fresher one; queued runs keep their order. The next post or URB,
// once the connection takes answers again, sends what waits.
TEST_F(DeviceTest, AnswersTheConnectionCannotTakeWait) {
  const Bytes a{1}, b{2}, c{3};
  struct Case {
    const char* what;
    std::size_t depth;
    bool urb_first;              // the URB waits before the busy posts, or arrives among them
    Bytes post_after;            // posted once the connection takes answers again (none: a URB)
    std::vector<Bytes> answers;  // in the order of the URBs
  };
  const Case cases[] = {
      {"depth 1, URB waiting", 1, true, c, {c}},
      {"depth 1, URB arriving", 1, false, c, {c}},
      {"depth 1, a second URB sends the newest", 1, true, {}, {b}},
      {"queued run keeps its order", 16, true, c, {a, b, c}},
  };
  for (const Case& k : cases) {
    device_->reset();
    const std::size_t before = sink_->messages().size();
    auto urb = [&] {
      SubmitMessage m = as_message(interrupt_in(64));
      EXPECT_TRUE(device_->submit(m)) << k.what;
      return m.header.seqnum;
    };
    std::vector<std::uint32_t> urbs;
    if (k.urb_first) urbs.push_back(urb());
    sink_->set_busy(true);
    (void)device_->post_input_report(a, k.depth, k.depth == kDeepReportDepth);
    if (!k.urb_first) urbs.push_back(urb());
    (void)device_->post_input_report(b, k.depth, false);
    EXPECT_EQ(sink_->messages().size(), before) << k.what;
    sink_->set_busy(false);
    if (k.post_after.empty()) {
      urbs.push_back(urb());
    } else {
      (void)device_->post_input_report(k.post_after, k.depth, false);
    }
    while (urbs.size() < k.answers.size()) urbs.push_back(urb());
    auto all = sink_->messages();
    ASSERT_EQ(all.size(), before + k.answers.size()) << k.what;
    for (std::size_t i = 0; i < k.answers.size(); ++i) {
      const RetMessage r = decode_ret(all[before + i]);
      EXPECT_EQ(r.seqnum, urbs[i]) << k.what;
      EXPECT_EQ(r.payload, k.answers[i]) << k.what;
    }
  }
}

TEST_F(DeviceTest, OutputReportsKeepTheNewest64) {
  for (int i = 0; i < 65; ++i) {
    control(0x21, 9, 0x0200, 3, 2, {0x05, static_cast<std::uint8_t>(i)});
  }
  std::vector<OutputReport> reports;
  device_->take_output_reports(reports);
  ASSERT_EQ(reports.size(), 64u);
  EXPECT_EQ(reports.front().payload, Bytes{1});
  EXPECT_EQ(reports.back().payload, Bytes{64});
  device_->take_output_reports(reports);
  EXPECT_TRUE(reports.empty());
}

TEST_F(DeviceTest, UnlinkOfAWaitingAndOfAnAnsweredUrb) {
  EXPECT_FALSE(run(interrupt_in(64)));  // seq 1 waits
  device_->unlink(50, 1);
  RetMessage r = decode_ret(sink_->messages().back());
  EXPECT_EQ(r.command, kRetUnlink);
  EXPECT_EQ(r.seqnum, 50u);
  EXPECT_EQ(r.status, kStatusConnReset);
  EXPECT_EQ(sink_->messages().back().size(), kUrbHeaderSize);
  // The unlinked URB is never answered: the post is queued instead.
  device_->post_input_report(Bytes{9});
  EXPECT_EQ(sink_->messages().size(), 1u);
  auto answered = run(interrupt_in(64));
  ASSERT_TRUE(answered);
  device_->unlink(51, answered->seqnum);
  EXPECT_EQ(decode_ret(sink_->messages().back()).status, 0);
}

TEST_F(DeviceTest, PortResetClearsQueuesAndConfiguration) {
  control(0x00, 9, 1, 0, 0);
  device_->post_input_report(Bytes{1});
  control(0x23, 3, 4, 1, 0);  // SET_FEATURE(PORT_RESET) to a port
  EXPECT_EQ(device_->configuration(), 0);
  EXPECT_FALSE(run(interrupt_in(64)));  // nothing queued any more
  // The last report stays for GET_REPORT.
  EXPECT_EQ(control(0xA1, 1, 0x0101, 3, 64)->payload, Bytes{1});
}

TEST_F(DeviceTest, TooManyWaitingInterruptUrbsEndTheConnection) {
  for (std::size_t i = 0; i < kMaxPendingInterruptUrbs; ++i) EXPECT_FALSE(run(interrupt_in(64)));
  SubmitMessage one_more = as_message(interrupt_in(64));
  auto r = device_->submit(one_more);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "too many pending interrupt URBs");
}

TEST_F(DeviceTest, AttachDetach) {
  auto other = std::make_shared<RecordingSink>();
  EXPECT_FALSE(device_->attach(other));  // busy
  device_->detach(other.get());          // not the installed sink: nothing happens
  EXPECT_TRUE(device_->is_connected());
  device_->disconnect();
  EXPECT_TRUE(sink_->was_shut_down());
  device_->detach(sink_.get());
  EXPECT_FALSE(device_->is_connected());
  // Detached: answers are dropped, posts still queue.
  device_->post_input_report(Bytes{1});
  EXPECT_TRUE(device_->attach(other));
  Submit s = interrupt_in(8);
  SubmitMessage m = as_message(s);
  ASSERT_TRUE(device_->submit(m));
  ASSERT_EQ(other->messages().size(), 1u);
  EXPECT_EQ(decode_ret(other->messages()[0]).payload, Bytes{1});
}

// A sink that keeps nothing, so that only the device's own allocations count.
class CountingSink final : public ReplySink {
 public:
  std::size_t messages = 0;

 protected:
  std::expected<void, Error> write_all(std::span<const std::uint8_t>) override {
    ++messages;
    return {};
  }
  void shutdown_both() override {}
};

TEST_F(DeviceTest, PostTakeAndIsConnectedAllocateNothingOnceSettled) {
  device_->detach(sink_.get());
  auto counting = std::make_shared<CountingSink>();
  ASSERT_TRUE(device_->attach(counting));
  Bytes report(64, 0x11);
  std::vector<OutputReport> reports;
  reports.reserve(kMaxOutputReports);
  auto wait_urb = [&] {
    SubmitMessage m = as_message(interrupt_in(64));
    ASSERT_TRUE(device_->submit(m));
  };
  for (int i = 0; i < 3; ++i) {
    wait_urb();
    device_->post_input_report(report);
    device_->post_input_report(report);
    device_->take_output_reports(reports);
  }
  std::size_t allocations = 0;
  {
    tavix::testing::AllocationCounter counter;
    for (int i = 0; i < 10; ++i) {
      report[1] = static_cast<std::uint8_t>(i);
      device_->post_input_report(report);
      (void)device_->post_input_report(report, 16, false);
      device_->take_output_reports(reports);
      (void)device_->is_connected();
    }
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  // Answering a waiting URB from a post allocates nothing either.
  std::vector<SubmitMessage> urbs;
  for (int i = 0; i < 4; ++i) urbs.push_back(as_message(interrupt_in(64)));
  std::size_t sent = counting->messages;
  {
    tavix::testing::AllocationCounter counter;
    for (auto& urb : urbs) {
      ASSERT_TRUE(device_->submit(urb));
      device_->post_input_report(report);
    }
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(counting->messages, sent + 4);
}

TEST(DeviceRecordTest, BytesOfTheRecord) {
  UsbIpDevice::Options options;
  options.audio.start_worker = false;
  UsbIpDevice device(testing::fixture_descriptors("composite.json"), "1-12", 0x1000C, 0, options);
  std::array<std::uint8_t, kDeviceRecordSize> record;
  record.fill(0xEE);
  write_device_record(device, record);
  std::array<std::uint8_t, kDeviceRecordSize> expected{};
  std::memcpy(expected.data(), "/tavix/1-12", 11);
  std::memcpy(expected.data() + 256, "1-12", 4);
  const std::uint8_t tail[] = {0,    0,    0,    1,    0,    0,    0, 12, 0, 0, 0, 3,
                               0x05, 0x4C, 0x0C, 0xE6, 0x01, 0x00, 0, 0,  0, 1, 1, 4};
  std::memcpy(expected.data() + 288, tail, sizeof tail);
  EXPECT_EQ(record, expected);

  // A busid longer than the field is cut to 31 bytes, the path to 255.
  UsbIpDevice long_name(testing::fixture_descriptors("plain.json"), std::string(300, 'b'), 0x10001,
                        0, options);
  write_device_record(long_name, record);
  EXPECT_EQ(record[254], 'b');
  EXPECT_EQ(record[255], 0);
  EXPECT_EQ(record[256 + 30], 'b');
  EXPECT_EQ(record[256 + 31], 0);
  EXPECT_EQ(record[296 + 3], kSpeedFull);
}

TEST(FeatureReportTest, SizesAndConditions) {
  struct Case {
    std::uint16_t pid;
    std::uint8_t id;
    std::uint16_t length;
    std::optional<std::size_t> size;
  };
  const Case cases[] = {
      {0x0CE6, 0x02, 41, 41},
      {0x0CE6, 0x02, 40, 37},
      {0x0CE6, 0x02, 37, 37},
      {0x0CE6, 0x02, 36, std::nullopt},
      {0x0CE6, 0x05, 41, 41},
      {0x0CE6, 0x05, 40, std::nullopt},
      {0x0CE6, 0x09, 20, 20},
      {0x0CE6, 0x09, 19, std::nullopt},
      {0x0CE6, 0x12, 16, 16},
      {0x0CE6, 0x20, 64, 64},
      {0x0CE6, 0x20, 63, std::nullopt},
      {0x0CE6, 0x22, 255, 64},
      {0x0CE6, 0xA3, 49, 49},
      {0x0CE6, 0xA3, 48, std::nullopt},
      {0x0CE6, 0x81, 255, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = builtin_feature_report(c.pid, c.id, c.length, 0);
    ASSERT_EQ(r.has_value(), c.size.has_value()) << int(c.id) << " " << c.length;
    if (r) {
      EXPECT_EQ(r->size(), *c.size) << int(c.id);
    }
  }
  auto ds4 = *builtin_feature_report(0x09CC, 0x05, 41, 0);
  EXPECT_EQ(Bytes(ds4.begin() + 7, ds4.begin() + 19),
            (Bytes{0x40, 0x1F, 0x40, 0x1F, 0x40, 0x1F, 0xC0, 0xE0, 0xC0, 0xE0, 0xC0, 0xE0}));
  auto ds = *builtin_feature_report(0x0CE6, 0x05, 41, 0);
  EXPECT_EQ(ds[0], 0x05);
  EXPECT_EQ(Bytes(ds.begin() + 7, ds.begin() + 11), (Bytes{0x40, 0x1F, 0xC0, 0xE0}));
  auto firmware = *builtin_feature_report(0x0CE6, 0x20, 64, 0);
  EXPECT_EQ(std::string(firmware.begin() + 1, firmware.begin() + 20), "Jul  4 202510:10:32");
  EXPECT_EQ(Bytes(firmware.begin() + 20, firmware.begin() + 24), (Bytes{0x03, 0x00, 0x04, 0x00}));
  EXPECT_EQ(Bytes(firmware.begin() + 44, firmware.begin() + 47), (Bytes{0x30, 0x06, 0x00}));
  EXPECT_EQ(firmware[56], 0x06);
  auto edge = *builtin_feature_report(0x0DF2, 0x20, 64, 0);
  EXPECT_EQ(Bytes(edge.begin() + 22, edge.begin() + 24), (Bytes{0x44, 0x00}));
  EXPECT_EQ(Bytes(edge.begin() + 44, edge.begin() + 46), (Bytes{0x17, 0x02}));
  auto bt = *builtin_feature_report(0x0CE6, 0xA3, 49, 0);
  EXPECT_EQ(std::string(bt.begin() + 1, bt.begin() + 12), "Aug  3 2013");
  EXPECT_EQ(std::string(bt.begin() + 17, bt.begin() + 25), "07:01:12");
  EXPECT_EQ(Bytes(bt.begin() + 34, bt.begin() + 37), (Bytes{0x01, 0x00, 0x31}));
  EXPECT_EQ(bt[48], 0x00);
  EXPECT_EQ(bt[47], 0x03);
}

TEST(FeatureReportTest, OtherVendorsStall) {
  UsbIpDevice::Options options;
  options.audio.start_worker = false;
  UsbIpDevice device(testing::fixture_descriptors("plain.json"), "1-1", 0x10001, 0, options);
  auto sink = std::make_shared<RecordingSink>();
  device.attach(sink);
  SubmitMessage m = as_message(control_submit(1, 0xA1, 1, 0x0302, 0, 64));
  ASSERT_TRUE(device.submit(m));
  EXPECT_EQ(decode_ret(sink->messages().back()).status, kStatusStall);
}

}  // namespace
}  // namespace tavix::usbip
