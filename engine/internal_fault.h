// The one way the engine stops on a condition that profile validation rules out: a chord that
// does not parse, a pad output that is not a pad button. Such a profile never reaches the
// builders, so reaching this is a bug; the process stops rather than map with a broken table.
#pragma once

#include <string_view>

namespace pivora::engine {

// Prints "internal fault: {what}" to the standard error stream and aborts.
[[noreturn]] void engine_internal_fault(std::string_view what);

}  // namespace pivora::engine
