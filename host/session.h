// The mapping session's lifecycle: start preparation, output preparation, profile application,
// stopping and releasing; the controller's connection, its loss and closing the input.
#pragma once

#include <filesystem>
#include <string>

#include "host/runtime_state.h"

namespace pivora::host {

// --- start --------------------------------------------------------------------------------
// Checks a start request and moves the runtime into a fresh session ("waiting", or
// "preparing_output" when the same controller is open); failures before the previous session
// is stopped change nothing.
std::expected<void, Error> prepare_start(Runtime& rt, protocol::RunConfig config);

// --- session ------------------------------------------------------------------------------
// Builds the session's engine from the configuration and brings its outputs up.
std::expected<void, Error> prepare_output(Runtime& rt);
// A new profile for the running session; `seamless` keeps held outputs across the switch.
std::expected<void, Error> apply_profile(Runtime& rt, const std::string& profile_id,
                                         records::Profile profile,
                                         const std::filesystem::path& profile_file, bool seamless);
// Ends the session (always); the error of a release that failed on the way.
std::expected<void, Error> stop_session(Runtime& rt, const std::string& message, bool keep_input);
// stop_session keeping a still-connected controller open, with its motion sensors off.
std::expected<void, Error> stop_mapping(Runtime& rt, const std::string& message);
std::expected<void, Error> release_all_outputs(Runtime& rt);
// release_all_outputs; a failure faults the session with "输出已暂停：" and is returned.
std::expected<void, Error> release_or_fault(Runtime& rt);
std::expected<void, Error> restore_physical_feedback(Runtime& rt);
std::expected<void, Error> check_output_drivers(const platform::Context& platform,
                                                protocol::OutputBackend output,
                                                bool pad_through_hidmaestro,
                                                records::GamepadTarget target);

// --- controller ---------------------------------------------------------------------------
// Finds, checks, hides and opens the configured controller, then prepares output.
std::expected<void, Error> connect_controller(Runtime& rt);
bool prepare_hiding(Runtime& rt, const std::string& device_path,
                    const std::optional<std::string>& container);
std::expected<void, Error> on_controller_disconnected(Runtime& rt);
void close_input(Runtime& rt);
// The devices SDL sees, loading SDL first when no input session is open.
std::expected<std::vector<records::InputDevice>, Error> list_controllers(Runtime& rt);

// Paths equal with ASCII letters folded to one case.
bool device_path_equals(std::string_view a, std::string_view b);

}  // namespace pivora::host
