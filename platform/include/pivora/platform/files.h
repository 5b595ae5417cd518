// Durable file writes: what these calls return success for has reached the storage device, so a
// saved profile survives a crash or a power cut right after the save.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pivora::platform {

// Flushes the stream's buffers and then the file's data and metadata to the device.
std::error_code flush_file_to_disk(std::FILE* file);

// Makes the entries of a directory durable, so that a file just moved into it stays moved
// (the write-through of a replacing move).
std::error_code flush_directory_to_disk(const std::filesystem::path& directory);

// Removes a file, never a directory (that is an error, as is a missing file: callers decide
// whether a file already gone counts as removed).
std::error_code remove_file(const std::filesystem::path& file);

// A new empty directory that only this user may enter, under the system's temporary directory,
// named `prefix` followed by a random suffix.
std::expected<std::filesystem::path, std::error_code> make_temporary_directory(
    std::string_view prefix);

}  // namespace pivora::platform
