#pragma once

// Profile files on disk: reading with the 512 KiB limit, and replacing a file so that a
// concurrent reader sees either the old or the new content, never a mix.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "codec/error.h"

namespace pivora::records {

inline constexpr std::size_t kProfileSizeLimit = 524'288;

struct FileError {
  std::string message;
  std::error_code code;  // the operating system's error, when there is one
  bool operator==(const FileError&) const = default;
};

// Reads a UTF-8 text file of at most 512 KiB. Only a regular file is read: anything else (a
// named pipe, a directory, a symbolic link, which is not followed) fails at once with the path
// and what it is ("...: Not a regular file (named pipe)"). At most one byte past the limit is
// read, and what was read is tested as UTF-8 first: not UTF-8, even where the bound cut a
// character: "stream did not contain valid UTF-8"; else longer: "File exceeds 512 KB".
std::expected<std::string, FileError> read_text_file(const std::filesystem::path& path);

// Whether the read failed because the path names something other than a regular file.
bool not_regular_file(const FileError& error);

// Replaces the file's whole content through a temporary file in the same directory
// ("." + random UUID + ".tmp") and a rename over the target. Creates missing directories. On
// any failure the old file is untouched and the temporary file removed.
// Without a parent directory in the path: "Missing parent directory".
std::expected<void, FileError> write_file_atomic(const std::filesystem::path& path,
                                                 std::string_view bytes);

// Moves source over target, replacing it.
std::expected<void, FileError> replace_file(const std::filesystem::path& source,
                                            const std::filesystem::path& target);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
using codec::is_valid_utf8;

}  // namespace pivora::records
