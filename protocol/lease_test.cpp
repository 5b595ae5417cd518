#include "protocol/lease.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pivora::protocol {
namespace {

TEST(Lease, LinesReadToTheHeldSet) {
  struct Case {
    std::string line;
    std::optional<std::set<std::string>> held;  // none: invalid
  };
  const std::vector<Case> cases = {
      {R"({"held":[]})", std::set<std::string>{}},
      {R"({"held":["key:A","key:A"]})", std::set<std::string>{"key:A"}},
      {R"({"held":["mouse:left"],"note":1})", std::set<std::string>{"mouse:left"}},
      {R"({"note":{"held":1},"held":["a\u0042"]})", std::set<std::string>{"aB"}},
      {R"([["key:A"]])", std::set<std::string>{"key:A"}},
      {R"({})", std::nullopt},
      {R"({"held":null})", std::nullopt},
      {R"({"held":"key:A"})", std::nullopt},
      {R"({"held":[1]})", std::nullopt},
      {R"({"held":[],"held":[]})", std::nullopt},
      {R"(["key:A"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"([[],[]])", std::nullopt},
      {R"({"held":[]}{"held":[]})", std::nullopt},
      {R"("held")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto message = decode_lease_message(c.line + "\n");
    ASSERT_EQ(message.has_value(), c.held.has_value()) << c.line;
    if (message) {
      EXPECT_EQ(message->held, *c.held) << c.line;
    }
  }
}

TEST(Lease, StreamAndWriter) {
  MemoryStream stream("{\"held\":[\"b\",\"a\"]}\r\n{\"held\":[]}\n{\"held\":[]}");
  auto first = read_lease_message(stream);
  ASSERT_TRUE(first && *first);
  std::string line;
  write_lease_message(line, **first);
  EXPECT_EQ(line, R"({"held":["a","b"]})");
  auto second = read_lease_message(stream);
  ASSERT_TRUE(second && *second);
  line.clear();
  write_lease_message(line, **second);
  EXPECT_EQ(line, R"({"held":[]})");
  auto third = read_lease_message(stream);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, "Incomplete IPC message");

  MemoryStream bad("{\"held\":[1]}\n");
  auto invalid = read_lease_message(bad);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid IPC message");
}

Device pad() {
  Device d;
  d.id = 3;
  d.name = "Pad \"7\"";
  d.vendor = 1356;
  d.product = 3302;
  d.path = "/dev/hidraw0";
  d.origin = records::DeviceOrigin::Physical;
  d.gyro = true;
  d.gamepad = true;
  d.accelerometer = true;
  d.touchpads = 1;
  d.rumble = true;
  d.lightbar = false;
  d.buttons = {"south", "east"};
  d.container_id = "never sent";
  return d;
}

TEST(Devices, CompactAndIndentedForms) {
  std::string line;
  write_device(line, pad());
  EXPECT_EQ(line,
            R"({"id":3,"name":"Pad \"7\"","vendor":1356,"product":3302,"path":"/dev/hidraw0",)"
            R"("origin":"physical","gyro":true,"gamepad":true,"accelerometer":true,"touchpads":1,)"
            R"("rumble":true,"lightbar":false,"buttons":["south","east"]})");
  Device failed = pad();
  failed.origin = records::DeviceOrigin::Virtual;
  failed.buttons.clear();
  failed.open_error = "busy";
  line.clear();
  write_device(line, failed);
  EXPECT_TRUE(line.ends_with(
      R"("origin":"virtual","gyro":true,"gamepad":true,"accelerometer":true,"touchpads":1,"rumble":true,"lightbar":false,"buttons":[],"open_error":"busy"})"))
      << line;

  EXPECT_EQ(write_device_list_indented({}), "[]\n");
  EXPECT_EQ(write_device_list_indented({failed}),
            "[\n"
            "  {\n"
            "    \"id\": 3,\n"
            "    \"name\": \"Pad \\\"7\\\"\",\n"
            "    \"vendor\": 1356,\n"
            "    \"product\": 3302,\n"
            "    \"path\": \"/dev/hidraw0\",\n"
            "    \"origin\": \"virtual\",\n"
            "    \"gyro\": true,\n"
            "    \"gamepad\": true,\n"
            "    \"accelerometer\": true,\n"
            "    \"touchpads\": 1,\n"
            "    \"rumble\": true,\n"
            "    \"lightbar\": false,\n"
            "    \"buttons\": [],\n"
            "    \"open_error\": \"busy\"\n"
            "  }\n"
            "]\n");
}

}  // namespace
}  // namespace pivora::protocol
