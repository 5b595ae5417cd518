#include "platform/sim/sim_state.h"

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "pivora/platform/device_nodes.h"
#include "pivora/platform/installer_products.h"
#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/notice_surface.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/services.h"
#include "pivora/platform/vigem.h"
#include "platform/sim/clipboard_sim.h"
#include "platform/sim/hidhide_sim.h"
#include "platform/testing/elevated.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform::sim {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file shaped like the registry's and the certificate stores': a list of objects holding a
// list of objects, and an open map of lists.
constexpr StateKey kValueKeys[] = {{"name"}, {"data"}};
constexpr StateKey kEntryKeys[] = {{"path"}, {"values", kValueKeys}};
constexpr StateKey kStoreKeys[] = {{"*", kValueKeys}};
constexpr StateKey kFileKeys[] = {{"keys", kEntryKeys}, {"stores", kStoreKeys}, {"flag"}};

TEST(SimState, UnknownKeysAreNamedWithTheFileAndWhereTheyStood) {
  const testing::ScratchDir dir("sim_state");
  const std::filesystem::path path = dir.path() / "platform-sim" / "state.json";
  struct Case {
    const char* text;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {R"({"flag": true, "keys": [{"path": "A", "values": [{"name": "V", "data": "00"}]}]})",
       nullptr},
      {R"({"stores": {"MY": [{"name": "x"}], "ROOT": []}, "keys": ["not an object", 3]})", nullptr},
      {R"({"flags": true})", R"(unknown key "flags" in {})"},
      {R"({"keys": [{"path": "A"}, {"path": "B", "valeus": []}]})",
       R"(unknown key "valeus" in {} (under "keys"))"},
      {R"({"keys": [{"path": "A", "values": [{"name": "V", "type": 4}]}]})",
       R"(unknown key "type" in {} (under "keys" / "values"))"},
      {R"({"stores": {"MY": [{"name": "x", "dat": ""}]}})",
       R"(unknown key "dat" in {} (under "stores" / "MY"))"},
      {R"({"flag": [)", nullptr},  // not JSON: an error of the parser's own
      {R"([1, 2])", nullptr},      // not an object
  };
  for (const Case& c : cases) {
    write_text(path, c.text);
    const auto read = read_state(path, kFileKeys);
    const std::string text = c.text;
    const bool parses = nlohmann::json::accept(text) && nlohmann::json::parse(text).is_object();
    if (c.error != nullptr) {
      ASSERT_FALSE(read) << c.text;
      std::string want = c.error;
      want.replace(want.find("{}"), 2, path.string());
      EXPECT_EQ(read.error(), want);
    } else if (parses) {
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_TRUE(read.error().starts_with(path.string())) << read.error();
    }
  }
  std::filesystem::remove(path);
  EXPECT_EQ(read_state(path, kFileKeys).value(), nlohmann::json::object());
}

TEST(SimState, ARefusedFileIsNeitherChangedNorHandedToTheChange) {
  const testing::ScratchDir dir("sim_state");
  const std::filesystem::path path = dir.path() / "platform-sim" / "state.json";
  const std::string refused = R"({"flag": true, "flagg": false})";
  write_text(path, refused);
  bool ran = false;
  EXPECT_FALSE(with_state(path, kFileKeys, [&](nlohmann::json& doc) {
    ran = true;
    doc["flag"] = false;
    return true;
  }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(file_text(path), refused);

  write_text(path, R"({"flag": true})");
  EXPECT_TRUE(with_state(path, kFileKeys, [&](nlohmann::json& doc) {
    ran = true;
    doc["flag"] = false;
    return true;
  }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(read_state(path, kFileKeys).value(), nlohmann::json({{"flag", false}}));
}

TEST(SimState, StandInsRefuseAStateFileWithAMisspeltKey) {
  const testing::ScratchDir dir("sim_state");
  const testing::Elevated elevated;
  const Context ctx = dir.context();
  struct Case {
    const char* file;
    const char* text;  // the stand-in's own format with one key misspelt
    std::function<std::string()> call;
    std::string answer;
  };
  const auto code = [](auto result) { return std::to_string(result); };
  // The error code of a call's result, or "read" when it gave a value.
  const auto error_of = [](const auto& result) -> std::string {
    if (result) return "read";
    if constexpr (requires { result.error().code; }) {
      return std::to_string(result.error().code);
    } else {
      return std::to_string(result.error());
    }
  };
  const std::vector<Case> cases = {
      {"registry.json", R"({"keys": [{"path": "S", "valeus": []}]})",
       [&] { return error_of(open_registry(ctx)->query_value("S", "V")); }, "1392"},
      {"registry.json", R"({"keys": [{"path": "S", "values": [{"name": "V", "typ": 4}]}]})",
       [&] {
         return code(open_registry(ctx)->set_value("S", "W", {RegType::Dword, {1, 0, 0, 0}}));
       },
       "1392"},
      {"services.json", R"({"services": [{"name": "HidHide", "stat": "running"}]})",
       [&] { return error_of(open_services(ctx)->current_state("HidHide")); }, "1392"},
      {"installer-products.json", R"({"product": []})",
       [&] { return error_of(open_installer_products(ctx)->related_product("{A}", 0)); }, "1392"},
      {"vigem.json", R"({"interfaces": [{"path": "\\\\?\\ROOT#SYSTEM#0001", "opne_error": 2}]})",
       [&] { return error_of(open_vigem_driver(ctx)->interfaces()); }, "1392"},
      {"clipboard.json", R"({"txt": [65, 0]})",
       [&] { return code(sim_clipboard(dir.path())->open()); }, "0"},
      {"notice-monitor.json", R"({"x": 0, "y": 0, "widht": 800, "height": 600})",
       [&] { return code(open_sim_notice_surface(dir.path())->foreground_monitor().has_value()); },
       "0"},
      // HidHide reads as not installed, a held key as not held.
      {"hidhide.json", R"({"installed": true, "active": true, "hiden_devices": []})",
       [&] { return error_of(open_hidhide_device(dir.path(), 0xC0000000u)); }, "2"},
      {"keyboard.json", R"({"down": [65], "up": []})",
       [&] { return code(open_keyboard_mouse(ctx)->key_down(65)); }, "0"},
      // The device table reads as an empty tree.
      {"device-nodes.json", R"({"nodes": [{"id": "HID\\A\\1", "parnet": "USB\\B\\2"}]})",
       [&] { return code(open_device_nodes(ctx)->locate("HID\\A\\1").has_value()); }, "0"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = sim_dir(dir.path()) / c.file;
    write_text(path, c.text);
    EXPECT_EQ(c.call(), c.answer) << c.file << ": " << c.text;
    EXPECT_EQ(file_text(path), c.text) << c.file;
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace pivora::platform::sim
