// Durable file writes: what these calls return success for has reached the storage device, so a
// saved profile survives a crash or a power cut right after the save.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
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

// The same directory directly inside `parent`: `prefix` followed by six random ASCII letters and
// digits, a name that did not exist before (a relative `parent` is taken from the current
// directory).
std::expected<std::filesystem::path, std::error_code> make_unique_directory(
    const std::filesystem::path& parent, std::string_view prefix);

// Closes a stream its owner is done with.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Creates a new file for writing that did not exist, without following a link in its last
// component; readable by everyone, writable by the owner, and executable by the owner when
// `owner_executable`. The caller closes the stream.
std::expected<std::FILE*, std::error_code> create_new_file(const std::filesystem::path& path,
                                                           bool owner_executable);

// What a path names when it is not a regular file. As the value of an error code of
// `not_regular_file_category`, whose message is "Not a regular file (named pipe)" and so on.
enum class FileKind { symbolic_link = 1, named_pipe, directory, socket, device, other };
const std::error_category& not_regular_file_category();
std::error_code not_regular_file(FileKind kind);

struct OpenedFile {
  UniqueFile file;
  std::uintmax_t size = 0;  // at the open: the file may still grow or shrink
};

// Opens an existing regular file to read it, refusing anything else with an error of
// `not_regular_file_category` that names what it is. A symbolic link in the last component is
// not followed, and the open never waits: a named pipe without a writer, or a device, would
// otherwise hold the caller until someone opened its other end.
std::expected<OpenedFile, std::error_code> open_regular_file(const std::filesystem::path& path);

// The final path of a file in NT device form ("\Device\..."), as the system's application lists
// name it (GetFinalPathNameByHandleW with VOLUME_NAME_NT on a handle opened for reading, sharing
// read, write and delete): the open's failure, or none-as-error when the name cannot be had. On
// Linux it is "\Device" followed by the resolved path with "\" separators, the form
// process_image_path gives a running program.
std::expected<std::string, std::error_code> final_path_nt(const std::filesystem::path& path);

}  // namespace pivora::platform
