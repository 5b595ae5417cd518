#include "haptics/apex_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "haptics/apex_session.h"
#include "haptics/apex_transport.h"
#include "haptics/testing/fake_apex.h"

namespace pivora::haptics {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::apex_descriptor;
using testing::apex_reply;
using testing::FakeApex;

std::string hex(std::span<const std::uint8_t> bytes) {
  return testing::hex_bytes(bytes);
}

TEST(ApexFrame, HeaderLengthPayloadAndChecksum) {
  struct Case {
    std::uint8_t command;
    Bytes payload;
    std::uint8_t length;
    std::uint8_t checksum;
  };
  const Case cases[] = {
      {0x53, {0x01, 0x02, 0x00}, 0x05, 0x5B},
      {0x53, {0x01, 0x12, 0x00}, 0x05, 0x6B},
      {0xA1, {}, 0x02, 0xA3},
      {0x04, {}, 0x02, 0x06},
      // The longest payload fills bytes 4 to 30; the checksum wraps.
      {0x57, Bytes(27, 0xFF), 29, static_cast<std::uint8_t>(0x57 + 29 + 27 * 0xFF)},
  };
  for (const Case& c : cases) {
    const ApexFrame f = build_apex_frame(c.command, c.payload);
    EXPECT_EQ(f[0], 0x5A);
    EXPECT_EQ(f[1], 0xA5);
    EXPECT_EQ(f[2], c.command);
    EXPECT_EQ(f[3], c.length);
    EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), f.begin() + 4));
    for (std::size_t i = 4 + c.payload.size(); i < 31; ++i) EXPECT_EQ(f[i], 0) << i;
    EXPECT_EQ(f[31], c.checksum) << int{c.command};
  }
  EXPECT_EQ(hex(build_apex_frame(0x53, Bytes{0x01, 0x02, 0x00})),
            "5aa55305010200" + std::string(48, '0') + "5b");
}

TEST(ApexFrame, OutputReportPutsTheIdFirstAndPadsToTheReportSize) {
  const ApexFrame frame = build_apex_frame(0x04, {});
  Bytes out;
  build_apex_output_report(ApexReportLayout{{5}, 64, 6}, frame, out);
  ASSERT_EQ(out.size(), 65u);
  EXPECT_EQ(out[0], 6);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin() + 1));
  EXPECT_EQ(std::count(out.begin() + 33, out.end(), 0), 32);
}

// A reply whose checksum sits `where`: right after the payload, at byte 31, or last.
enum class At { after, byte31, last };
Bytes placed(std::uint8_t command, const Bytes& payload, bool raw, At where, std::size_t n) {
  Bytes r = apex_reply(command, payload, raw);
  const std::uint8_t sum = r.back();
  r.pop_back();
  const std::size_t k = r.size();
  r.resize(n, 0);
  r[where == At::after ? k : where == At::byte31 ? 31 : n - 1] = sum;
  return r;
}

TEST(ApexReply, ParseTable) {
  const Bytes id(16, 0x42);
  struct Case {
    const char* name;
    Bytes data;
    std::uint8_t command;
    std::size_t length;
    bool raw;
    std::variant<std::monostate, Bytes, std::string> result;  // not a reply, payload, error
  };
  Bytes refusal{0x5A, 0xA5, 0x04, 0x00, 0x00, 0x07};
  refusal.push_back(static_cast<std::uint8_t>(0x04 + 0x07));
  Bytes bad_index = apex_reply(0x04, id, false);
  bad_index[3] = 2;
  bad_index.back() = static_cast<std::uint8_t>(bad_index.back() + 1);
  Bytes trailing = placed(0x04, id, false, At::after, 64);
  trailing[40] = 1;
  Bytes wrong_sum = apex_reply(0x04, id, false);
  wrong_sum.back() ^= 1;
  const Case cases[] = {
      {"checksum after the payload, zero padding", placed(0x04, id, false, At::after, 64), 0x04, 16,
       false, id},
      {"checksum at byte 31 of a 64-byte report", placed(0x04, id, false, At::byte31, 64), 0x04, 16,
       false, id},
      {"checksum in the last byte", placed(0x04, id, false, At::last, 64), 0x04, 16, false, id},
      {"exact length", apex_reply(0x04, id, false), 0x04, 16, false, id},
      {"raw", placed(0xA3, Bytes{1, 2, 3}, true, At::after, 32), 0xA3, 3, true, Bytes{1, 2, 3}},
      {"another command", apex_reply(0xA1, Bytes(11, 0), false), 0x04, 16, false, {}},
      {"another header", Bytes{0x5A, 0xA6, 0x04, 0x01, 0x00, 0x05}, 0x04, 0, false, {}},
      {"three bytes", Bytes{0x5A, 0xA5, 0x04}, 0x04, 0, false, {}},
      {"empty", Bytes{}, 0x04, 16, false, {}},
      {"refusal, whatever the length asked", refusal, 0x04, 16, false,
       std::string("APEX refused command 0x4")},
      {"unexpected index", bad_index, 0x04, 16, false, std::string("Unexpected APEX reply index")},
      {"wrong checksum", wrong_sum, 0x04, 16, false, std::string("Malformed APEX reply for 0x4")},
      {"data after the checksum", trailing, 0x04, 16, false,
       std::string("Malformed APEX reply for 0x4")},
      {"shorter than its payload", Bytes{0x5A, 0xA5, 0xA3, 0x01}, 0xA3, 20, true,
       std::string("Malformed APEX reply for 0xa3")},
  };
  for (const Case& c : cases) {
    const auto got = parse_apex_reply(c.data, c.command, c.length, c.raw);
    if (const auto* error = std::get_if<std::string>(&c.result)) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().render(), *error) << c.name;
    } else if (const auto* payload = std::get_if<Bytes>(&c.result)) {
      ASSERT_TRUE(got.has_value() && got->has_value()) << c.name;
      EXPECT_EQ(Bytes((*got)->begin(), (*got)->end()), *payload) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().render();
      EXPECT_FALSE(got->has_value()) << c.name;
    }
  }
}

// Descriptor items.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Bytes kVendorPage{0x06, 0xA0, 0xFF};
const Bytes kGenericPage{0x05, 0x01};
const Bytes kCollection{0xA1, 0x01};
const Bytes kEnd{0xC0};
Bytes id(std::uint8_t v) {
  return {0x85, v};
}
Bytes input_bytes(std::uint8_t n) {
  return {0x75, 0x08, 0x95, n, 0x81, 0x02};
}
Bytes output_bytes(std::uint8_t n) {
  return {0x75, 0x08, 0x95, n, 0x91, 0x02};
}

TEST(ApexDescriptor, ParseTable) {
  struct Case {
    const char* name;
    Bytes descriptor;
    std::variant<ApexReportLayout, std::string> result;
  };
  const std::string kSelect = "Select the APEX vendor HID interface for haptics";
  const std::string kSize = "Unsupported APEX report size";
  const Case cases[] = {
      {"ids", apex_descriptor(5, 6, 32), ApexReportLayout{{5}, 32, 6}},
      {"no ids", kVendorPage + kCollection + input_bytes(64) + output_bytes(64) + kEnd,
       ApexReportLayout{{0}, 64, 0}},
      {"two inputs ascending, feature skipped",
       kVendorPage + kCollection + id(9) + input_bytes(32) + id(3) + input_bytes(32) + id(4) +
           output_bytes(33) + Bytes{0x75, 0x08, 0x95, 0x02, 0xB1, 0x02} + kEnd,
       ApexReportLayout{{3, 9}, 33, 4}},
      {"items of one id add up",
       kVendorPage + kCollection + id(1) + input_bytes(16) + input_bytes(16) + output_bytes(32) +
           kEnd,
       ApexReportLayout{{1}, 32, 1}},
      {"inner collection of another page stays vendor",
       kVendorPage + kCollection + kGenericPage + kCollection + id(2) + input_bytes(32) +
           output_bytes(32) + kEnd + kEnd,
       ApexReportLayout{{2}, 32, 2}},
      {"globals restored by pop",
       kVendorPage + Bytes{0xA4} + kGenericPage + Bytes{0xB4} + kCollection + id(1) +
           input_bytes(32) + output_bytes(32) + kEnd,
       ApexReportLayout{{1}, 32, 1}},
      {"two vendor outputs",
       kVendorPage + kCollection + id(1) + input_bytes(32) + output_bytes(32) + id(2) +
           output_bytes(32) + kEnd,
       kSelect},
      {"no vendor output", kVendorPage + kCollection + id(1) + input_bytes(32) + kEnd, kSelect},
      {"no vendor input", kVendorPage + kCollection + id(1) + output_bytes(32) + kEnd, kSelect},
      {"not the vendor page",
       kGenericPage + kCollection + id(1) + input_bytes(32) + output_bytes(32) + kEnd, kSelect},
      {"reports outside the collection", kVendorPage + id(1) + input_bytes(32) + output_bytes(32),
       kSelect},
      {"collection left open",
       kVendorPage + kCollection + id(1) + input_bytes(32) + output_bytes(32), kSelect},
      {"push left on the stack",
       kVendorPage + Bytes{0xA4} + kCollection + id(1) + input_bytes(32) + output_bytes(32) + kEnd,
       kSelect},
      {"output of 31 bytes", apex_descriptor(5, 6, 31), kSize},
      {"output of 65 bytes",
       kVendorPage + kCollection + id(1) + input_bytes(32) + output_bytes(65) + kEnd, kSize},
      {"output of 64 bytes",
       kVendorPage + kCollection + id(1) + input_bytes(32) + output_bytes(64) + kEnd,
       ApexReportLayout{{1}, 64, 1}},
      {"bits not a multiple of 8",
       kVendorPage + kCollection + id(1) + input_bytes(32) +
           Bytes{0x75, 0x07, 0x95, 0x41, 0x91, 0x02} + kEnd,
       kSize},
      {"input of 65 bytes",
       kVendorPage + kCollection + id(1) + input_bytes(65) + output_bytes(32) + kEnd, kSize},
      {"report id beyond a byte",
       kVendorPage + kCollection + id(1) + input_bytes(32) + Bytes{0x86, 0x00, 0x01} +
           output_bytes(32) + kEnd,
       kSize},
      {"mixed ids",
       kVendorPage + kCollection + input_bytes(32) + id(1) + input_bytes(32) + output_bytes(32) +
           kEnd,
       std::string("Mixed HID report IDs")},
      {"long item", Bytes{0xFE, 0x00, 0x00}, std::string("Unsupported HID long item")},
      {"truncated two-byte item", Bytes{0x06, 0xA0}, std::string("Truncated HID descriptor")},
      {"truncated four-byte item", Bytes{0x97, 0x01, 0x02},
       std::string("Truncated HID descriptor")},
      {"pop without push", Bytes{0xB4}, std::string("Unbalanced HID globals")},
      {"end without collection", kEnd, std::string("Unbalanced HID collection")},
      {"size overflow",
       kVendorPage + kCollection + Bytes{0x77, 0xFF, 0xFF, 0xFF, 0xFF} +
           Bytes{0x95, 0x02, 0x81, 0x02},
       std::string("HID size overflow")},
      {"sum overflow",
       kVendorPage + kCollection + Bytes{0x77, 0x00, 0x00, 0x00, 0x80, 0x95, 0x01} +
           Bytes{0x81, 0x02, 0x81, 0x02},
       std::string("HID size overflow")},
      {"empty", Bytes{}, kSelect},
  };
  for (const Case& c : cases) {
    const auto got = parse_apex_report_descriptor(c.descriptor);
    if (const auto* error = std::get_if<std::string>(&c.result)) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().render(), *error) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().render();
      EXPECT_EQ(*got, std::get<ApexReportLayout>(c.result)) << c.name;
    }
  }
}

TEST(ApexMotorMap, RestorePlanWritesEachMotorsModeWithItsData) {
  const auto map = testing::apex_motor_map();
  const auto plan = plan_motor_restore(map);
  ASSERT_TRUE(plan.has_value()) << plan.error().render();
  EXPECT_EQ(hex((*plan)[0]).substr(0, 34),
            "5aa5530f010001202122232425262728"
            "29");
  EXPECT_EQ(hex((*plan)[1]).substr(0, 20), "5aa55308010102313233");
  EXPECT_EQ(hex((*plan)[2]).substr(0, 16), "5aa5530601100144");
  EXPECT_EQ(hex((*plan)[3]).substr(0, 16), "5aa5530501110000");
  for (const ApexFrame& f : *plan)
    EXPECT_EQ(f, build_apex_frame(0x53, std::span(f).subspan(4, f[3] - 2u)));

  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    const char* error;
  };
  const Case bad[] = {
      {"mode 3 of motor 0x00", 1, 3, "Unsupported APEX motor mode"},
      {"mode 3 of motor 0x01", 12, 3, "Unsupported APEX motor mode"},
      {"mode 2 of motor 0x10", 23, 2, "Unsupported APEX motor mode"},
      {"mode 2 of motor 0x11", 25, 2, "Unsupported APEX motor mode"},
      {"format 1", 0, 1, "Unsupported APEX motor map"},
  };
  for (const Case& c : bad) {
    auto changed = map;
    changed[c.offset] = c.value;
    const auto got = plan_motor_restore(changed);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().render(), c.error) << c.name;
  }
  const auto short_map = plan_motor_restore(std::span(map).first(63));
  ASSERT_FALSE(short_map.has_value());
  EXPECT_EQ(short_map.error().render(), "Unsupported APEX motor map");
}

// The transport and the transactions over the in-process device.
class ApexSessionTest : public ::testing::Test {
 protected:
  ApexSession& open_session() {
    auto transport = device_.backend().open();
    EXPECT_TRUE(transport.has_value()) << transport.error().render();
    session_.emplace(std::move(*transport), stop_, clock_);
    session_->identity = device_.identity;
    return *session_;
  }

  platform::testing::FakeClock clock_;
  FakeApex device_{clock_};
  std::atomic<bool> stop_{false};
  std::optional<ApexSession> session_;
};

TEST_F(ApexSessionTest, OpeningChecksTheInterfaceAndClosesWhatItRefuses) {
  device_.open_fails = true;
  auto refused = device_.backend().open();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().render(), "Cannot open selected APEX HID interface");
  device_.open_fails = false;
  for (int result : {0, -1, 4097}) {
    device_.descriptor_result = result;
    auto unread = device_.backend().open();
    ASSERT_FALSE(unread.has_value());
    EXPECT_EQ(unread.error().render(), "Cannot read APEX HID report descriptor") << result;
  }
  device_.descriptor_result.reset();
  device_.descriptor = apex_descriptor(5, 6, 31);
  auto small = device_.backend().open();
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().render(), "Unsupported APEX report size");
  EXPECT_EQ(device_.closes, device_.opens) << "every refused interface is closed";
  device_.descriptor = apex_descriptor();
  {
    auto open = device_.backend().open();
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->layout(), (ApexReportLayout{{5}, 32, 6}));
  }
  EXPECT_EQ(device_.closes, device_.opens) << "dropping the transport closes the device";
}

TEST_F(ApexSessionTest, ReadsKeepTheReportsOfTheInputIds) {
  struct Case {
    std::vector<std::uint8_t> ids;
    Bytes report;
    Bytes data;
  };
  const Bytes ten{2, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Case cases[] = {
      {{0}, ten, ten},
      {{1, 2}, ten, Bytes(ten.begin() + 1, ten.end())},
      {{1, 2}, Bytes{3, 1, 2, 3}, Bytes{}},
      {{}, ten, Bytes{}},
  };
  for (const Case& c : cases) {
    ApexTransport transport = device_.transport_with(ApexReportLayout{c.ids, 32, 6});
    device_.reports.push_back(c.report);
    auto got = transport.read_report(0);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(Bytes(got->begin(), got->end()), c.data) << hex(c.report);
  }
  // Nothing pending: an empty read at once; a lost device: an error.
  ApexTransport transport = device_.transport_with(ApexReportLayout{{5}, 32, 6});
  const auto before = clock_.t;
  auto nothing = transport.read_report(0);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
  EXPECT_EQ(clock_.t, before);
  device_.lost = true;
  auto lost = transport.read_report(0);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().render(), "APEX HID connection lost");
}

TEST_F(ApexSessionTest, AShortWriteNamesTheCount) {
  auto transport = device_.backend().open();
  ASSERT_TRUE(transport.has_value());
  for (int result : {32, -1}) {
    device_.fail_write = device_.writes + 1;
    device_.fail_result = result;
    auto written = transport->write_frame(build_apex_frame(0x04, {}));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().render(),
              "APEX HID write failed or was incomplete (" + std::to_string(result) + ")");
  }
  EXPECT_TRUE(transport->write_frame(build_apex_frame(0x04, {})).has_value());
}

TEST_F(ApexSessionTest, CommandDrainsWritesAndWaitsForItsReply) {
  ApexSession& session = open_session();
  // An old answer with another identity waits in the device: the drain discards it.
  device_.queue_report(apex_reply(0x04, Bytes(16, 0x99), false));
  device_.queue_report(Bytes{1, 2, 3});
  auto identity = apex_command(session, 0x04, {}, 16, false, true);
  ASSERT_TRUE(identity.has_value()) << identity.error().render();
  EXPECT_EQ(*identity, device_.identity);
  EXPECT_EQ(device_.count(0x04), 1u);

  // Replies of another command are skipped until the deadline.
  device_.silent = {0x04};
  device_.on_frame = [](FakeApex& d, const ApexFrame& f) {
    if (f[2] == 0x04) d.queue_report(apex_reply(0xA1, Bytes(11, 0), false));
  };
  const auto start = clock_.t;
  auto skipped = apex_command(session, 0x04, {}, 16, false, true);
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().render(), "APEX command 0x4 timed out");
  EXPECT_GE(clock_.t - start, 300ms);
  EXPECT_LT(clock_.t - start, 306ms);
  device_.on_frame = nullptr;

  // A silent device: timed out; with the stop flag a cancellable wait ends at once.
  device_.silent = {0xA1};
  auto silent = apex_command(session, 0xA1, {}, 11, false, false);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().render(), "APEX command 0xa1 timed out");
  stop_ = true;
  const auto cancelled_at = clock_.t;
  auto cancelled = apex_command(session, 0xA1, {}, 11, false, true);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().render(), "Haptic setup cancelled");
  EXPECT_EQ(clock_.t, cancelled_at);
  auto not_cancellable = apex_command(session, 0xA1, {}, 11, false, false);
  EXPECT_EQ(not_cancellable.error().render(), "APEX command 0xa1 timed out");
  stop_ = false;

  // A refusal and a lost device end the transaction with their errors.
  device_.silent.clear();
  device_.on_frame = [](FakeApex& d, const ApexFrame& f) {
    if (f[2] == 0x01) {
      d.reports.clear();
      d.queue_report(Bytes{0x5A, 0xA5, 0x01, 0x00, 0x00, 0x05, 0x06});
    }
  };
  auto refused = apex_command(session, 0x01, {}, 25, false, true);
  EXPECT_EQ(refused.error().render(), "APEX refused command 0x1");
  device_.queue_report(Bytes{7});
  device_.lost = true;
  auto lost = apex_command(session, 0x04, {}, 16, false, true);
  EXPECT_EQ(lost.error().render(), "APEX HID connection lost");
  EXPECT_EQ(device_.count(0x04), 2u) << "a failed drain writes nothing";
}

TEST_F(ApexSessionTest, MotorMapReadsFourBlocksOfTheActiveSlot) {
  ApexSession& session = open_session();
  auto map = read_apex_motor_profile(session, true);
  ASSERT_TRUE(map.has_value()) << map.error().render();
  EXPECT_EQ(*map, Bytes(device_.motor_map.begin(), device_.motor_map.end()));
  const auto reads = device_.frames_of(0xA3);
  ASSERT_EQ(reads.size(), 4u);
  for (std::uint8_t block = 0; block < 4; ++block) {
    EXPECT_EQ(hex(std::span(reads[block]).subspan(3, 5)), "060006" + hex(Bytes{block}) + "14")
        << "every block asks for 0x14 bytes";
  }

  device_.slot = 4;
  auto bad_slot = read_apex_motor_profile(session, true);
  EXPECT_EQ(bad_slot.error().render(), "Invalid APEX motor profile slot");
  device_.slot = 1;
  device_.on_frame = [](FakeApex& d, const ApexFrame& f) {
    // Block 2 answers for another slot.
    if (f[2] == 0xA3 && f[6] == 2) {
      d.reports.pop_back();
      Bytes payload{0x00, 0x00, 0x06, 0x03, 0x40, 0x00, 0x02, 20};
      payload.resize(28, 0);
      d.queue_report(apex_reply(0xA3, payload, true));
    }
  };
  auto bad_block = read_apex_motor_profile(session, true);
  EXPECT_EQ(bad_block.error().render(), "Invalid APEX motor RAM reply");
}

TEST_F(ApexSessionTest, RestorePutsTheProfileModesBackOnce) {
  ApexSession& session = open_session();
  ASSERT_TRUE(restore_apex_motors(session).has_value());
  EXPECT_TRUE(device_.frames.empty()) << "motors not configured: nothing is sent";

  session.motors_configured = true;
  ASSERT_TRUE(restore_apex_motors(session).has_value());
  EXPECT_FALSE(session.motors_configured);
  std::string commands;
  for (const ApexFrame& f : device_.frames) commands += hex(std::span(f).subspan(2, 1)) + " ";
  EXPECT_EQ(commands, "04 53 53 a1 a3 a3 a3 a3 53 53 53 53 ");
  const auto modes = device_.frames_of(0x53);
  EXPECT_EQ(hex(std::span(modes[0]).first(7)), "5aa55305010200");
  EXPECT_EQ(hex(std::span(modes[1]).first(7)), "5aa55305011200");
  const auto plan = plan_motor_restore(device_.motor_map);
  EXPECT_TRUE(std::equal(plan->begin(), plan->end(), modes.begin() + 2));
  ASSERT_TRUE(restore_apex_motors(session).has_value());
  EXPECT_EQ(device_.frames.size(), 12u) << "the second restore sends nothing";

  // Another device answers: nothing is written to its motors.
  device_.frames.clear();
  session.motors_configured = true;
  device_.identity[15] ^= 1;
  auto changed = restore_apex_motors(session);
  EXPECT_EQ(changed.error().render(), "APEX identity changed before motor restore");
  EXPECT_EQ(device_.count(0x53), 0u);
  device_.identity[15] ^= 1;

  // A failed release write is reported after the plan is written; a failed map read wins.
  device_.frames.clear();
  session.motors_configured = true;
  device_.fail_write = device_.writes + 2;
  auto first_failed = restore_apex_motors(session);
  EXPECT_EQ(first_failed.error().render(), "APEX HID write failed or was incomplete (-1)");
  EXPECT_EQ(device_.count(0x53), 5u) << "the second release and the four planned modes";
  session.motors_configured = true;
  device_.fail_write = device_.writes + 3;
  device_.silent = {0xA1};
  auto unread = restore_apex_motors(session);
  EXPECT_EQ(unread.error().render(), "APEX command 0xa1 timed out");
}

}  // namespace
}  // namespace pivora::haptics
