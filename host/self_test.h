// The engine program's self test: without a real controller and without any system output,
// proves that SDL3 loads from the given path, that a synthetic gamepad's events come through
// the engine's SDL session intact, that a touch drag becomes mouse motion through the touchpad
// path and that controller rotation becomes right-stick deflection without moving the mouse.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string_view>

#include "codec/error_chain.h"
#include "engine/sdl_input.h"
#include "records/profile.h"

namespace pivora::host {

using Error = codec::Error;

// The line printed on success (followed by a line feed); its values are the test's constants.
inline constexpr std::string_view kSelfTestSuccessLine =
    R"({"ok":true,"gyro_events":3,"touch_events":3,"system_output":false})";

// The profile text built into the program.
std::string_view self_test_profile_text();

// The two profiles the test runs: gyro always active with sensor time stamps (motion), and the
// same with the gyro and the virtual gamepad off and the touchpad on (touch).
records::Profile self_test_motion_profile(const records::Profile& parsed);
records::Profile self_test_touch_profile(const records::Profile& motion);

// Runs both passes and writes the success line to `out`; the first failed check otherwise, with
// nothing written.
std::expected<void, Error> run_self_test(const std::filesystem::path& sdl_path, std::FILE* out,
                                         const engine::LoadOptions& options = {});

}  // namespace pivora::host
