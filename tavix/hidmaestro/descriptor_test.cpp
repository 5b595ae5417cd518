#include "tavix/hidmaestro/descriptor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tavix::hidmaestro {
namespace {

using Bytes = std::vector<std::uint8_t>;

ReportLayout walk(const Bytes& bytes) {
  return parse_report_descriptor(bytes);
}

std::vector<std::uint16_t> usages(const ReportLayout& l) {
  std::vector<std::uint16_t> out;
  for (const auto& f : l.fields) out.push_back(f.usage);
  return out;
}

TEST(ReportDescriptor, ReadsFieldsWithTheGlobalsInForce) {
  const Bytes d = {0x05, 0x01, 0x09, 0x30, 0x09, 0x31,   // generic desktop, X, Y
                   0x15, 0x81, 0x25, 0x7F,               // -127..127
                   0x75, 0x08, 0x95, 0x02, 0x81, 0x02,   // 2 x 8 bits
                   0x15, 0x00, 0x25, 0xFF,               // 0..255: FF read unsigned
                   0x75, 0x04, 0x95, 0x01, 0x81, 0x03};  // a constant nibble
  const ReportLayout l = walk(d);
  ASSERT_EQ(l.fields.size(), 3u);
  EXPECT_EQ(l.fields[0], (ReportField{0, 8, -127, 127, 2, 1, 0x30, false}));
  EXPECT_EQ(l.fields[1], (ReportField{8, 8, -127, 127, 2, 1, 0x31, false}));
  EXPECT_EQ(l.fields[2], (ReportField{16, 4, 0, 255, 1, 1, 0, true}));
  EXPECT_EQ(l.total_bits, 20u);
  EXPECT_EQ(l.report_id, 0);
}

TEST(ReportDescriptor, NegativeMaximumStaysSignedWhenTheMinimumIs) {
  const ReportLayout l = walk({0x15, 0x80, 0x25, 0xFF, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02});
  ASSERT_EQ(l.fields.size(), 1u);
  EXPECT_EQ(l.fields[0].logical_min, -128);
  EXPECT_EQ(l.fields[0].logical_max, -1);
}

TEST(ReportDescriptor, OnlyTheFirstReportIdsInputsFormTheLayout) {
  const Bytes d = {0x85, 0x01, 0x05, 0x09, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02,  // id 1: 4 bits
                   0x85, 0x02, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02,              // id 2: 24 bits
                   0x85, 0x01, 0x75, 0x04, 0x95, 0x01, 0x81, 0x02};             // id 1 again
  const ReportLayout l = walk(d);
  EXPECT_EQ(l.report_id, 1);
  ASSERT_EQ(l.fields.size(), 5u);
  EXPECT_EQ(l.fields[4].bit_offset, 4);  // report 2 moved nothing
  EXPECT_EQ(l.total_bits, 8u);
}

TEST(ReportDescriptor, UsagesFromListsRangesAndFourByteItems) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::uint16_t> usages;
    std::uint16_t page;
  };
  const Case cases[] = {
      {"range past its end repeats the maximum",
       {0x05, 0x09, 0x19, 0x01, 0x29, 0x0E, 0x75, 0x01, 0x95, 0x10, 0x81, 0x02},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14, 14},
       9},
      {"list shorter than the count gives 0",
       {0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x75, 0x08, 0x95, 0x03, 0x81, 0x02},
       {0x30, 0x31, 0},
       1},
      {"four-byte usage sets the page",
       {0x05, 0x01, 0x0B, 0x05, 0x00, 0x09, 0x00, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02},
       {5},
       9},
      {"locals end with each main item",
       {0x09, 0x30, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
       {0},
       0},
  };
  for (const Case& c : cases) {
    const ReportLayout l = walk(c.bytes);
    EXPECT_EQ(usages(l), c.usages) << c.name;
    ASSERT_FALSE(l.fields.empty()) << c.name;
    EXPECT_EQ(l.fields.back().usage_page, c.page) << c.name;
  }
}

TEST(ReportDescriptor, TruncatedAndLongItems) {
  // The last item's data runs past the end: it reads as 0, so the count is 0.
  EXPECT_TRUE(walk({0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x95}).fields.size() == 2);
  EXPECT_EQ(walk({0x75, 0x08, 0x96, 0x01}).total_bits, 0u);

  // A long item's data is skipped whole, so bytes inside it that look like items are not read
  // and the items after it are.
  const Bytes d = {0xFE, 0x04, 0x10, 0x95, 0x05, 0x81, 0x02,  // long item, 4 data bytes
                   0x75, 0x08, 0x95, 0x01, 0x81, 0x02};
  const ReportLayout l = walk(d);
  ASSERT_EQ(l.fields.size(), 1u);
  EXPECT_EQ(l.fields[0].bit_size, 8);
  EXPECT_EQ(l.total_bits, 8u);

  // A long item cut short ends the walk without reading past the end.
  EXPECT_TRUE(walk({0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xFE, 0xFF}).fields.size() == 1);
  EXPECT_TRUE(walk({0xFE}).fields.empty());
}

TEST(ReportDescriptor, AHugeCountIsCappedButStillCounted) {
  const ReportLayout l = walk({0x75, 0x01, 0x97, 0x00, 0x00, 0x01, 0x00, 0x81, 0x02});
  EXPECT_EQ(l.fields.size(), kMaxReportFields);
  EXPECT_EQ(l.total_bits, 0x10000u);
}

ReportField field(int offset, int size, int lo, int hi) {
  return ReportField{offset, size, lo, hi, 1, 1, 0x30, false};
}

TEST(FieldWriter, WritesScaledValues) {
  struct Case {
    const char* name;
    ReportField f;
    int base;
    float v;
    std::array<std::uint8_t, 4> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"aligned byte, centre truncated", field(8, 8, 0, 255), 0, 0.5f, {0, 127, 0, 0}},
      {"report id moves the base", field(0, 8, 0, 255), 8, 1.0f, {0, 255, 0, 0}},
      {"aligned 16 bits little-endian", field(0, 16, 0, 0xFFFF), 0, 1.0f, {0xFF, 0xFF, 0, 0}},
      {"signed centre", field(0, 8, -127, 127), 0, 0.5f, {0, 0, 0, 0}},
      {"signed minimum", field(0, 8, -127, 127), 0, 0.0f, {0x81, 0, 0, 0}},
      {"unaligned nibble", field(4, 4, 0, 15), 0, 1.0f, {0xF0, 0, 0, 0}},
      {"unaligned 12 bits across bytes", field(4, 12, 0, 4095), 0, 1.0f, {0xF0, 0xFF, 0, 0}},
      {"saturates above 1", field(0, 8, 0, 200), 0, 7.0f, {200, 0, 0, 0}},
      {"saturates below 0", field(0, 8, 10, 200), 0, -3.0f, {10, 0, 0, 0}},
      {"NaN gives 0, clamped into the range", field(0, 8, 10, 200), 0, nan, {10, 0, 0, 0}},
      {"NaN on a signed range", field(0, 8, -5, 5), 0, nan, {0, 0, 0, 0}},
      {"maximum below minimum is skipped", field(0, 8, 5, 4), 0, 1.0f, {0, 0, 0, 0}},
      {"zero size writes nothing", field(0, 0, 0, 1), 0, 1.0f, {0, 0, 0, 0}},
      {"negative start writes nothing", field(-8, 8, 0, 255), 0, 1.0f, {0, 0, 0, 0}},
      {"huge range saturates at 32 bits",
       field(0, 32, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()),
       0,
       1.0f,
       {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 4> buf{};
    write_field_value(buf, c.base, c.f, c.v);
    EXPECT_EQ(buf, c.expected) << c.name;
  }
}

TEST(FieldWriter, NeverWritesPastTheBuffer) {
  std::array<std::uint8_t, 4> storage{0, 0, 0xAA, 0xAA};
  const std::span<std::uint8_t> buf(storage.data(), 2);
  write_field_value(buf, 0, field(8, 24, 0, 0xFFFFFF), 1.0f);
  write_field_value(buf, 0, field(12, 20, 0, 0xFFFFF), 1.0f);
  write_field_value(buf, 0, field(100, 8, 0, 255), 1.0f);
  EXPECT_EQ(storage, (std::array<std::uint8_t, 4>{0, 0xFF, 0xAA, 0xAA}));
}

TEST(FieldWriter, RawBitsRepeatPast32OnlyWhenAsked) {
  std::array<std::uint8_t, 6> a{};
  write_field_bits(a, 0, 48, 1, true);
  EXPECT_EQ(a, (std::array<std::uint8_t, 6>{1, 0, 0, 0, 1, 0}));
  std::array<std::uint8_t, 6> b{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  write_field_bits(b, 0, 48, 1, false);
  EXPECT_EQ(b, (std::array<std::uint8_t, 6>{1, 0, 0, 0, 0, 0}));
  std::array<std::uint8_t, 6> c{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  write_field_bits(c, 3, 40, 1, false);  // unaligned: first bit set, the rest cleared
  EXPECT_EQ(c, (std::array<std::uint8_t, 6>{0x0F, 0, 0, 0, 0, 0xF8}));
}

}  // namespace
}  // namespace tavix::hidmaestro
