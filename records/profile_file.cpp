#include "records/profile_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "codec/uuid.h"
#include "pivora/platform/files.h"
#include "pivora/platform/random.h"

namespace pivora::records {

namespace {

FileError path_error(const std::error_code& code, const std::filesystem::path& path) {
  return FileError{fmt::format("{}: {}", path.string(), code.message()), code};
}

FileError os_error(int err, const std::filesystem::path& path) {
  return path_error(std::error_code(err, std::generic_category()), path);
}

FileError fs_error(const std::error_code& code) {
  return FileError{code.message(), code};
}

// A random version-4 UUID in its hyphenated lower-case form; nothing when the system's generator
// fails.
std::optional<std::string> random_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  if (platform::system_random(bytes) != 0) return std::nullopt;
  return codec::format_uuid(codec::uuid_v4(bytes));
}

}  // namespace

std::expected<std::string, FileError> read_text_file(const std::filesystem::path& path) {
  auto opened = platform::open_regular_file(path);
  if (!opened) return std::unexpected(path_error(opened.error(), path));
  // One byte past the limit tells a longer file, including one that grew since it was opened;
  // the size at opening only sizes the first buffer.
  constexpr std::size_t kReadBound = kProfileSizeLimit + 1;
  std::string buffer(
      static_cast<std::size_t>(std::min<std::uintmax_t>(opened->size, kProfileSizeLimit)) + 1,
      '\0');
  std::FILE* file = opened->file.get();
  std::size_t total = 0;
  for (;;) {
    if (total == buffer.size()) {
      if (buffer.size() == kReadBound) break;
      buffer.resize(std::min(buffer.size() * 2, kReadBound));
    }
    const std::size_t got = std::fread(buffer.data() + total, 1, buffer.size() - total, file);
    total += got;
    if (got == 0) {
      if (std::ferror(file)) return std::unexpected(os_error(errno, path));
      break;
    }
  }
  buffer.resize(total);
  // What was read is tested as text before its length: a longer file whose read ends inside a
  // character, even one that the bound cut, is not text rather than too long.
  if (!is_valid_utf8(buffer)) {
    return std::unexpected(FileError{"stream did not contain valid UTF-8",
                                     std::make_error_code(std::errc::illegal_byte_sequence)});
  }
  if (total > kProfileSizeLimit) {
    return std::unexpected(
        FileError{"File exceeds 512 KB", std::make_error_code(std::errc::file_too_large)});
  }
  return buffer;
}

bool not_regular_file(const FileError& error) {
  return error.code.category() == platform::not_regular_file_category();
}

std::expected<void, FileError> replace_file(const std::filesystem::path& source,
                                            const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::rename(source, target, ec);
  if (ec) return std::unexpected(fs_error(ec));
  // Write-through: the move itself must survive a crash, not only the file's bytes.
  ec = platform::flush_directory_to_disk(target.parent_path().empty() ? "." : target.parent_path());
  if (ec) return std::unexpected(fs_error(ec));
  return {};
}

std::expected<void, FileError> write_file_atomic(const std::filesystem::path& path,
                                                 std::string_view bytes) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) {
    return std::unexpected(
        FileError{"Missing parent directory", std::make_error_code(std::errc::invalid_argument)});
  }
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(fs_error(ec));

  const std::optional<std::string> uuid = random_uuid();
  if (!uuid) {
    return std::unexpected(FileError{"The system's random generator failed",
                                     std::make_error_code(std::errc::io_error)});
  }
  std::string temp_name = ".";
  temp_name += *uuid;
  temp_name += ".tmp";
  std::filesystem::path temp = parent / temp_name;
  auto result = [&]() -> std::expected<void, FileError> {
    // "x": fail rather than reuse a file that already exists under that name.
    platform::UniqueFile file(std::fopen(temp.c_str(), "wbx"));
    if (!file) return std::unexpected(os_error(errno, temp));
    std::size_t written = 0;
    while (written < bytes.size()) {
      std::size_t n = std::fwrite(bytes.data() + written, 1, bytes.size() - written, file.get());
      if (n == 0) {
        int err = errno;
        if (err == EINTR) continue;
        return std::unexpected(os_error(err == 0 ? EIO : err, temp));
      }
      written += n;
    }
    if (std::error_code sync = platform::flush_file_to_disk(file.get()))
      return std::unexpected(os_error(sync.value(), temp));
    if (std::fclose(file.release()) != 0) return std::unexpected(os_error(errno, temp));
    return replace_file(temp, path);
  }();
  if (!result) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  return result;
}

}  // namespace pivora::records
