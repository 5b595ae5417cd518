#pragma once

// Readers of the messages that the engine exchanges with its elevated output helper and with
// the hiding lease helper, one JSON object per line tagged by "type". The message readers keep
// every member other than the tag as buffered content (codec::Node, keys in text order with
// repeats kept); once the tag is known, the variant's members are read from that content here.
//
// Tag readers look at the message text itself, and their errors end with " at line L column C";
// the readers of buffered content give the message alone.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error.h"
#include "codec/node.h"
#include "records/profile.h"
#include "records/status_records.h"

namespace pivora::records {

// A tag read from the text: which variant, and the offset just past the tag's string.
template <class Tag>
struct TagRead {
  Tag tag;
  std::size_t end = 0;
};

namespace output_helper {

enum class ReplyTag : std::uint8_t { ready, ok, error };
enum class ControlTag : std::uint8_t { begin, configure, heartbeat, shutdown };

// The virtual devices that a "ready" reply reports under "devices".
struct Devices {
  std::uint32_t keyboard = 0;
  std::uint32_t mouse = 0;
  std::optional<std::uint32_t> pad;  // none when absent or null by key; the array form gives it
  std::vector<std::string> protected_devices;  // "protected"
  bool operator==(const Devices&) const = default;
};

// The tag of a reply or control line at byte `offset` of the text.
std::expected<TagRead<ReplyTag>, codec::ReadError> deserialize_reply_tag(std::string_view text,
                                                                         std::size_t offset);
std::expected<TagRead<ControlTag>, codec::ReadError> deserialize_control_tag(std::string_view text,
                                                                             std::size_t offset);

std::expected<Devices, codec::ReadError> deserialize_devices_content(const codec::Node& content);

}  // namespace output_helper

namespace lease {

enum class ReplyTag : std::uint8_t { state, error };

std::expected<TagRead<ReplyTag>, codec::ReadError> deserialize_reply_tag(std::string_view text,
                                                                         std::size_t offset);

}  // namespace lease

// The "target" of a configure line: a target name, or a one-member map whose value is null or
// an empty map.
std::expected<GamepadTarget, codec::ReadError> deserialize_gamepad_target_content(
    const codec::Node& content);

// A sequence of strings, in order.
std::expected<std::vector<std::string>, codec::ReadError> deserialize_string_list_content(
    const codec::Node& content);

// The hiding status a "state" reply carries under "status". Keys it does not know are skipped.
std::expected<VisibilityStatus, codec::ReadError> deserialize_visibility_status_content(
    const codec::Node& content);

}  // namespace pivora::records
