// The desktop's keyboard on Linux: the keys held down are listed by virtual-key code in
// platform-sim/keyboard.json ({"down": [123]}). A loop asks on every pass, so the file is looked
// at again only when 10 ms have passed and then read only when its time stamp or size changed.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "pivora/platform/keyboard_mouse.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform {
namespace {

constexpr auto kRecheck = std::chrono::milliseconds(10);

std::filesystem::path keyboard_file(const std::filesystem::path& data_dir) {
  return sim::sim_dir(data_dir) / "keyboard.json";
}

std::vector<std::uint16_t> keys_of(const nlohmann::json& doc) {
  std::vector<std::uint16_t> out;
  const auto it = doc.find("down");
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& key : *it) {
    if (key.is_number_unsigned() && key.get<std::uint64_t>() <= 0xFFFF) {
      out.push_back(static_cast<std::uint16_t>(key.get<std::uint64_t>()));
    }
  }
  return out;
}

class SimKeyboardMouse final : public KeyboardMouse {
 public:
  explicit SimKeyboardMouse(std::filesystem::path data_dir) : file_(keyboard_file(data_dir)) {}

  bool key_down(std::uint16_t virtual_key) override {
    const auto now = std::chrono::steady_clock::now();
    if (!checked_ || now - checked_at_ >= kRecheck) {
      checked_ = true;
      checked_at_ = now;
      reload_if_changed();
    }
    return std::find(down_.begin(), down_.end(), virtual_key) != down_.end();
  }

 private:
  void reload_if_changed() {
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(file_, ec);
    if (ec) {
      down_.clear();
      have_stamp_ = false;
      return;
    }
    const auto size = std::filesystem::file_size(file_, ec);
    if (have_stamp_ && stamp == stamp_ && size == size_) return;
    have_stamp_ = true;
    stamp_ = stamp;
    size_ = size;
    std::ifstream in(file_);
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    down_ = doc.is_discarded() ? std::vector<std::uint16_t>{} : keys_of(doc);
  }

  std::filesystem::path file_;
  std::vector<std::uint16_t> down_;
  std::chrono::steady_clock::time_point checked_at_{};
  std::filesystem::file_time_type stamp_{};
  std::uintmax_t size_ = 0;
  bool checked_ = false;
  bool have_stamp_ = false;
};

}  // namespace

std::unique_ptr<KeyboardMouse> open_keyboard_mouse(const std::filesystem::path& data_dir) {
  return std::make_unique<SimKeyboardMouse>(data_dir);
}

void set_sim_key_down(const std::filesystem::path& data_dir, std::uint16_t virtual_key, bool down) {
  sim::with_state(keyboard_file(data_dir), [&](nlohmann::json& doc) {
    std::vector<std::uint16_t> keys = keys_of(doc);
    std::erase(keys, virtual_key);
    if (down) keys.push_back(virtual_key);
    doc["down"] = keys;
    return true;
  });
}

}  // namespace pivora::platform
