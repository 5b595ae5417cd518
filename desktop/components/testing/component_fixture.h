#pragma once

// A component context over the platform stand-ins in a scratch data directory: a fake
// program-files tree for HidHide's client (the python stand-in of testing/), an engine program
// and a "drivers" folder in a resource folder, the engine client's routines played by small
// lambdas, and writers of the stand-ins' state files.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/components/context.h"
#include "desktop/components/hidhide_cli.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::components::testing {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ComponentFixture {
 public:
  explicit ComponentFixture(const std::string& name)
      : dir_(name), context_(make_component_context(dir_.context())) {
    const auto data = dir_.path();
    const auto resources = data / "resources";
    std::filesystem::create_directories(resources);
    write_file(resources / "tessel", "engine program");
    context_.environment = [this](std::string_view variable) -> std::optional<std::string> {
      const auto it = environment_.find(std::string(variable));
      if (it == environment_.end()) return std::nullopt;
      return it->second;
    };
    context_.data_dir = [data]() -> PathResult<std::filesystem::path> { return data; };
    context_.resource_dir = [resources]() -> PathResult<std::filesystem::path> {
      return resources;
    };
    context_.engine_executable = [resources]() -> PathResult<std::filesystem::path> {
      return resources / "tessel";
    };
    context_.output_reader_error =
        [](std::optional<std::string> collected) -> std::expected<std::string, std::string> {
      if (!collected) return std::unexpected("HidHide output reader failed");
      return std::move(*collected);
    };
    context_.error_reader_error =
        [](std::optional<std::string> collected) -> std::expected<std::string, std::string> {
      if (!collected) return std::unexpected("HidHide error reader failed");
      return std::move(*collected);
    };
  }

  const std::filesystem::path& data_dir() const { return dir_.path(); }
  std::filesystem::path sim_dir() const { return dir_.path() / "platform-sim"; }
  ComponentContext& context() { return context_; }
  std::map<std::string, std::string>& environment() { return environment_; }

  // The program-files folder that "ProgramW6432" names.
  std::filesystem::path program_files() const { return sim_dir() / "program-files"; }

#ifdef PIVORA_FAKE_HIDHIDE_CLI
  // Installs the HidHide client stand-in under `root` (the program-files folder by default) and
  // points "ProgramW6432" there when that is the root.
  std::filesystem::path install_cli(const std::string& vendor = "Nefarius Software Solutions",
                                    const std::string& architecture = "x64",
                                    std::optional<std::filesystem::path> root = std::nullopt) {
    const auto base = root.value_or(program_files());
    if (!root) environment_["ProgramW6432"] = base.string();
    auto folder = base / vendor / "HidHide";
    if (!architecture.empty()) folder /= architecture;
    std::filesystem::create_directories(folder);
    const auto client = folder / kHidHideCliName;
    std::filesystem::copy_file(PIVORA_FAKE_HIDHIDE_CLI, client,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(client, std::filesystem::perms::owner_all);
    return client;
  }
#endif

  void write_sim(const std::string& file, const nlohmann::json& doc) {
    write_file(sim_dir() / file, doc.dump(2));
  }
  nlohmann::json read_sim(const std::string& file) {
    return nlohmann::json::parse(read_file(sim_dir() / file));
  }

  // HidHide installed with the given lists.
  void write_hidhide(bool active, bool inverse, const std::vector<std::string>& hidden,
                     const std::vector<std::string>& apps) {
    write_sim("hidhide.json", {{"installed", true},
                               {"active", active},
                               {"inverse", inverse},
                               {"hidden_devices", hidden},
                               {"allowed_applications", apps}});
  }

 private:
  platform::testing::ScratchDir dir_;
  ComponentContext context_;
  std::map<std::string, std::string> environment_;
};

}  // namespace pivora::desktop::components::testing
