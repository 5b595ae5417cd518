#pragma once

// Lease lines to the output guardian (the whole set of held outputs, by name) and the wire form
// of input devices.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error.h"
#include "codec/error_chain.h"
#include "protocol/framing.h"
#include "records/input_device.h"

namespace pivora::protocol {

struct LeaseMessage {
  std::set<std::string> held;  // a name repeated on the line is held once
  bool operator==(const LeaseMessage&) const = default;
};

// One whole line (its line feed included) into a lease message.
std::expected<LeaseMessage, codec::ReadError> decode_lease_message(std::string_view line);

// One lease message from the guardian's line stream: the message, nothing at end of input, or a
// failure; the guardian stops reading after a failure.
std::expected<std::optional<LeaseMessage>, codec::Error> read_lease_message(ByteStream& stream);

// The compact line, without its line feed.
void write_lease_message(std::string& out, const LeaseMessage& message);

using Device = records::InputDevice;

// One device, compact; "open_error" only when there is one, the container id never.
void write_device(std::string& out, const Device& device);

// The device list printout: indented two spaces per level, ended by a line feed.
std::string write_device_list_indented(const std::vector<Device>& devices);

}  // namespace pivora::protocol

extern template struct pivora::codec::RecordIo<pivora::protocol::LeaseMessage>;
extern template struct pivora::codec::RecordIo<pivora::records::InputDevice>;
