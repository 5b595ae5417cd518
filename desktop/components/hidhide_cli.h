#pragma once

// HidHide's own command-line client, "HidHideCLI.exe" in HidHide's install folder: finding it,
// running it hidden with both output streams read by threads of their own under a time limit
// and a size limit, turning its output bytes into text, and reading the state report it prints
// (hiding on or off, normal or inverted application list, the block and application lists and
// the JSON inventory of game controllers).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/components/context.h"
#include "desktop/records/hidhide_texts.h"

namespace pivora::desktop::components {

inline constexpr char kHidHideCliName[] = "HidHideCLI.exe";
inline constexpr char kHidHideClientName[] = "HidHideClient.exe";
// A stream of more bytes than this fails the run; one byte more is read to tell.
inline constexpr std::size_t kCliOutputLimit = 2'097'152;

// HidHide's rules as its client reports them (the driver's own reading is
// tavix::hidhide::HidHideState).
struct HidHideReport {
  std::vector<std::string> hidden;  // device instance paths on the block list, in output order
  std::vector<std::string> apps;    // application paths on the application list
  std::vector<InventoryGroup> inventory;
  bool enabled = false;  // hiding switched on
  bool inverse = false;  // the listed applications are the ones that do not see hidden devices
  bool operator==(const HidHideReport&) const = default;
};

// The file in HidHide's install folder: each of "ProgramW6432", "ProgramFiles" and
// "ProgramFiles(x86)" that is set, each vendor folder HidHide's setup has used, then "HidHide"
// and no architecture folder, "x64" or "x86"; the first that exists.
std::optional<std::filesystem::path> hidhide_install_dir(const ComponentContext& context,
                                                         std::string_view file);

// Runs the client in its own folder with the arguments (each one argument, never a shell line)
// and gives its decoded standard output, or the failure's text for the user.
std::expected<std::string, std::string> hidhide_cli(const ComponentContext& context,
                                                    const std::filesystem::path& client,
                                                    const std::vector<std::string>& arguments);

// The full state query; a client whose report does not parse is asked again without the
// inventory, which the local enumeration of game controllers then supplies.
std::expected<HidHideReport, std::string> query_hidhide_state(const ComponentContext& context,
                                                              const std::filesystem::path& client);

std::expected<HidHideReport, std::string> parse_hidhide_state(std::string_view text);

// UTF-16LE when the bytes start with its byte-order mark or look like it (more than 5 of the
// first 30 two-byte units with a zero high byte), else UTF-8 without leading byte-order marks;
// what does not decode becomes U+FFFD.
std::string decode_cli_output(std::string_view bytes);

}  // namespace pivora::desktop::components
