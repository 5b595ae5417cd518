// The APEX 6 Pro's vendor report protocol, the parts that need no device: finding the vendor
// reports in the interface's report descriptor, the 32-byte command frames with their checksum,
// the output report that carries a frame, the parse of a reply, and the plan that puts the
// motors back into the modes of a profile slot's motor map.
//
// Frames, command and reply direction alike: 0x5A, 0xA5, command, payload length + 2, payload
// (at most 27 bytes, zero-padded), checksum = (bytes 2 to 30) mod 256.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/error_chain.h"

namespace pivora::haptics {

using ApexFrame = std::array<std::uint8_t, 32>;

// Commands the program uses.
inline constexpr std::uint8_t kApexDeviceInfo = 0x01;
inline constexpr std::uint8_t kApexIdentity = 0x04;
inline constexpr std::uint8_t kApexProfileSlot = 0xA1;
inline constexpr std::uint8_t kApexMotorMapRead = 0xA3;
inline constexpr std::uint8_t kApexMotorMode = 0x53;
inline constexpr std::uint8_t kApexHapticSamples = 0x57;

inline constexpr std::size_t kApexIdentityBytes = 16;
inline constexpr std::size_t kApexMotorMapBytes = 64;

struct ApexReportLayout {
  std::vector<std::uint8_t> input_ids;  // ascending; [0]: input reports carry no id
  std::size_t output_size = 0;          // data bytes of the vendor output report, 32 to 64
  std::uint8_t output_id = 0;
  bool operator==(const ApexReportLayout&) const = default;
};

// Errors: "Unsupported HID long item", "Truncated HID descriptor", "Unbalanced HID globals",
// "Unbalanced HID collection", "HID size overflow", "Select the APEX vendor HID interface for
// haptics", "Unsupported APEX report size", "Mixed HID report IDs".
std::expected<ApexReportLayout, codec::Error> parse_apex_report_descriptor(
    std::span<const std::uint8_t> descriptor);

// `payload` holds at most 27 bytes (more are cut).
ApexFrame build_apex_frame(std::uint8_t command, std::span<const std::uint8_t> payload);

// Writes the output report into `out` (resized to output_size + 1): the id, then the frame,
// then zeros.
void build_apex_output_report(const ApexReportLayout& layout, const ApexFrame& frame,
                              std::vector<std::uint8_t>& out);

// "0x" and the byte in lower-case hexadecimal without leading zeros: 0xa3, 0x4.
std::string apex_command_text(std::uint8_t command);

// The parse of one input report's data as a reply to `command` with `length` payload bytes
// (indexed: 5A A5 cmd 01 00 payload checksum; raw: 5A A5 cmd payload checksum): none when the
// data is no reply to this command, else the payload (a view into `data`). Errors: "Malformed
// APEX reply for <cmd>", "APEX refused command <cmd>", "Unexpected APEX reply index".
std::expected<std::optional<std::span<const std::uint8_t>>, codec::Error> parse_apex_reply(
    std::span<const std::uint8_t> data, std::uint8_t command, std::size_t length, bool raw);

// The four motor-mode frames that restore the modes of a 64-byte motor map. Errors:
// "Unsupported APEX motor map", "Unsupported APEX motor mode".
std::expected<std::array<ApexFrame, 4>, codec::Error> plan_motor_restore(
    std::span<const std::uint8_t> map);

}  // namespace pivora::haptics
