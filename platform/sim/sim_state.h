// What every Windows stand-in shares: its JSON state files under platform-sim/ in the data
// directory, read and replaced under an exclusive file lock so that several processes see one
// consistent world; whether this process counts as elevated; and the fault knobs with which
// tests make a named Windows call fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pivora::platform::sim {

std::filesystem::path sim_dir(const std::filesystem::path& data_dir);

// Runs `change` on the document kept at `path` (an empty object when there is none, or when it
// cannot be read) while holding `path`.lock; when `change` returns true the document is written
// back, replacing the file in one step. Locks nest only in one order: device tree, then registry.
void with_state(const std::filesystem::path& path,
                const std::function<bool(nlohmann::json&)>& change);

// A process started elevated by the stand-in (or a test that says so) carries
// PIVORA_SIM_ELEVATED=1 in its environment.
bool process_elevated();
inline constexpr const char* kElevatedVariable = "PIVORA_SIM_ELEVATED";

// The error code that platform-sim/faults.json assigns to the named call, if any:
// {"SetupDiCallClassInstaller(DIF_REMOVE)": 5, ...}. Knobs whose value is not a code are
// switches (true/false) read with fault_switch.
std::optional<std::uint32_t> fault(const std::filesystem::path& data_dir, std::string_view name);
bool fault_switch(const std::filesystem::path& data_dir, std::string_view name);
std::optional<std::string> fault_text(const std::filesystem::path& data_dir, std::string_view name);

// Bytes as lower-case hexadecimal text, as the state files keep them, and back.
std::string hex_text(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> hex_bytes(std::string_view text);

// ASCII-case-insensitive comparison, as Windows compares names of keys, devices and pipes.
bool same_name(std::string_view a, std::string_view b);
std::string lower_ascii(std::string_view text);

}  // namespace pivora::platform::sim
