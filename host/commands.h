// Command handling: each inbound item (a request, a changed profile file, the desktop's end)
// run against the runtime, answered with exactly one reply, with the status around it.
#pragma once

#include "host/runtime_state.h"

namespace pivora::host {

enum class CommandOutcome : std::uint8_t { proceed, stop };

// The item handled: go on or stop the loop; an error when an event could not be queued or the
// final stop failed.
std::expected<CommandOutcome, Error> handle_command(Runtime& rt, Inbound item);

// Ends the session with `message` and the state "faulted", and publishes the status.
void fault_session(Runtime& rt, const std::string& message);

// Loads SDL when needed, lists the devices and queues them as a "devices" event; the next
// discovery is due 2 s later.
std::expected<void, Error> refresh_devices(Runtime& rt);

}  // namespace pivora::host
