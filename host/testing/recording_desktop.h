// A desktop for the sink tests: records every input it is given and refuses one when a test
// says so.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "pivora/platform/keyboard_mouse.h"

namespace pivora::host::testing {

class RecordingDesktop final : public platform::KeyboardMouse {
 public:
  bool key_down(std::uint16_t) override { return false; }
  std::expected<void, std::uint32_t> send_input(const platform::InputRecord& record) override {
    if (refuse) return std::unexpected(*refuse);
    sent.push_back(record);
    return {};
  }
  std::uint16_t scan_code(std::uint16_t vk) override { return vk == 0x41 ? 0x1E : 0; }
  std::optional<bool> cursor_showing() override { return std::nullopt; }

  std::vector<platform::InputRecord> sent;
  std::optional<std::uint32_t> refuse;
};

}  // namespace pivora::host::testing
