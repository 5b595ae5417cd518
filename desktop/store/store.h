#pragma once

// The data directory the desktop program keeps its profiles, settings and games in, and the file
// layer every write of the store goes through (a test puts one in that fails on cue).

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "codec/error_chain.h"
#include "records/profile_file.h"

namespace pivora::desktop::store {

using Error = codec::Error;

// The store's writes: each replaces or removes one file.
class FileLayer {
 public:
  virtual ~FileLayer() = default;
  // Replaces the whole file (temporary file, flush, move over the target).
  virtual std::expected<void, records::FileError> write_atomic(const std::filesystem::path& path,
                                                               std::string_view bytes);
  // Moves `source` over `target`, replacing it, with write-through.
  virtual std::expected<void, records::FileError> replace(const std::filesystem::path& source,
                                                          const std::filesystem::path& target);
  // Removes one file; a missing file is a failure (code no_such_file_or_directory).
  virtual std::expected<void, records::FileError> remove(const std::filesystem::path& path);
};

// A data directory. Copies share the file layer and the lock that serialises each profile
// file's read-backup-write, delete and restore, so ".bak" always holds what the last write
// replaced. The lock is innermost: nothing else is taken while it is held. Make one store per
// data directory and pass copies of it, so every writer shares that lock.
class Store {
 public:
  explicit Store(std::filesystem::path data_dir,
                 std::shared_ptr<FileLayer> files = std::make_shared<FileLayer>());

  const std::filesystem::path& data_dir() const { return data_dir_; }
  FileLayer& files() const { return *files_; }
  std::unique_lock<std::mutex> lock_profile_files() const {
    return std::unique_lock(*profile_files_);
  }

  // The file layer's write and removal, failures as the store reports them.
  std::expected<void, Error> write(const std::filesystem::path& path, std::string_view bytes) const;
  std::expected<void, Error> remove(const std::filesystem::path& path) const;

  std::filesystem::path profiles_dir() const { return data_dir_ / "profiles"; }
  std::filesystem::path settings_file() const { return data_dir_ / "settings.json"; }
  std::filesystem::path settings_backup() const { return data_dir_ / "settings.json.bak"; }
  std::filesystem::path settings_rejected() const { return data_dir_ / "settings.json.rejected"; }
  std::filesystem::path pending_import() const { return data_dir_ / "pending-game-import.json"; }
  std::filesystem::path initialized_marker() const { return data_dir_ / "initialized"; }

 private:
  std::filesystem::path data_dir_;
  std::shared_ptr<FileLayer> files_;
  std::shared_ptr<std::mutex> profile_files_;
};

// A file failure as the store reports it: the system's message.
inline Error file_error(const records::FileError& error) {
  return Error(error.message);
}

// Keeps what `path` holds as `kept` before `path` is replaced (damaged files, for the user to
// restore): a regular file's bytes are copied whatever they hold; anything else, a symbolic link
// or a named pipe, is moved there as it is, without being opened or followed.
std::expected<void, Error> keep_replaced_file(const Store& store, const std::filesystem::path& path,
                                              const std::filesystem::path& kept);

// Whether the path names something, as its metadata says; an error when that cannot be told.
std::expected<bool, Error> path_exists(const std::filesystem::path& path);

}  // namespace pivora::desktop::store
