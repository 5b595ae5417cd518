// The HID device model text: its records as read, before any value is interpreted.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::hidmaestro {

// One field of a report layout; every value as written.
struct RawExtField {
  std::optional<std::uint64_t> byte;
  std::optional<std::string> bytes;
  std::optional<std::string> type;
  std::optional<std::string> semantic;
  std::optional<std::string> bits;
  std::optional<std::vector<std::string>> buttons;
  friend bool operator==(const RawExtField&, const RawExtField&) = default;
};

struct RawExtendedReport {
  std::vector<RawExtField> fields;
  friend bool operator==(const RawExtendedReport&, const RawExtendedReport&) = default;
};

struct RawInputDefault {
  std::uint64_t byte = 0;
  std::uint8_t value = 0;
  friend bool operator==(const RawInputDefault&, const RawInputDefault&) = default;
};

// A model text as read: which keys exist and the JSON type and range of each value. Texts stay
// exactly as written; parse_model_profile gives them meaning.
struct RawProfile {
  std::string id;
  std::string name;
  std::string vid;
  std::string pid;
  std::optional<std::uint64_t> input_report_size;
  std::optional<std::string> product_string;
  std::optional<std::string> device_description;
  std::optional<std::uint32_t> version_number;
  std::string descriptor;
  std::optional<std::map<std::string, std::string>> axis_map;
  std::optional<std::vector<std::int32_t>> button_map;
  std::optional<RawExtendedReport> extended_report;
  std::optional<RawExtendedReport> extended_output_report;
  std::optional<bool> requires_xusb_companion;
  std::optional<std::uint32_t> function_mode;
  std::optional<bool> own_container;
  std::optional<std::vector<RawInputDefault>> input_defaults;
  friend bool operator==(const RawProfile&, const RawProfile&) = default;
};

// Reads a whole model text. Keys a record does not know are skipped, at any depth. Error: the
// first fault as one line, "<message> at line L column C".
std::expected<RawProfile, std::string> read_raw_profile(std::string_view text);

}  // namespace tavix::hidmaestro
