// The entry of the engine program `tessel`: one executable, six roles chosen from the command
// line (the mapping engine that the desktop program drives over the standard streams, the output
// guardian, the virtual-HID output helper, the device-hiding lease helper, the self test and the
// device listing). The entry picks the mode, resolves the SDL3 path, guards the engine against an
// unexpected fault and turns a failure into one line on standard error and exit status 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "codec/error_chain.h"
#include "engine/sdl_input.h"

namespace pivora::host {

using Error = codec::Error;

// 0 "--hidmaestro-output", 1 "--hidmaestro-install", 2 "--hidmaestro-uninstall", 3 any other.
std::uint8_t classify_helper_switch(std::string_view argument);

// An unsigned 32-bit decimal with an optional single leading "+"; the parse failure's own text
// otherwise ("cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type").
std::expected<std::uint32_t, std::string> parse_parent_process_id(std::string_view text);

enum class Mode : std::uint8_t { output_helper, lease_helper, guardian, self_test, list, engine };

struct ModeChoice {
  Mode mode = Mode::engine;
  std::uint32_t parent_process_id = 0;  // helpers
  std::string token;                    // helpers
  std::uint8_t helper_selector = 3;     // output helper: 0 to 2
  std::filesystem::path sdl_path;       // self test, list, engine
};

// Picks the mode from the arguments (the program path first). `executable` gives the running
// program's path when the default SDL path is needed; its failure is fatal.
std::expected<ModeChoice, Error> choose_mode(
    std::span<const std::string> arguments,
    const std::function<std::expected<std::filesystem::path, std::string>()>& executable);

// What each mode runs; tests replace them.
struct ModeRunners {
  std::function<std::expected<void, Error>(std::uint32_t, const std::string&, std::uint8_t)>
      hidmaestro_helper;
  std::function<std::expected<void, Error>(std::uint32_t, const std::string&)> hidhide_lease_helper;
  std::function<std::expected<void, Error>()> guardian;
  std::function<std::expected<void, Error>(const std::filesystem::path&)> self_test;
  std::function<std::expected<void, Error>(const std::filesystem::path&)> list;
  std::function<std::expected<void, Error>(const std::filesystem::path&)> engine;
  std::function<std::expected<std::filesystem::path, std::string>()> executable;
};

inline constexpr char kEnginePanicText[] =
    "Engine panicked; output guardian will release held keys";

// Runs exactly one mode and returns the exit status: 0, or 1 after writing the failure's message
// and causes as one line to `errors`. Only the engine mode is guarded against a fault that
// unwinds out of it.
int engine_main(std::span<const std::string> arguments, const ModeRunners& runners,
                std::FILE* errors);

// The device listing: the input devices SDL3 (loaded from `sdl_path`) sees, as an indented JSON
// array on `out`.
std::expected<void, Error> list_devices_mode(const std::filesystem::path& sdl_path, std::FILE* out,
                                             engine::LoadOptions options = {});

}  // namespace pivora::host
