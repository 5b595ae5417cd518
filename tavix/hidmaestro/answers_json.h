// The model answers text: canned feature reports of a virtual HID gamepad and the XUSB
// companion's IOCTL answers, as read; the answer builders (answers.h) give the texts meaning.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::hidmaestro {

struct FeaturePatch {
  std::uint64_t at = 0;
  std::uint64_t length = 0;
  std::string encoding;
  std::string source;
  friend bool operator==(const FeaturePatch&, const FeaturePatch&) = default;
};

struct FeatureReport {
  std::string id;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> min_length;
  std::optional<std::vector<std::uint64_t>> sizes;
  std::string data;
  std::optional<bool> notify;
  std::optional<std::vector<FeaturePatch>> patch;
  std::optional<std::string> comment;
  friend bool operator==(const FeatureReport&, const FeatureReport&) = default;
};

struct FeatureStubs {
  std::vector<FeatureReport> reports;
  friend bool operator==(const FeatureStubs&, const FeatureStubs&) = default;
};

struct XusbBattery {
  std::string type;
  std::string level;
  friend bool operator==(const XusbBattery&, const XusbBattery&) = default;
};

struct XusbDefaults {
  std::string via;
  std::string sub_type;
  std::vector<std::string> flags;
  XusbBattery battery;
  friend bool operator==(const XusbDefaults&, const XusbDefaults&) = default;
};

struct XusbField {
  std::uint64_t at = 0;
  std::string value;
  friend bool operator==(const XusbField&, const XusbField&) = default;
};

struct XusbAnswer {
  std::string name;
  std::string ioctl;
  std::uint16_t min_output = 0;
  std::string mode;
  std::string bytes;
  std::optional<std::uint64_t> size;
  std::vector<XusbField> fields;
  friend bool operator==(const XusbAnswer&, const XusbAnswer&) = default;
};

struct XusbModel {
  XusbDefaults defaults;
  std::vector<XusbAnswer> answers;
  friend bool operator==(const XusbModel&, const XusbModel&) = default;
};

struct ModelFile {
  std::string id;
  std::optional<std::string> comment;
  std::optional<FeatureStubs> feature_stubs;
  std::optional<XusbModel> xusb_answers;
  friend bool operator==(const ModelFile&, const ModelFile&) = default;
};

// Reads a whole answers text. Every record refuses keys it does not know. Error: the first
// fault as one line, "<message> at line L column C".
std::expected<ModelFile, std::string> read_model_file(std::string_view text);

}  // namespace tavix::hidmaestro
