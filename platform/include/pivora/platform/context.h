// The platform of one process: opened once in `main` and handed to every factory of this folder,
// so that no other code decides where the data directory is or passes a folder around.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace pivora::platform {

// Names the data directory; the desktop program sets it for the engine it starts, so both use
// one folder.
inline constexpr char kDataDirVariable[] = "PIVORA_DATA_DIR";

struct DataDirectory {
  std::filesystem::path path;
  // Whether PIVORA_DATA_DIR named it (a program started by the desktop program), rather than
  // the user's own place being taken by default.
  bool named = false;
};

// The data directory, by one rule: PIVORA_DATA_DIR when it is set to an absolute path, else
// the user's own place for it (`per_user_data_directory`); an empty variable counts as unset.
// A relative value is an error naming it: it would silently mean a folder under whatever the
// current directory happens to be. Nothing is checked on disk and nothing is created.
std::expected<DataDirectory, std::string> data_directory();

// The user's own place for the data directory: on Linux $XDG_DATA_HOME (when absolute), else
// $HOME/.local/share, joined with the application's name. An error naming the variables when
// neither gives an absolute folder.
std::expected<std::filesystem::path, std::string> per_user_data_directory();

// What the services of one process share. Copies are cheap and see the same platform.
class Context {
 public:
  explicit Context(DataDirectory data_dir) : data_dir_(std::move(data_dir)) {}
  // Over a folder a test, a fuzz target or a harness chose, as if PIVORA_DATA_DIR named it.
  explicit Context(std::filesystem::path data_dir) : data_dir_{std::move(data_dir), true} {}

  // The data directory: the program's own files, and the state of the stand-ins for services
  // this machine does not have (under platform-sim/).
  const std::filesystem::path& data_dir() const { return data_dir_.path; }
  // Whether the data directory was handed down by PIVORA_DATA_DIR.
  bool data_dir_named() const { return data_dir_.named; }

 private:
  DataDirectory data_dir_;
};

// The platform of this process over `data_directory()`; its error when that fails.
std::expected<Context, std::string> open_platform();

}  // namespace pivora::platform
