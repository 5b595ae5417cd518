#include "protocol/run_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json_text.h"

namespace pivora::protocol {
namespace {

constexpr std::string_view kRequired =
    R"("profile_id":"id","profile":{"schema_version":1,"name":"p"},"profile_file":"f.toml","device_path":"dev","emit":true)";
constexpr std::string_view kRequiredArray =
    R"("id",{"schema_version":1,"name":"p"},"f.toml","dev",true)";

std::expected<RunConfig, codec::ReadError> read(const std::string& text) {
  auto node = codec::parse_json_text(text);
  if (!node) return std::unexpected(node.error());
  return read_run_config(*node);
}

std::string object(std::string_view more) {
  std::string text = "{" + std::string(kRequired);
  if (!more.empty()) text += "," + std::string(more);
  return text + "}";
}

std::string array(std::string_view more) {
  std::string text = "[" + std::string(kRequiredArray);
  if (!more.empty()) text += "," + std::string(more);
  return text + "]";
}

TEST(RunConfig, DefaultsFillWhatIsLeftOut) {
  for (const std::string& text : {object(""), array("")}) {
    auto config = read(text);
    ASSERT_TRUE(config) << text << ": " << config.error().message;
    EXPECT_EQ(config->profile_id, "id");
    EXPECT_EQ(config->profile.name, "p");
    EXPECT_EQ(config->device_path, "dev");
    EXPECT_TRUE(config->emit);
    EXPECT_TRUE(config->auto_hide);
    EXPECT_EQ(config->output_backend, OutputBackend::hid_maestro);
    EXPECT_EQ(config->gamepad_backend, GamepadBackend::vigem);
    EXPECT_FALSE(config->mouse_display_sync);
    EXPECT_EQ(config->io_rates, (IoRates{500, 500}));
    EXPECT_EQ(config->bias, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(config->sensor_calibration, records::SensorCalibration{});
  }
}

TEST(RunConfig, Forms) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"profile_id":"id","profile":{"schema_version":1,"name":"p"},"profile_file":"f","device_path":"d"})",
       false},
      {object(R"("thirteenth":1)"), false},
      {object(R"("device_path":"again")"), false},
      {object(R"("auto_hide":null)"), false},
      {object(R"("auto_hide":false)"), true},
      {object(R"("bias":[1,2])"), false},
      {object(R"("bias":[1,2,3,4])"), false},
      {object(R"("bias":"x")"), false},
      {object(R"("output_backend":"legacy","gamepad_backend":"usb_ip")"), true},
      {object(R"("output_backend":{"legacy":null},"gamepad_backend":{"hid_maestro":{}})"), true},
      {object(R"("output_backend":"vigem")"), false},
      {object(R"("gamepad_backend":"legacy")"), false},
      {object(R"("gamepad_backend":"VIGEM")"), false},
      {object(R"("gamepad_backend":3)"), false},
      {object(R"("io_rates":{"polling_hz":1000,"extra":1})"), false},
      {object(R"("io_rates":{"polling_hz":1000,"polling_hz":1000})"), false},
      {object(R"("io_rates":[1,2,3])"), false},
      {object(R"("io_rates":{"polling_hz":-1})"), false},
      {object(R"("io_rates":{"polling_hz":4294967296})"), false},
      {object(R"("io_rates":{"polling_hz":null})"), false},
      {object(R"("io_rates":{"polling_hz":1.0})"), false},
      {object(R"("profile":{"schema_version":1,"name":"p","bogus":1})"), false},
      {R"(["id",{"schema_version":1,"name":"p"},"f","dev"])", false},
      {array(R"(true,"hid_maestro","vigem",false,{},[0,0,0],{},"thirteenth")"), false},
      {array(R"(true,"hid_maestro","vigem",false,{},[0,0,0],{})"), true},
      {"\"config\"", false},
  };
  for (const Case& c : cases) {
    auto config = read(c.text);
    EXPECT_EQ(config.has_value(), c.ok) << c.text;
  }
}

TEST(RunConfig, ValuesRead) {
  auto config = read(object(R"("io_rates":{"polling_hz":1000},"bias":[1,2,3.5])"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->io_rates, (IoRates{1000, 500}));
  EXPECT_EQ(config->bias, (std::array<float, 3>{1.0f, 2.0f, 3.5f}));

  auto empty_rates = read(object(R"("io_rates":{})"));
  ASSERT_TRUE(empty_rates);
  EXPECT_EQ(empty_rates->io_rates, (IoRates{500, 500}));

  auto array_rates = read(array(R"(false,"legacy","usb_ip",true,[250])"));
  ASSERT_TRUE(array_rates);
  EXPECT_FALSE(array_rates->auto_hide);
  EXPECT_EQ(array_rates->output_backend, OutputBackend::legacy);
  EXPECT_EQ(array_rates->gamepad_backend, GamepadBackend::usb_ip);
  EXPECT_TRUE(array_rates->mouse_display_sync);
  EXPECT_EQ(array_rates->io_rates, (IoRates{250, 500}));
}

// The rates record on the command road, with its exact messages.
TEST(RunConfig, IoRatesReadingTable) {
  struct Case {
    std::string_view json;
    std::string error;  // empty: reads as `rates`
    IoRates rates;
  };
  const Case cases[] = {
      {"{}", "", {500, 500}},
      {"[]", "", {500, 500}},
      {"[250]", "", {250, 500}},
      {R"({"polling_hz":1000})", "", {1000, 500}},
      {R"({"output_hz":0,"polling_hz":0})", "", {0, 0}},
      {"[250,0,1]", "invalid length 3, expected 2 elements in sequence", {}},
      {R"({"polling_hz":-1})", "invalid value: integer `-1`, expected u32", {}},
      {R"({"polling_hz":4294967296})", "invalid value: integer `4294967296`, expected u32", {}},
      {R"({"polling_hz":1000.0})", "invalid type: floating point `1000.0`, expected u32", {}},
      {R"({"hz":1})", "unknown field `hz`, expected `polling_hz` or `output_hz`", {}},
      {R"({"output_hz":1,"output_hz":1})", "duplicate field `output_hz`", {}},
      {"5", "invalid type: integer `5`, expected struct IoRates", {}},
  };
  for (const Case& c : cases) {
    auto node = codec::parse_json_text(c.json);
    ASSERT_TRUE(node) << c.json;
    auto rates = codec::RecordIo<IoRates>::from_buffered(*node);
    if (c.error.empty()) {
      ASSERT_TRUE(rates) << c.json << ": " << rates.error().message;
      EXPECT_EQ(*rates, c.rates) << c.json;
    } else {
      EXPECT_EQ(rates ? std::string() : rates.error().message, c.error) << c.json;
    }
  }
}

TEST(RunConfig, RateCheck) {
  const std::string polling = "输入轮询频率需为 60–4000 Hz";
  const std::string output = "固定输出频率需为 60–4000 Hz";
  struct Case {
    std::uint32_t polling_hz;
    std::uint32_t output_hz;
    std::string expected;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {60, 500, ""},       {4000, 500, ""},     {59, 500, polling}, {4001, 500, polling},
      {500, 0, ""},        {500, 59, output},   {500, 60, ""},      {500, 4000, ""},
      {500, 4001, output}, {50, 5000, polling},
  };
  for (const Case& c : cases) {
    auto result = validate_io_rates(c.polling_hz, c.output_hz);
    EXPECT_EQ(result ? std::string() : result.error().message, c.expected)
        << c.polling_hz << " " << c.output_hz;
  }
}

}  // namespace
}  // namespace pivora::protocol
