// The clipboard stand-in. State: "text" is the CF_UNICODETEXT block as an array of UTF-16
// units (absent: no Unicode text); "image" marks an image on the clipboard. Knobs:
// "held_for_opens" makes that many opens fail as if another program held the clipboard (each
// failed open lowers it); "set_fails_after_empty" makes every SetClipboardData fail.
#include "platform/sim/clipboard_sim.h"

#include "platform/sim/sim_state.h"

namespace pivora::platform {
namespace sim {
namespace {

using nlohmann::json;

constexpr StateKey kClipboardKeys[] = {
    {"text"}, {"image"}, {"held_for_opens"}, {"set_fails_after_empty"}};

class SimClipboard final : public Clipboard {
 public:
  explicit SimClipboard(std::filesystem::path data_dir)
      : data_dir_(std::move(data_dir)), state_(clipboard_state_path(data_dir_)) {}
  ~SimClipboard() override = default;

  bool open() override {
    if (open_) return false;
    with_state(state_, kClipboardKeys, [&](json& doc) {
      const auto held = doc.value("held_for_opens", std::uint64_t{0});
      if (held > 0) {
        doc["held_for_opens"] = held - 1;
        return true;
      }
      open_ = true;
      return false;
    });
    return open_;
  }
  bool empty() override {
    if (!open_) return false;
    return with_state(state_, kClipboardKeys, [](json& doc) {
      doc.erase("text");
      doc.erase("image");
      return true;
    });
  }
  bool set_text(std::span<const char16_t> units) override {
    if (!open_) return false;
    bool set = false;
    with_state(state_, kClipboardKeys, [&](json& doc) {
      if (doc.value("set_fails_after_empty", false)) return false;
      json block = json::array();
      for (char16_t unit : units) block.push_back(static_cast<unsigned>(unit));
      block.push_back(0);
      doc["text"] = std::move(block);
      set = true;
      return true;
    });
    return set;
  }
  std::optional<std::vector<char16_t>> text() override {
    if (!open_) return std::nullopt;
    return sim_clipboard_units(data_dir_);
  }
  void close() override { open_ = false; }

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path state_;
  bool open_ = false;
};

}  // namespace

std::filesystem::path clipboard_state_path(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "clipboard.json";
}

std::unique_ptr<Clipboard> sim_clipboard(const std::filesystem::path& data_dir) {
  return std::make_unique<SimClipboard>(data_dir);
}

std::optional<std::vector<char16_t>> sim_clipboard_units(const std::filesystem::path& data_dir) {
  std::optional<std::vector<char16_t>> units;
  with_state(clipboard_state_path(data_dir), kClipboardKeys, [&](json& doc) {
    const auto text = doc.find("text");
    if (text == doc.end() || !text->is_array()) return false;
    units.emplace();
    for (const json& unit : *text) {
      units->push_back(static_cast<char16_t>(unit.is_number_unsigned() ? unit.get<unsigned>() : 0));
    }
    return false;
  });
  return units;
}

void put_sim_clipboard_units(const std::filesystem::path& data_dir,
                             const std::vector<char16_t>& units) {
  with_state(clipboard_state_path(data_dir), kClipboardKeys, [&](json& doc) {
    json block = json::array();
    for (char16_t unit : units) block.push_back(static_cast<unsigned>(unit));
    doc["text"] = std::move(block);
    doc.erase("image");
    return true;
  });
}

}  // namespace sim
}  // namespace pivora::platform
