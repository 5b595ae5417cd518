// An APEX 6 Pro vendor interface scripted on the SDL stand-in's fake HID devices: report
// descriptor with input id 5 and output id 6 (32 bytes each), and reply rules that answer the
// device information, identity, profile slot and motor map commands as the in-process model does.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "haptics/testing/fake_apex.h"
#include "tavix/devices/testing.h"

namespace pivora::haptics::testing {

// The identity the scripted device reports.
inline std::vector<std::uint8_t> stub_apex_identity() {
  std::vector<std::uint8_t> id(16);
  for (std::uint8_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(0xC0 + i);
  return id;
}

inline void add_stub_apex(const std::string& path) {
  const auto report = [](std::uint8_t command, const std::vector<std::uint8_t>& payload, bool raw) {
    std::vector<std::uint8_t> r{5};
    const auto reply = apex_reply(command, payload, raw);
    r.insert(r.end(), reply.begin(), reply.end());
    r.resize(33, 0);
    return hex_bytes(r);
  };
  std::vector<std::uint8_t> info(25, 0);
  info[0] = 0x98;
  info[24] = 0x80;
  std::vector<std::uint8_t> slot(11, 0);
  slot[0] = 1;
  nlohmann::json replies = nlohmann::json::array({
      {{"prefix", "065aa501"}, {"reports", {report(0x01, info, false)}}},
      {{"prefix", "065aa504"}, {"reports", {report(0x04, stub_apex_identity(), false)}}},
      {{"prefix", "065aa5a1"}, {"reports", {report(0xA1, slot, false)}}},
  });
  const auto map = apex_motor_map();
  for (std::uint8_t block = 0; block < 4; ++block) {
    const std::size_t at = block * 20u;
    const auto chunk = static_cast<std::uint8_t>(std::min<std::size_t>(64 - at, 20));
    std::vector<std::uint8_t> payload{0x00, 0x00, 0x06, 0x01, 0x40, 0x00, block, chunk};
    payload.insert(payload.end(), map.begin() + static_cast<std::ptrdiff_t>(at),
                   map.begin() + static_cast<std::ptrdiff_t>(at + chunk));
    replies.push_back({{"prefix", "065aa5a3060006" + hex_bytes(std::vector<std::uint8_t>{block})},
                       {"reports", {report(0xA3, payload, true)}}});
  }
  tavix::devices::testing::stub_control({{"cmd", "add_hid"},
                                         {"path", path},
                                         {"descriptor", hex_bytes(apex_descriptor(5, 6, 32))},
                                         {"replies", replies}});
}

}  // namespace pivora::haptics::testing
