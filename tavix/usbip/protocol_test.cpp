#include "tavix/usbip/protocol.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/usbip/testing/fixtures.h"

namespace tavix::usbip {
namespace {

using testing::encode_submit;
using testing::encode_unlink;
using testing::Submit;

TEST(ProtocolTest, OperationHeader) {
  std::array<std::uint8_t, 8> buffer{};
  write_op_header(buffer, kOpRepImport, kStatusNoDevice);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 8>{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 4}));
  OpHeader h = decode_op_header(buffer);
  EXPECT_EQ(h.version, 0x0111);
  EXPECT_EQ(h.code, 0x0003);
  EXPECT_EQ(h.status, 4u);
}

TEST(ProtocolTest, BusidField) {
  std::array<std::uint8_t, 32> field{};
  std::memcpy(field.data(), "1-1\0garbage", 11);
  EXPECT_EQ(busid_from_bytes(field), "1-1");
  field.fill('a');
  EXPECT_EQ(busid_from_bytes(field), std::string(32, 'a'));  // no NUL: all 32 bytes
  field.fill(0);
  field[0] = '1';
  field[1] = 0xFF;
  field[2] = '1';
  EXPECT_EQ(busid_from_bytes(field),
            "1\xEF\xBF\xBD"
            "1");
}

TEST(ProtocolTest, IsoDescriptorsKeepOffsetAndLength) {
  std::vector<std::uint8_t> area(40, 0);
  store_be32(area.data(), 0);
  store_be32(area.data() + 4, 392);
  store_be32(area.data() + 8, 77);
  store_be32(area.data() + 16, 392);
  store_be32(area.data() + 20, 8);
  EXPECT_EQ(parse_iso_descriptors(area), (std::vector<IsoPacket>{{0, 392}, {392, 8}}));
}

// What follows each header, for every combination that decides it; the next message must start
// right after, so each stream ends with an unlink that must decode.
TEST(ProtocolTest, ReadUrbTakesExactlyTheBody) {
  struct Case {
    const char* what;
    Submit submit;
    std::size_t out_bytes;
    std::size_t packets;
  };
  auto with = [](std::uint32_t dir, std::int32_t length, std::int32_t packets) {
    Submit s;
    s.direction = dir;
    s.ep = 1;
    s.transfer_buffer_length = length;
    s.number_of_packets = packets;
    if (dir != 1 && length > 0) s.out_data.assign(static_cast<std::size_t>(length), 0x5A);
    for (std::int32_t i = 0; i < packets; ++i)
      s.packets.push_back({static_cast<std::uint32_t>(i) * 8, 8});
    return s;
  };
  const Case cases[] = {
      {"IN with a length carries no data", with(1, 64, -1), 0, 0},
      {"OUT of length 0", with(0, 0, -1), 0, 0},
      {"OUT of negative length", with(0, -5, -1), 0, 0},
      {"OUT with data", with(0, 7, -1), 7, 0},
      {"isochronous OUT of 3 packets", with(0, 24, 3), 24, 3},
      {"isochronous IN of 3 packets", with(1, 24, 3), 0, 3},
      {"zero packets", with(0, 0, 0), 0, 0},
      {"1024 packets", with(1, 8192, 1024), 0, 1024},
  };
  for (const Case& c : cases) {
    auto bytes = encode_submit(c.submit);
    auto unlink = encode_unlink(9, 4);
    bytes.insert(bytes.end(), unlink.begin(), unlink.end());
    MemoryReader reader(bytes);
    auto first = read_urb(reader);
    ASSERT_TRUE(first) << c.what << ": " << first.error().render();
    const auto& submit = std::get<SubmitMessage>(*first);
    EXPECT_EQ(submit.out_data.size(), c.out_bytes) << c.what;
    EXPECT_EQ(submit.packets.size(), c.packets) << c.what;
    EXPECT_EQ(submit.packets, c.submit.packets) << c.what;
    auto second = read_urb(reader);
    ASSERT_TRUE(second) << c.what;
    const auto& u = std::get<UnlinkMessage>(*second);
    EXPECT_EQ(u.seqnum, 9u);
    EXPECT_EQ(u.unlink_seqnum, 4u);
    EXPECT_EQ(reader.remaining(), 0u) << c.what;
  }
}

TEST(ProtocolTest, ReadUrbDecodesTheHeader) {
  Submit s = testing::control_submit(77, 0x80, 6, 0x0100, 0, 18);
  auto bytes = encode_submit(s);
  MemoryReader reader(bytes);
  auto m = read_urb(reader);
  ASSERT_TRUE(m);
  const UrbHeader& h = std::get<SubmitMessage>(*m).header;
  EXPECT_EQ(h.seqnum, 77u);
  EXPECT_EQ(h.direction, 1u);
  EXPECT_EQ(h.bm_request_type(), 0x80);
  EXPECT_EQ(h.b_request(), 6);
  EXPECT_EQ(h.value_high(), 1);
  EXPECT_EQ(h.w_length(), 18);
}

TEST(ProtocolTest, ReadUrbRefusals) {
  auto header = [](std::uint32_t command, std::uint32_t dir, std::int32_t length,
                   std::int32_t packets) {
    std::vector<std::uint8_t> b(kUrbHeaderSize, 0);
    store_be32(b.data(), command);
    store_be32(b.data() + 12, dir);
    store_be32(b.data() + 24, static_cast<std::uint32_t>(length));
    store_be32(b.data() + 32, static_cast<std::uint32_t>(packets));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  auto truncated_out = header(1, 0, 10, -1);
  truncated_out.resize(kUrbHeaderSize + 4);
  auto truncated_iso = header(1, 1, 0, 2);
  truncated_iso.resize(kUrbHeaderSize + 20);
  const Case cases[] = {
      {"empty", {}, "end of stream"},
      {"short header", std::vector<std::uint8_t>(47, 0), "end of stream"},
      {"1025 packets", header(1, 1, 0, 1025), "number_of_packets out of range"},
      {"-2 packets", header(1, 1, 0, -2), "number_of_packets out of range"},
      {"command 3", header(3, 0, 0, 0), "unexpected command 3"},
      {"command 0", header(0, 0, 0, 0), "unexpected command 0"},
      {"OUT above the bound", header(1, 0, kMaxOutTransferLength + 1, -1),
       "transfer_buffer_length 3145729 exceeds the limit of 3145728"},
      {"OUT cut short", truncated_out, "end of stream"},
      {"descriptors cut short", truncated_iso, "end of stream"},
  };
  for (const Case& c : cases) {
    MemoryReader reader(c.bytes);
    auto m = read_urb(reader);
    ASSERT_FALSE(m) << c.what;
    EXPECT_EQ(m.error().message, c.message) << c.what;
  }
}

// The largest claim is refused from the header alone: nothing near its size is allocated.
TEST(ProtocolTest, OversizedClaimAllocatesNothing) {
  std::vector<std::uint8_t> b(kUrbHeaderSize, 0);
  store_be32(b.data(), kCmdSubmit);
  store_be32(b.data() + 24, 0x7FFFFFFF);
  store_be32(b.data() + 32, 0xFFFFFFFF);
  b.insert(b.end(), {1, 2, 3});
  MemoryReader reader(b);
  tavix::testing::AllocationCounter counter;
  auto m = read_urb(reader);
  std::size_t allocations = counter.count();
  ASSERT_FALSE(m);
  // The error's message is the only allocation.
  EXPECT_LE(allocations, 1u);
}

TEST(ProtocolTest, InterfaceEntriesFromAlternateSettingZero) {
  DescriptorSet set = testing::fixture_descriptors("composite.json");
  std::vector<std::uint8_t> entries;
  append_interface_entries(entries, set.configuration_descriptor());
  EXPECT_EQ(entries, (std::vector<std::uint8_t>{1, 1, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(count_interface_entries(set.configuration_descriptor()), 4u);
  // A walk stops at a length below 2 and skips an interface descriptor cut by the end.
  const std::uint8_t whole[] = {9, 2, 0, 0, 1, 1, 0, 0, 0, 9, 4, 0, 0, 0, 3, 0, 0};
  EXPECT_EQ(count_interface_entries(whole), 1u);
  EXPECT_EQ(count_interface_entries(std::span(whole).first(16)), 0u);
  const std::uint8_t stop[] = {9, 2, 0, 0, 1, 1, 0, 0, 0, 1, 4, 9, 4, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(count_interface_entries(stop), 0u);
}

}  // namespace
}  // namespace tavix::usbip
