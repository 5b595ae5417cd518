/*
 * Carries out the store's file changes and turns their failures into the store's own errors. Store
 * sends each write and removal through its FileLayer, whose default methods call the records and
 * filesystem functions, so a substitute layer can intercept them. Reading and existence checks go
 * straight to the platform.
 */
#include "desktop/store/store.h"

#include <cstdio>
#include <system_error>

#include "pivora/platform/files.h"

namespace pivora::desktop::store {

std::expected<void, records::FileError> FileLayer::write_atomic(const std::filesystem::path& path,
                                                                std::string_view bytes) {
  return records::write_file_atomic(path, bytes);
}

std::expected<void, records::FileError> FileLayer::replace(const std::filesystem::path& source,
                                                           const std::filesystem::path& target) {
  return records::replace_file(source, target);
}

std::expected<void, records::FileError> FileLayer::remove(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::remove(path, ec)) return {};
  // The filesystem call returns false without an error when nothing was there, so the missing file
  // is made a failure here.
  if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  return std::unexpected(records::FileError{path.string() + ": " + ec.message(), ec});
}

// A mutex cannot be copied; holding it by shared pointer lets copies of the store lock the same
// one.
Store::Store(std::filesystem::path data_dir, std::shared_ptr<FileLayer> files)
    : data_dir_(std::move(data_dir)),
      files_(std::move(files)),
      profile_files_(std::make_shared<std::mutex>()) {}

std::expected<void, Error> Store::write(const std::filesystem::path& path,
                                        std::string_view bytes) const {
  if (auto written = files_->write_atomic(path, bytes); !written) {
    return std::unexpected(file_error(written.error()));
  }
  return {};
}

std::expected<void, Error> Store::remove(const std::filesystem::path& path) const {
  if (auto removed = files_->remove(path); !removed) {
    return std::unexpected(file_error(removed.error()));
  }
  return {};
}

std::expected<void, Error> keep_replaced_file(const Store& store, const std::filesystem::path& path,
                                              const std::filesystem::path& kept) {
  auto opened = platform::open_regular_file(path);
  if (!opened) {
    // Only "not a regular file" leads to the move. Any other open failure, such as a missing file,
    // ends the call with nothing kept.
    if (opened.error().category() != platform::not_regular_file_category()) {
      return std::unexpected(Error(path.string() + ": " + opened.error().message()));
    }
    if (auto moved = store.files().replace(path, kept); !moved) {
      return std::unexpected(file_error(moved.error()));
    }
    return {};
  }
  std::string bytes;
  char buffer[65536];
  std::FILE* file = opened->file.get();
  while (const std::size_t got = std::fread(buffer, 1, sizeof(buffer), file)) {
    bytes.append(buffer, got);
  }
  // fread returns 0 both at the end and on an error; without this test a partly read file would be
  // kept as if complete.
  if (std::ferror(file)) return std::unexpected(Error(path.string() + ": read failed"));
  return store.write(kept, bytes);
}

std::expected<bool, Error> path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before the error code, which may also be set for a path that is merely missing.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return std::unexpected(Error(path.string() + ": " + ec.message()));
  return true;
}

}  // namespace pivora::desktop::store
