// The SDL part of the engine's self test: without any physical controller, proves that loading,
// the session, selection, sensor switching, the event filter, the raw queue and the event layouts
// all work, by injecting a fixed script into a virtual gamepad and checking what comes back.
#pragma once

#include <expected>
#include <vector>

#include "engine/sdl_input.h"
#include "tavix/devices/virtual_joystick.h"

namespace pivora::engine {

// The events read back after the injection, in arrival order, or the first failed check. Needs
// an SdlInput on which no input was selected yet. The virtual gamepad is detached on every exit.
std::expected<std::vector<InputEvent>, Error> run_sdl_self_test(SdlInput& sdl);

// The same with the functions looked up through `lookup` instead of the loaded library.
std::expected<std::vector<InputEvent>, Error> run_sdl_self_test(
    SdlInput& sdl, const tavix::devices::SymbolLookup& lookup);

}  // namespace pivora::engine
