// The HidHide stand-in's state file (platform-sim/hidhide.json) as tests set it up and read it.
#pragma once

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace pivora::hiding::testing {

inline std::filesystem::path hidhide_file(const std::filesystem::path& data_dir) {
  return data_dir / "platform-sim" / "hidhide.json";
}

inline void write_hidhide(const std::filesystem::path& data_dir, const nlohmann::json& state) {
  std::filesystem::create_directories(data_dir / "platform-sim");
  std::ofstream(hidhide_file(data_dir), std::ios::trunc) << state.dump(2);
}

inline nlohmann::json read_hidhide(const std::filesystem::path& data_dir) {
  std::ifstream in(hidhide_file(data_dir));
  return nlohmann::json::parse(in);
}

}  // namespace pivora::hiding::testing
