#pragma once

// The desktop program's side of the engine's control protocol: the request line it writes for
// each command and the reader of the event lines the engine answers with. Both use the
// protocol's own declarations, so the two programs cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "codec/error.h"
#include "protocol/commands.h"
#include "protocol/events.h"
#include "protocol/framing.h"

namespace pivora::desktop {

// Arrays and objects nest at most this deep on an event line, the line's object included.
inline constexpr std::size_t kEventMaxDepth = 127;

// One event line (its line feed may be included; white space may surround the object). The
// error's message is the whole text: faults of the JSON text and of the "type" member end with
// " at line L column C"; the variant's members are read as buffered content, without a place.
// A null where a float belongs reads as NaN, as the engine writes a float that is not finite.
std::expected<protocol::Event, codec::ReadError> read_engine_event(std::string_view line);

// Builds the request line for `command` with the request id in memory and writes it, with its
// line feed, to `sink` in one piece. A profile file path that is not UTF-8 fails before any byte
// is written; a failing sink gives its own text. The caller serialises concurrent requests.
std::expected<void, std::string> write_request_line(protocol::ByteSink& sink, std::uint64_t id,
                                                    const protocol::Command& command);

}  // namespace pivora::desktop
