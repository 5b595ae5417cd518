#pragma once

// The messages of the output helper's pipe: requests from the engine (or the desktop program's
// driver maintenance) to the helper, and the helper's replies. Each is one JSON object, "type"
// first, written compactly as one line of the pipe (helper_pipe/helper_pipe.h).

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "records/helper_messages.h"
#include "records/profile.h"

namespace pivora::hidmaestro_output {

// The records of these messages, shared with their readers.
using records::output_helper::ControlTag;
using records::output_helper::Devices;
using records::output_helper::ReplyTag;

struct Begin {
  bool operator==(const Begin&) const = default;
};
struct Configure {
  records::GamepadTarget target = records::GamepadTarget::none;
  bool operator==(const Configure&) const = default;
};
struct Heartbeat {
  bool operator==(const Heartbeat&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
using Control = std::variant<Begin, Configure, Heartbeat, Shutdown>;

struct Ready {
  Devices devices;
  bool operator==(const Ready&) const = default;
};
struct Ok {
  bool operator==(const Ok&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
using Reply = std::variant<Ready, Ok, Error>;

// The compact JSON text, without the line feed.
std::string encode_message(const Control& message);
std::string encode_message(const Reply& message);

// One line (its line feed and surrounding white space allowed) as the expected message, or the
// reader's description of the fault with its place in the line. Anything but one JSON object of
// a known variant with exactly its own keys is refused (an "ok" passes over further keys).
std::expected<Control, std::string> decode_message(std::string_view line,
                                                   std::type_identity<Control>);
std::expected<Reply, std::string> decode_message(std::string_view line, std::type_identity<Reply>);

}  // namespace pivora::hidmaestro_output
