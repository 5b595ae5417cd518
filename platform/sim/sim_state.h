// What every Windows stand-in shares: its JSON state files under platform-sim/ in the data
// directory, read and replaced under an exclusive file lock so that several processes see one
// consistent world; whether this process counts as elevated; and the fault knobs with which
// tests make a named Windows call fail.
#pragma once

#include <cstdint>
#include <expected>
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

// The keys a state file's objects may hold, declared by each stand-in beside its reader: a key
// and, where its value is an object or a list of objects, the keys those objects may hold (none
// listed: not looked into). The key "*" stands for every key of an open map (names of calls,
// stores, published files).
struct StateKey {
  std::string_view name;
  std::span<const StateKey> inner = {};
};

// The first key of `doc` (and of the objects the keys lead into) outside `keys`, as an error
// naming it, the file and where it stood: unknown key "x" in <path> (in "services"). Nothing
// when every key is known or `doc` is not an object.
std::optional<std::string> unknown_state_key(const nlohmann::json& doc,
                                             std::span<const StateKey> keys,
                                             const std::filesystem::path& path);

// Reads the document at `path` as a stand-in reads its state: an empty object when there is no
// file; an error text when it cannot be parsed, is not an object, or holds a key outside `keys`.
std::expected<nlohmann::json, std::string> read_state(const std::filesystem::path& path,
                                                      std::span<const StateKey> keys);

// Runs `change` on the document kept at `path` while holding `path`.lock; when `change` returns
// true the document is written back, replacing the file in one step. A missing file, or one that
// cannot be parsed, is an empty object. A document holding a key outside `keys` is refused: it
// is reported on standard error, `change` does not run, the file stays as it is and the result
// is false (true otherwise). Locks nest only in one order: device tree, then registry.
bool with_state(const std::filesystem::path& path, std::span<const StateKey> keys,
                const std::function<bool(nlohmann::json&)>& change);

// The same without looking at the keys, for a test that sets up or inspects a file it knows.
void with_state(const std::filesystem::path& path,
                const std::function<bool(nlohmann::json&)>& change);

// The Windows error a call answers when its state file is refused (ERROR_FILE_CORRUPT).
inline constexpr std::uint32_t kErrorStateRefused = 1392;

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
