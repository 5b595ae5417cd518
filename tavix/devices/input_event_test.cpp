#include "tavix/devices/input_event.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavix::devices {
namespace {

template <typename T>
T at(const InputEvent& e, std::size_t offset) {
  T v;
  std::memcpy(&v, e.bytes().data() + offset, sizeof v);
  return v;
}

// Every byte outside the listed ranges must stay zero.
void expect_zero_except(const InputEvent& e, std::initializer_list<std::pair<int, int>> used) {
  for (int i = 0; i < 32; ++i) {
    bool in_use = false;
    for (const auto& [from, to] : used) in_use = in_use || (i >= from && i < to);
    if (!in_use) {
      EXPECT_EQ(e.bytes()[i], 0) << describe(e) << " byte " << i;
    }
  }
}

TEST(InputEvent, KindsKeepTheirFieldsAtTheirOffsets) {
  const auto b = InputEvent::button(25, true, 0x1122334455667788u);
  EXPECT_EQ(b.bytes()[0], 0);
  EXPECT_EQ(b.bytes()[1], 25);
  EXPECT_EQ(b.bytes()[2], 1);
  EXPECT_EQ(at<std::uint64_t>(b, 8), 0x1122334455667788u);
  expect_zero_except(b, {{0, 3}, {8, 16}});

  const auto a = InputEvent::axis(5, -32768, 9);
  EXPECT_EQ(a.bytes()[0], 1);
  EXPECT_EQ(at<std::int16_t>(a, 2), -32768);
  EXPECT_EQ(a.value(), -32768);
  EXPECT_EQ(a.time_ns(), 9u);
  expect_zero_except(a, {{0, 4}, {8, 16}});

  const auto t = InputEvent::touch(1, 1, true, 0.25f, 0.75f, 7);
  EXPECT_EQ(t.bytes()[0], 2);
  EXPECT_EQ(t.bytes()[3], 1);
  EXPECT_EQ(at<float>(t, 4), 0.25f);
  EXPECT_EQ(at<float>(t, 8), 0.75f);
  EXPECT_EQ(at<std::uint64_t>(t, 16), 7u);
  EXPECT_EQ(t.time_ns(), 7u);
  EXPECT_TRUE(t.down());
  expect_zero_except(t, {{0, 12}, {16, 24}});

  const auto g = InputEvent::sensor(InputKind::Gyro, 1.0f, 2.0f, 3.0f, 5, 6);
  EXPECT_EQ(g.bytes()[0], 3);
  EXPECT_EQ(at<float>(g, 12), 3.0f);
  EXPECT_EQ(at<std::uint64_t>(g, 16), 5u);
  EXPECT_EQ(at<std::uint64_t>(g, 24), 6u);
  expect_zero_except(g, {{0, 1}, {4, 32}});
  EXPECT_EQ(InputEvent::sensor(InputKind::Accel, 0, 0, 0, 0, 0).bytes()[0], 4);

  const auto r = InputEvent::removed(3);
  EXPECT_EQ(r.bytes()[0], 5);
  EXPECT_EQ(at<std::uint64_t>(r, 8), 3u);
  expect_zero_except(r, {{0, 1}, {8, 16}});

  EXPECT_EQ(InputEvent::empty().bytes()[0], 6);
  expect_zero_except(InputEvent::empty(), {{0, 1}});
  const auto err = InputEvent::error(InputError::Overflow);
  EXPECT_EQ(err.bytes()[0], 7);
  EXPECT_EQ(err.error_code(), InputError::Overflow);
}

}  // namespace
}  // namespace tavix::devices
