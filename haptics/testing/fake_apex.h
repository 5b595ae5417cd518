// An APEX 6 Pro in process for the haptics tests: SDL's HID functions over a device model that
// answers the commands the program sends (device information, identity, profile slot, motor
// map), records every frame written, can fail its n-th write, go silent on chosen commands or
// lose its connection, and lets its clock run while a read waits.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "haptics/apex_protocol.h"
#include "haptics/apex_transport.h"
#include "platform/testing/fake_clock.h"

namespace pivora::haptics::testing {

// Bytes as lower-case hexadecimal digits.
inline std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A reply as the device sends it, with the checksum right after the payload: indexed
// (5A A5 cmd 01 00 payload) or raw (5A A5 cmd payload).
inline std::vector<std::uint8_t> apex_reply(std::uint8_t command,
                                            std::span<const std::uint8_t> payload, bool raw) {
  std::vector<std::uint8_t> r{0x5A, 0xA5, command};
  if (!raw) r.insert(r.end(), {0x01, 0x00});
  r.insert(r.end(), payload.begin(), payload.end());
  unsigned sum = 0;
  for (std::size_t i = 2; i < r.size(); ++i) sum += r[i];
  r.push_back(static_cast<std::uint8_t>(sum));
  return r;
}

// The descriptor of a vendor interface: input report `input_id` and output report `output_id`,
// `size` bytes each.
inline std::vector<std::uint8_t> apex_descriptor(std::uint8_t input_id = 5,
                                                 std::uint8_t output_id = 6,
                                                 std::uint8_t size = 32) {
  return {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1,      0x01, 0x85, input_id, 0x75, 0x08,
          0x95, size, 0x81, 0x02, 0x85, output_id, 0x95, size, 0x91,     0x02, 0xC0};
}

// A motor map of format 2: motor 0x00 in mode 1 (10 data bytes), 0x01 in mode 2 (3 bytes),
// 0x10 in mode 1 (1 byte), 0x11 in mode 0.
inline std::array<std::uint8_t, 64> apex_motor_map() {
  std::array<std::uint8_t, 64> map{};
  map[0] = 2;
  map[1] = 1;
  for (std::uint8_t i = 0; i < 10; ++i) map[2 + i] = static_cast<std::uint8_t>(0x20 + i);
  map[12] = 2;
  map[13] = 0x31;
  map[14] = 0x32;
  map[15] = 0x33;
  map[23] = 1;
  map[24] = 0x44;
  map[25] = 0;
  for (std::size_t i = 26; i < 64; ++i) map[i] = static_cast<std::uint8_t>(i);
  return map;
}

class FakeApex {
 public:
  explicit FakeApex(platform::testing::FakeClock& c) : clock(&c) {
    for (std::uint8_t i = 0; i < 16; ++i) identity[i] = static_cast<std::uint8_t>(0xC0 + i);
    info[0] = 0x98;
    info[24] = 0x80;
    current() = this;
  }
  ~FakeApex() { current() = nullptr; }
  FakeApex(const FakeApex&) = delete;
  FakeApex& operator=(const FakeApex&) = delete;

  static ApexHidFunctions functions() {
    return ApexHidFunctions{&open_path, &close, &write, &read_timeout, &descriptor_of};
  }
  ApexBackend backend() const {
    return ApexBackend(functions(), "\\\\?\\HID#VID_37D7&PID_2401&MI_02#fake");
  }
  // A transport on this device with a layout of the test's choosing.
  ApexTransport transport_with(ApexReportLayout layout) {
    ++opens;
    return ApexTransport(functions(), reinterpret_cast<tavix::devices::sdl::HidDevice*>(this),
                         std::move(layout));
  }

  // The frames with this command byte, in the order written.
  std::vector<ApexFrame> frames_of(std::uint8_t command) const {
    std::vector<ApexFrame> out;
    for (const ApexFrame& f : frames) {
      if (f[2] == command) out.push_back(f);
    }
    return out;
  }
  std::size_t count(std::uint8_t command) const { return frames_of(command).size(); }

  // Queues one input report: the id, then `data` zero-padded to the report size.
  void queue_report(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> report{input_id};
    report.insert(report.end(), data.begin(), data.end());
    report.resize(std::max<std::size_t>(report.size(), report_size + 1), 0);
    reports.push_back(std::move(report));
  }

  // The model.
  platform::testing::FakeClock* clock;
  std::vector<std::uint8_t> descriptor = apex_descriptor();
  std::uint8_t input_id = 5;
  std::size_t report_size = 32;
  std::array<std::uint8_t, 25> info{};
  std::vector<std::uint8_t> identity = std::vector<std::uint8_t>(16);
  std::uint8_t slot = 1;
  std::array<std::uint8_t, 64> motor_map = apex_motor_map();
  std::set<std::uint8_t> silent;  // commands it does not answer
  bool open_fails = false;
  std::optional<int> descriptor_result;
  std::optional<std::size_t> fail_write;  // 1-based count of writes from creation
  int fail_result = -1;
  bool lost = false;  // reads fail
  // Runs after each successful write has been answered.
  std::function<void(FakeApex&, const ApexFrame&)> on_frame;

  // What happened.
  std::deque<std::vector<std::uint8_t>> reports;
  std::vector<ApexFrame> frames;  // successfully written
  std::size_t writes = 0;         // attempted
  int opens = 0;
  int closes = 0;

 private:
  static FakeApex*& current() {
    static FakeApex* device = nullptr;
    return device;
  }
  static FakeApex& of(tavix::devices::sdl::HidDevice* dev) {
    return *reinterpret_cast<FakeApex*>(dev);
  }

  void answer(const ApexFrame& f) {
    const std::uint8_t command = f[2];
    if (silent.count(command) != 0) return;
    std::vector<std::uint8_t> payload;
    bool raw = false;
    switch (command) {
      case kApexDeviceInfo:
        payload.assign(info.begin(), info.end());
        break;
      case kApexIdentity:
        payload = identity;
        break;
      case kApexProfileSlot:
        payload.assign(11, 0);
        payload[0] = slot;
        break;
      case kApexMotorMapRead: {
        const std::uint8_t block = f[6];
        const std::size_t at = std::size_t{block} * 20;
        const auto chunk = static_cast<std::uint8_t>(std::min<std::size_t>(64 - at, 20));
        payload = {0x00, 0x00, 0x06, slot, 0x40, 0x00, block, chunk};
        payload.insert(payload.end(), motor_map.begin() + static_cast<std::ptrdiff_t>(at),
                       motor_map.begin() + static_cast<std::ptrdiff_t>(at + chunk));
        raw = true;
        break;
      }
      default:
        return;
    }
    queue_report(apex_reply(command, payload, raw));
  }

  static tavix::devices::sdl::HidDevice* open_path(const char*) {
    FakeApex* d = current();
    if (d == nullptr || d->open_fails) return nullptr;
    ++d->opens;
    return reinterpret_cast<tavix::devices::sdl::HidDevice*>(d);
  }
  static int close(tavix::devices::sdl::HidDevice* dev) {
    ++of(dev).closes;
    return 0;
  }
  static int descriptor_of(tavix::devices::sdl::HidDevice* dev, unsigned char* buf,
                           std::size_t size) {
    FakeApex& d = of(dev);
    if (d.descriptor_result) return *d.descriptor_result;
    const std::size_t n = std::min(size, d.descriptor.size());
    std::copy_n(d.descriptor.begin(), n, buf);
    return static_cast<int>(n);
  }
  static int write(tavix::devices::sdl::HidDevice* dev, const unsigned char* data,
                   std::size_t length) {
    FakeApex& d = of(dev);
    ++d.writes;
    if (d.fail_write && *d.fail_write == d.writes) return d.fail_result;
    ApexFrame frame{};
    std::copy_n(data + 1, std::min<std::size_t>(length - 1, frame.size()), frame.begin());
    d.frames.push_back(frame);
    d.answer(frame);
    if (d.on_frame) d.on_frame(d, frame);
    return static_cast<int>(length);
  }
  static int read_timeout(tavix::devices::sdl::HidDevice* dev, unsigned char* buf,
                          std::size_t length, int ms) {
    FakeApex& d = of(dev);
    if (d.lost) return -1;
    if (d.reports.empty()) {
      d.clock->t += std::chrono::milliseconds(ms);
      return 0;
    }
    const auto report = std::move(d.reports.front());
    d.reports.pop_front();
    const std::size_t n = std::min(length, report.size());
    std::copy_n(report.begin(), n, buf);
    return static_cast<int>(n);
  }
};

}  // namespace pivora::haptics::testing
