#pragma once

// The manifests compiled into the desktop program and the check of a shipped file against them:
// the engine program before it runs (or is registered with HidHide) and each driver installer
// before it runs. A passed check hands back the file held open, and the caller starts the
// process from that open file, so the bytes that were checked are the bytes that run.
//
// On Linux the open file cannot be locked against its owner's writes in place (Windows refuses
// them while the handle is open); a path swapped for another file after the check is harmless,
// since the process is started from the open file, not from the path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/records/hidhide_texts.h"
#include "pivora/platform/processes.h"

namespace pivora::desktop::components {

// The engine program's file name, in the resource folder and in the engine manifest.
inline constexpr std::string_view kEngineProgramName = "tessel";

inline constexpr char kEngineManifestMissing[] = "Engine integrity manifest is missing";
inline constexpr char kUnsupportedManifest[] = "Unsupported driver manifest";
inline constexpr char kShippedFileNotFound[] = "Bundled driver installer was not found: ";
inline constexpr char kShippedFileSizeMismatch[] =
    "Bundled driver installer size mismatch. Reinstall Pivora.";
inline constexpr char kShippedFileChecksumMismatch[] =
    "Bundled driver installer checksum mismatch. Reinstall Pivora.";

// The driver installers manifest: version 1 and the installers by name.
struct Manifest {
  std::uint32_t version = 0;
  InstallerMap installers;
  bool operator==(const Manifest&) const = default;
};

// Reads the installers manifest text; keys other than "version" and "installers" (and, in an
// entry, other than "file", "sha256" and "size") are passed over. A version other than 1 is
// refused.
std::expected<Manifest, std::string> read_manifest(std::string_view text);

// Opens the file, checks its size and the SHA-256 of its content (64 lower-case hexadecimal
// digits, compared byte for byte with `expected.sha256`) and hands the open file back.
std::expected<std::unique_ptr<platform::ProgramFile>, std::string> verify_shipped_file(
    const std::filesystem::path& path, const Installer& expected);

// Checks the engine program at `path` against the first "files" entry of the engine manifest
// text that names it.
std::expected<std::unique_ptr<platform::ProgramFile>, std::string> verify_engine_integrity(
    const std::filesystem::path& path, std::string_view engine_manifest);

// The SHA-256 of a file's content as lower-case hexadecimal digits, as a manifest gives it.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path);

}  // namespace pivora::desktop::components
