#include "desktop/components/hidhide_cli.h"

#include <gtest/gtest.h>

#include "desktop/components/testing/component_fixture.h"

namespace pivora::desktop::components {
namespace {

using testing::ComponentFixture;

const nlohmann::json kInventory = nlohmann::json::parse(R"([
  {"friendlyName": "DualSense", "devices": [
    {"present": true, "gamingDevice": true, "description": "HID game controller",
     "product": "DualSense", "deviceInstancePath": "HID\\VID_054C&PID_0CE6&MI_03\\7&1",
     "baseContainerDeviceInstancePath": "USB\\VID_054C&PID_0CE6\\5&2",
     "baseContainerDeviceCount": 4}]}])");

TEST(DecodeCliOutput, Table) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"UTF-16 with its mark", "\xFF\xFE-\0-\0o\0n\0"s, "--on"},
      {"UTF-16 without a mark, every second byte zero", "-\0-\0c\0l\0o\0a\0k\0"s, "--cloak"},
      {"a trailing odd byte is dropped", "\xFF\xFEo\0k\0!"s, "ok"},
      {"a lone surrogate becomes U+FFFD", "\xFF\xFEo\0\x00\xD8k\0"s, "o\xEF\xBF\xBDk"},
      {"a paired surrogate is one character", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
      {"five zero high bytes are still UTF-8", "a\0b\0c\0d\0e\0"s, "a\0b\0c\0d\0e\0"s},
      {"UTF-8 loses its leading marks", "\xEF\xBB\xBF\xEF\xBB\xBF--on"s, "--on"},
      {"a mark inside UTF-8 stays", "a\xEF\xBB\xBF"s, "a\xEF\xBB\xBF"},
      {"bad UTF-8 becomes U+FFFD", "a\xC3(b"s, "a\xEF\xBF\xBD(b"},
      {"nothing", ""s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_cli_output(c.bytes), c.text) << c.name;
  // Both UTF-16 forms of one report read the same.
  const std::string report = "--cloak-on\r\n[]";
  std::string utf16;
  for (char c : report) utf16 += std::string{c, '\0'};
  EXPECT_EQ(decode_cli_output(utf16), report);
  EXPECT_EQ(decode_cli_output("\xFF\xFE" + utf16), report);
}

TEST(ParseHidHideState, Table) {
  const std::string inventory = "\n[{\"friendlyName\":\"Pad\",\"devices\":[]}]";
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: parses
  } cases[] = {
      {"both hiding lines count as on", "--cloak-off\n--cloak-on\n--inv-off" + inventory, ""},
      {"no hiding line", "--inv-off" + inventory, "HidHide did not return its enabled state"},
      {"no mode line", "--cloak-on" + inventory, "HidHide did not return its application mode"},
      {"no inventory", "--cloak-on\n--inv-off\n", "HidHide did not return a device inventory"},
      {"text before the bracket on its line", "--cloak-on\n--inv-off\nlist: []",
       "HidHide did not return a device inventory"},
      {"a bracket in a hidden path is passed over",
       "--cloak-on\n--inv-off\n--dev-hide \"HID\\[x]\"" + inventory, ""},
      {"white space before the bracket", "--cloak-on\n--inv-off\n \t[]", ""},
      {"a bad inventory", "--cloak-on\n--inv-off\n[{\"devices\":[]}]",
       "Invalid HidHide inventory: missing field `friendlyName` at line 1 column 2"},
      {"text after the inventory", "--cloak-on\n--inv-off\n[]\n--done",
       "Invalid HidHide inventory: trailing characters at line 2 column 1"},
      {"the first error in order", "[]", "HidHide did not return its enabled state"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hidhide_state(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

TEST(ParseHidHideState, ListsAndFlags) {
  const auto parsed = parse_hidhide_state(
      "--cloak-on\r\n--inv-on\r\n"
      "--dev-hide \"HID\\VID_1\\1\"\r\n"
      "--dev-hide\r\n"
      "--dev-hide \"\"\r\n"
      "  --dev-hide HID\\VID_2\\2  \r\n"
      "--app-reg \"C:\\Program Files\\Pivora\\tessel.exe\"\r\n"
      "--dev-hidex HID\\NOT\r\n"
      "[]\r\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_TRUE(parsed->enabled);
  EXPECT_TRUE(parsed->inverse);
  EXPECT_EQ(parsed->hidden, (std::vector<std::string>{"HID\\VID_1\\1", "HID\\VID_2\\2"}));
  EXPECT_EQ(parsed->apps, (std::vector<std::string>{"C:\\Program Files\\Pivora\\tessel.exe"}));
  EXPECT_TRUE(parsed->inventory.empty());
}

TEST(HidHideInstallDir, SearchOrder) {
  ComponentFixture f("hidhide_install_dir");
  EXPECT_FALSE(hidhide_install_dir(f.context(), kHidHideCliName).has_value());
  const auto w6432 = f.data_dir() / "w6432";
  const auto files = f.data_dir() / "files";
  const auto x86 = f.data_dir() / "x86";
  f.environment()["ProgramFiles"] = files.string();
  f.environment()["ProgramFiles(x86)"] = x86.string();
  const auto last = f.install_cli("Nefarius Software Solutions", "", x86);
  EXPECT_EQ(hidhide_install_dir(f.context(), kHidHideCliName), last);
  const auto dotted_x86 = f.install_cli("Nefarius Software Solutions e.U", "x86", files);
  EXPECT_EQ(hidhide_install_dir(f.context(), kHidHideCliName), dotted_x86);
  // Within a variable the vendor folders come first, then the architecture folders.
  const auto dotted_x64 = f.install_cli("Nefarius Software Solutions e.U", "x64", files);
  EXPECT_EQ(hidhide_install_dir(f.context(), kHidHideCliName), dotted_x64);
  const auto plain_x86 = f.install_cli("Nefarius Software Solutions e.U.", "x86", files);
  EXPECT_EQ(hidhide_install_dir(f.context(), kHidHideCliName), plain_x86);
  const auto bare = f.install_cli("Nefarius Software Solutions e.U.", "", files);
  EXPECT_EQ(hidhide_install_dir(f.context(), kHidHideCliName), bare);
  // "ProgramW6432" is searched before "ProgramFiles", but only when it is set.
  f.install_cli("Nefarius Software Solutions", "x86", w6432);
  EXPECT_EQ(hidhide_install_dir(f.context(), kHidHideCliName), bare);
  f.environment()["ProgramW6432"] = w6432.string();
  EXPECT_EQ(hidhide_install_dir(f.context(), kHidHideCliName),
            w6432 / "Nefarius Software Solutions" / "HidHide" / "x86" / kHidHideCliName);
  EXPECT_FALSE(hidhide_install_dir(f.context(), kHidHideClientName).has_value());
}

class HidHideCliRun : public ::testing::Test {
 protected:
  HidHideCliRun() : f_("hidhide_cli") {
    client_ = f_.install_cli();
    f_.write_hidhide(true, false, {"HID\\VID_054C&PID_0CE6&MI_03\\7&1"},
                     {"\\Device\\opt\\Pivora\\tessel"});
    configure({});
  }
  void configure(nlohmann::json cli) {
    cli["inventory"] = kInventory;
    f_.write_sim("hidhide-cli.json", cli);
  }

  ComponentFixture f_;
  std::filesystem::path client_;
};

TEST_F(HidHideCliRun, ReadsTheFullStateInItsFolder) {
  for (const char* mode : {"normal", "utf16", "utf16_no_bom", "utf8_bom"}) {
    configure({{"mode", mode}});
    auto state = query_hidhide_state(f_.context(), client_);
    ASSERT_TRUE(state.has_value()) << mode << ": " << state.error();
    EXPECT_TRUE(state->enabled);
    EXPECT_FALSE(state->inverse);
    EXPECT_EQ(state->hidden, (std::vector<std::string>{"HID\\VID_054C&PID_0CE6&MI_03\\7&1"}));
    EXPECT_EQ(state->apps, (std::vector<std::string>{"\\opt\\Pivora\\tessel"}));
    ASSERT_EQ(state->inventory.size(), 1u);
    EXPECT_EQ(state->inventory[0].devices[0].base_container_device_count, 4u);
  }
  const auto log = testing::read_file(f_.sim_dir() / "hidhide-cli-log.jsonl");
  const auto first = nlohmann::json::parse(log.substr(0, log.find('\n')));
  EXPECT_EQ(first["arguments"], nlohmann::json({"--cloak-state", "--inv-state", "--dev-list",
                                                "--app-list", "--dev-gaming"}));
  EXPECT_EQ(first["cwd"], client_.parent_path().string());
}

TEST_F(HidHideCliRun, ANonZeroExitGivesTheTrimmedErrorText) {
  configure({{"mode", "fail"}, {"exit_code", 3}, {"stderr", "\r\n  device busy \r\n"}});
  EXPECT_EQ(hidhide_cli(f_.context(), client_, {"--cloak-on"}).error(),
            "HidHide CLI failed (3). Close HidHide Configuration Client and retry. device busy");
}

TEST_F(HidHideCliRun, EachStreamMayCarryTheLimitButNotOneByteMore) {
  for (const char* stream : {"stdout", "stderr"}) {
    configure({{"mode", "flood"}, {"flood", {{"stream", stream}, {"bytes", kCliOutputLimit}}}});
    auto exact = hidhide_cli(f_.context(), client_, {});
    ASSERT_TRUE(exact.has_value()) << stream << ": " << exact.error();
    EXPECT_EQ(exact->size(), std::string_view(stream) == "stdout" ? kCliOutputLimit : 0u);
    configure({{"mode", "flood"}, {"flood", {{"stream", stream}, {"bytes", kCliOutputLimit + 1}}}});
    EXPECT_EQ(hidhide_cli(f_.context(), client_, {}).error(), "HidHide output exceeded its limit")
        << stream;
  }
}

TEST_F(HidHideCliRun, AHungClientIsKilledAtTheTimeLimit) {
  configure({{"mode", "hang"}});
  f_.context().cli_time_limit = std::chrono::milliseconds(300);
  const auto result = hidhide_cli(f_.context(), client_, {"--cloak-state"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("HidHide CLI timed out or could not be read: ", 0), 0u)
      << result.error();
  // No process is left running the client.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_EQ(args.find(client_.string()), std::string::npos) << entry.path();
  }
}

TEST_F(HidHideCliRun, AClientWithoutTheInventoryGetsTheLocalOne) {
  configure({{"mode", "no_gaming"}});
  f_.write_sim("device-nodes.json", {{"nodes",
                                      {{{"id", "USB\\VID_045E&PID_028E\\1"}},
                                       {{"id", "HID\\VID_045E&PID_028E&IG_00\\2&1"},
                                        {"parent", "USB\\VID_045E&PID_028E\\1"},
                                        {"device_desc", "Xbox pad"}}}}});
  auto state = query_hidhide_state(f_.context(), client_);
  ASSERT_TRUE(state.has_value()) << state.error();
  ASSERT_EQ(state->inventory.size(), 1u);
  EXPECT_EQ(state->inventory[0].friendly_name, "Xbox pad");
  EXPECT_EQ(state->inventory[0].devices[0].xusb_device_instance_path, "USB\\VID_045E&PID_028E\\1");
  EXPECT_EQ(state->hidden, (std::vector<std::string>{"HID\\VID_054C&PID_0CE6&MI_03\\7&1"}));

  configure({{"mode", "no_gaming_refused"}, {"exit_code", 2}, {"stderr", "unknown option\n"}});
  EXPECT_EQ(query_hidhide_state(f_.context(), client_).error(),
            "HidHide CLI failed (2). Close HidHide Configuration Client and retry. unknown option");
}

TEST_F(HidHideCliRun, StartFailures) {
  EXPECT_EQ(hidhide_cli(f_.context(), kHidHideCliName, {}).error(), "Invalid HidHide path");
  const auto missing = hidhide_cli(f_.context(), f_.data_dir() / "none" / kHidHideCliName, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("Could not start HidHide CLI: ", 0), 0u) << missing.error();
}

}  // namespace
}  // namespace pivora::desktop::components
