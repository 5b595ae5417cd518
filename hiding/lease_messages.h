#pragma once

// The messages of the hiding lease helper's pipe: the engine's requests and the helper's
// replies, one JSON object per line, "type" first (the framing is the output pipe's,
// helper_pipe/helper_pipe.h). A state reply carries the hiding status, the same record
// the engine's status reports under "visibility".

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "records/status_records.h"

namespace pivora::hiding {

struct Acquire {
  std::string device_path;
  std::optional<std::string> gameinput_container;
  bool operator==(const Acquire&) const = default;
};
struct Preparing {
  bool operator==(const Preparing&) const = default;
};
struct Verify {
  std::vector<std::string> protected_devices;  // "protected"
  bool expect_gamepad = false;
  bool operator==(const Verify&) const = default;
};
struct Heartbeat {
  bool operator==(const Heartbeat&) const = default;
};
struct Release {
  bool operator==(const Release&) const = default;
};
struct Recover {
  bool operator==(const Recover&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
using Control = std::variant<Acquire, Preparing, Verify, Heartbeat, Release, Recover, Shutdown>;

struct State {
  records::VisibilityStatus status;
  bool operator==(const State&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
using Reply = std::variant<State, Error>;

// An error reply's message holds at most this many characters.
inline constexpr std::size_t kMaxErrorCharacters = 1000;

// The error reply of a failure's text, cut to its first 1,000 characters (whole UTF-8
// characters; a byte that is not UTF-8 counts as one).
Error error_reply(std::string_view message);

// The compact JSON text, without the line feed.
std::string encode_message(const Control& message);
std::string encode_message(const Reply& message);

// One line as the expected message, or the reader's description of the fault. A message and
// the status in it are JSON objects; each variant takes exactly its own keys, while a status
// passes over keys it does not know.
std::expected<Control, std::string> decode_message(std::string_view line,
                                                   std::type_identity<Control>);
std::expected<Reply, std::string> decode_message(std::string_view line, std::type_identity<Reply>);

}  // namespace pivora::hiding
