// The driver's answer tables of a virtual device: the XUSB companion's IOCTL answers and the
// feature reports a Sony gamepad's host software reads, built from the compiled-in answers
// texts with the device's ids and controller index filled in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavix::hidmaestro {

// The compiled-in answers texts: "xusb-companion", "sony-dualsense", "sony-dualshock4" and
// "sony-dualsense-edge"; none for any other id.
std::optional<std::string_view> builtin_answers_text(std::string_view id);

// The XUSB answer table, or the empty table (no bytes) when the text breaks any rule.
std::vector<std::uint8_t> build_xusb_answers(std::uint16_t vid, std::uint16_t pid,
                                             std::uint8_t index);
// The feature answer table of the text chosen by vendor and product id, or the empty feature
// table (16 bytes) for other vendors or when the text breaks any rule.
std::vector<std::uint8_t> build_feature_stubs(std::uint16_t vid, std::uint16_t pid,
                                              std::uint8_t index);

// The same builds from a given answers text.
std::vector<std::uint8_t> build_xusb_answers_from(std::string_view text, std::uint16_t vid,
                                                  std::uint16_t pid, std::uint8_t index);
std::vector<std::uint8_t> build_feature_stubs_from(std::string_view text, std::uint8_t index);

std::vector<std::uint8_t> empty_feature_table();

}  // namespace tavix::hidmaestro
