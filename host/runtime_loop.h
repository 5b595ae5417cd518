// The passes of the runtime loop, callable one at a time so that tests drive the loop on a
// clock they control.
#pragma once

#include "host/runtime_state.h"

namespace pivora::host {

inline constexpr std::size_t kInboundPerPass = 16;

// The start-up steps after the threads exist: hiding recovery, first discovery, priority.
void start_runtime(Runtime& rt);

enum class PassEnd : std::uint8_t { proceed, stop };

// One pass of the loop; an error ends the runtime with it.
std::expected<PassEnd, Error> run_pass(Runtime& rt, InboundReceiver& inbound,
                                       const std::atomic<bool>& stop_flag);

}  // namespace pivora::host

namespace pivora::host {

// The orderly end: the session stopped with "引擎退出", the input closed.
void end_runtime(Runtime& rt);

}  // namespace pivora::host
