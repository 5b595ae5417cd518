#include "tavix/hidhide/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/sim/hidhide_sim.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace tavix::hidhide {
namespace {

using pivora::platform::ControlResult;
using pivora::platform::DeviceHandle;
using pivora::platform::DeviceIo;
using pivora::platform::WindowsError;
using IoctlResult = ControlResult;
using Bytes = std::vector<std::uint8_t>;

// A device that answers each call from a script and records what it was sent.
class ScriptedDevice final : public DeviceHandle {
 public:
  struct Answer {
    IoctlResult result;
    Bytes output;  // copied into the caller's buffer, as far as it reaches
  };
  struct Call {
    std::uint32_t code;
    Bytes input;
    std::size_t output_size;
  };
  std::deque<Answer> answers;
  std::vector<Call> calls;

  std::expected<std::uint32_t, WindowsError> control(std::uint32_t code,
                                                     std::span<const std::uint8_t> input,
                                                     std::span<std::uint8_t> output) override {
    const ControlResult r = control_sized(code, input, output);
    if (r.error != 0) return std::unexpected(r.error);
    return r.bytes;
  }
  ControlResult control_sized(std::uint32_t code, std::span<const std::uint8_t> input,
                              std::span<std::uint8_t> output) override {
    calls.push_back({code, Bytes(input.begin(), input.end()), output.size()});
    if (answers.empty()) return {1, 0};
    Answer a = answers.front();
    answers.pop_front();
    std::copy_n(a.output.begin(), std::min(a.output.size(), output.size()), output.begin());
    return a.result;
  }
};

Bytes units(std::u16string_view text) {
  Bytes out;
  for (char16_t u : text) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

TEST(HidHide, ListEncoding) {
  EXPECT_EQ(encode_hidhide_list({}), (Bytes{0, 0}));
  const std::vector<std::string> ab = {"A", "B"};
  EXPECT_EQ(encode_hidhide_list(ab), units(std::u16string_view(u"A\0B\0\0", 5)));
  const std::vector<std::string> wide = {"\xC3\xA9\xF0\x9F\x8E\xAE"};  // é and a surrogate pair
  EXPECT_EQ(encode_hidhide_list(wide), units(std::u16string_view(u"\u00E9\U0001F3AE\0\0", 5)));
}

TEST(HidHide, WritersSendTheirCodesAndLogFailures) {
  ScriptedDevice device;
  device.answers = {{{0, 0}, {}}, {{0, 0}, {}}, {{0, 0}, {}}, {{5, 0}, {}}, {{31, 0}, {}}};
  const std::vector<std::string> list = {"HID\\X"};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(set_hidhide_blacklist(device, list));
  EXPECT_TRUE(set_hidhide_whitelist(device, {}));
  EXPECT_TRUE(set_hidhide_active(device, true));
  EXPECT_FALSE(set_hidhide_blacklist(device, list));
  EXPECT_FALSE(set_hidhide_active(device, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[helper:hidhide] ioctl_set(code=0x8001600C) failed: GetLastError=5\n"
            "[helper:hidhide] set_active(false) failed: GetLastError=31\n");
  ASSERT_EQ(device.calls.size(), 5u);
  EXPECT_EQ(device.calls[0].code, 0x8001600Cu);
  EXPECT_EQ(device.calls[0].input, encode_hidhide_list(list));
  EXPECT_EQ(device.calls[0].output_size, 0u);
  EXPECT_EQ(device.calls[1].code, 0x80016004u);
  EXPECT_EQ(device.calls[1].input, (Bytes{0, 0}));
  EXPECT_EQ(device.calls[2].code, 0x80016014u);
  EXPECT_EQ(device.calls[2].input, (Bytes{1}));
}

class ScriptedIo final : public DeviceIo {
 public:
  std::vector<std::uint32_t> errors;  // one per open; 0 opens
  std::vector<std::uint32_t> asked;
  std::expected<std::unique_ptr<DeviceHandle>, WindowsError> open(std::string_view path,
                                                                  std::uint32_t access,
                                                                  std::uint32_t share) override {
    EXPECT_EQ(share, pivora::platform::kShareRead | pivora::platform::kShareWrite);
    EXPECT_EQ(path, "\\\\.\\HidHide");
    asked.push_back(access);
    const std::uint32_t e = errors.at(asked.size() - 1);
    if (e != 0) return std::unexpected(e);
    return std::make_unique<ScriptedDevice>();
  }
};

TEST(HidHide, OpenFallsBackToReadingAndLogsFailure) {
  ScriptedIo read_only;
  read_only.errors = {5, 0};
  EXPECT_TRUE(open_hidhide(read_only).has_value());
  EXPECT_EQ(read_only.asked, (std::vector<std::uint32_t>{
                                 pivora::platform::kGenericRead | pivora::platform::kGenericWrite,
                                 pivora::platform::kGenericRead}));

  ScriptedIo missing;
  missing.errors = {2, 32};
  testing::internal::CaptureStderr();
  auto r = open_hidhide(missing);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[helper:hidhide] open \\\\.\\HidHide failed: GetLastError=32\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), 32u);
}

TEST(HidHide, ReadingAList) {
  struct Case {
    const char* name;
    IoctlResult query;
    IoctlResult read;
    Bytes reply;
    std::expected<std::vector<std::string>, ReadError> expected;
  };
  using V = std::vector<std::string>;
  auto err = [](const char* e, std::optional<std::uint32_t> code = std::nullopt) {
    return std::unexpected(ReadError{e, code});
  };
  const Bytes x_y = units(std::u16string_view(u"X\0Y\0\0", 5));
  const Case cases[] = {
      {"one NUL unit is an empty list", {234, 2}, {0, 2}, {0, 0}, V{}},
      {"X NUL NUL", {234, 6}, {0, 6}, units(std::u16string_view(u"X\0\0", 3)), V{"X"}},
      {"X NUL Y NUL NUL", {122, 10}, {0, 10}, x_y, V{"X", "Y"}},
      {"query that succeeded", {0, 10}, {0, 10}, x_y, V{"X", "Y"}},
      {"leading NUL ends the list",
       {234, 8},
       {0, 8},
       units(std::u16string_view(u"\0X\0\0", 4)),
       V{}},
      {"shorter answer than asked", {234, 12}, {0, 10}, x_y, V{"X", "Y"}},
      {"no final NUL",
       {234, 6},
       {0, 6},
       units(std::u16string_view(u"X\0Y", 3)),
       err("Unterminated HidHide policy list")},
      {"one string unit",
       {234, 4},
       {0, 4},
       units(std::u16string_view(u"X\0", 2)),
       err("Unterminated HidHide policy list")},
      {"odd returned length", {234, 6}, {0, 5}, x_y, err("Invalid HidHide policy length")},
      {"returned length 0", {234, 6}, {0, 0}, x_y, err("Invalid HidHide policy length")},
      {"returned more than asked", {234, 6}, {0, 8}, x_y, err("Invalid HidHide policy length")},
      {"unpaired surrogate",
       {234, 6},
       {0, 6},
       units(std::u16string_view(u"\xD800\0\0", 3)),
       err("Invalid UTF-16 HidHide policy")},
      {"size 0 after success", {0, 0}, {}, {}, err("HidHide list size query failed (0, 0 bytes)")},
      {"odd size", {234, 7}, {}, {}, err("HidHide list size query failed (234, 7 bytes)")},
      {"over 1 MiB",
       {234, 0x100002},
       {},
       {},
       err("HidHide list size query failed (234, 1048578 bytes)")},
      // The system's refusals keep their codes; an answer that does not read has none.
      {"query failed", {5, 8}, {}, {}, err("HidHide list size query failed (5, 8 bytes)", 5)},
      {"read failed", {234, 8}, {31, 0}, {}, err("HidHide list read failed (31)", 31)},
  };
  for (const Case& c : cases) {
    ScriptedDevice device;
    device.answers = {{c.query, {}}, {c.read, c.reply}};
    EXPECT_EQ(read_hidhide_list(device, kHidHideGetBlacklist), c.expected) << c.name;
    ASSERT_FALSE(device.calls.empty());
    EXPECT_EQ(device.calls[0].output_size, 0u) << c.name;
    if (device.calls.size() > 1) {
      EXPECT_EQ(device.calls[1].output_size, c.query.bytes) << c.name;
    }
  }
  ScriptedDevice huge;
  huge.answers = {{{234, 0x100000}, {}}, {{0, 2}, {0, 0}}};
  EXPECT_EQ(read_hidhide_list(huge, kHidHideGetWhitelist), V{});
}

TEST(HidHide, ReadingFlagsAndState) {
  struct Case {
    IoctlResult result;
    Bytes reply;
    std::expected<bool, ReadError> expected;
  };
  const Case cases[] = {
      {{0, 1}, {0}, false},
      {{0, 1}, {1}, true},
      {{0, 1}, {2}, std::unexpected(ReadError{"Invalid HidHide policy flag", std::nullopt})},
      {{0, 0}, {1}, std::unexpected(ReadError{"Invalid HidHide policy flag", std::nullopt})},
      {{6, 0}, {}, std::unexpected(ReadError{"HidHide flag read failed (6)", 6})},
  };
  for (const Case& c : cases) {
    ScriptedDevice device;
    device.answers = {{c.result, c.reply}};
    EXPECT_EQ(read_hidhide_flag(device, kHidHideGetActive), c.expected);
    EXPECT_EQ(device.calls.at(0).output_size, 1u);
  }

  ScriptedDevice device;
  device.answers = {{{0, 1}, {1}},  {{0, 1}, {0}},
                    {{234, 6}, {}}, {{0, 6}, units(std::u16string_view(u"D\0\0", 3))},
                    {{234, 2}, {}}, {{0, 2}, {0, 0}}};
  auto state = read_hidhide_state(device);
  ASSERT_TRUE(state.has_value()) << state.error().text;
  EXPECT_EQ(*state, (HidHideState{{"D"}, {}, true, false}));
  std::vector<std::uint32_t> codes;
  for (const auto& call : device.calls) codes.push_back(call.code);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0x80016010, 0x80016018, 0x80016008, 0x80016008,
                                               0x80016000, 0x80016000}));

  ScriptedDevice failing;
  failing.answers = {{{0, 1}, {1}}, {{0, 1}, {3}}};
  EXPECT_EQ(read_hidhide_state(failing),
            std::unexpected(ReadError{"Invalid HidHide policy flag", std::nullopt}));
  EXPECT_EQ(failing.calls.size(), 2u);
}

// The stand-in, shared by processes through the data directory.
class HidHideSim : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "platform-sim");
    io_ = pivora::platform::open_device_io(pivora::platform::Context(dir_));
  }
  void install() {
    std::ofstream(pivora::platform::sim::hidhide_state_path(dir_))
        << R"({"installed": true, "allowed_applications": ["C:\\Pivora\\tessel.exe"]})";
  }
  int peer(const std::string& args) {
    return std::system((std::string(PIVORA_HIDMAESTRO_PEER) + " " + args).c_str());
  }

  pivora::platform::testing::ScratchDir scratch_{"hidhide"};
  const std::filesystem::path& dir_ = scratch_.path();
  std::unique_ptr<DeviceIo> io_;
};

TEST_F(HidHideSim, StateOneProcessWritesAnotherReads) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_hidhide(*io_).error(), 2u);  // not installed
  testing::internal::GetCapturedStderr();
  install();
  ASSERT_EQ(peer("hidhide-set '" + dir_.string() + "' 1 'HID\\VID_054C&PID_0CE6\\1' 'USB\\2'"), 0);
  auto device = open_hidhide(*io_);
  ASSERT_TRUE(device.has_value());
  auto state = read_hidhide_state(**device);
  ASSERT_TRUE(state.has_value()) << state.error().text;
  EXPECT_EQ(*state,
            (HidHideState{
                {"HID\\VID_054C&PID_0CE6\\1", "USB\\2"}, {"C:\\Pivora\\tessel.exe"}, true, false}));
  EXPECT_TRUE(set_hidhide_active(**device, false));
  EXPECT_FALSE(read_hidhide_state(**device)->active);
}

TEST_F(HidHideSim, AHeldDeviceGivesSharingViolation) {
  install();
  // The holder keeps the device open until told to let go, however long its start takes.
  const auto release = dir_ / "release-hidhide";
  std::thread holder([&] {
    EXPECT_EQ(peer("hidhide-hold '" + dir_.string() + "' '" + release.string() + "'"), 0);
  });
  std::uint32_t seen = 0;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(pivora::platform::testing::eventually([&] {
    auto device = open_hidhide(*io_);
    if (!device) {
      seen = device.error();
    } else {
      device->reset();
    }
    return seen == 32;
  }));
  const std::string log = testing::internal::GetCapturedStderr();
  std::ofstream(release).put('\n');
  holder.join();
  EXPECT_EQ(seen, 32u);
  EXPECT_NE(log.find("[helper:hidhide] open \\\\.\\HidHide failed: GetLastError=32\n"),
            std::string::npos);
  EXPECT_TRUE(open_hidhide(*io_).has_value());  // free again once the holder is gone
}

}  // namespace
}  // namespace tavix::hidhide
