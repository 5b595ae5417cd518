// The configuration notice where no desktop draws it: every frame is appended to
// platform-sim/notice-frames.jsonl, the foreground monitor comes from
// platform-sim/notice-monitor.json, and text is measured as 8 pixels a character at a 14-pixel
// font, so that a test knows every size and place exactly.
#include <fstream>

#include <nlohmann/json.hpp>

#include "pivora/platform/notice_surface.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform {
namespace {

std::filesystem::path frames_file(const std::filesystem::path& data_dir) {
  return sim::sim_dir(data_dir) / "notice-frames.jsonl";
}
std::filesystem::path monitor_file(const std::filesystem::path& data_dir) {
  return sim::sim_dir(data_dir) / "notice-monitor.json";
}

constexpr NoticeMonitor kDefaultMonitor{{0, 0, 1920, 1040}, 96};

constexpr sim::StateKey kMonitorFile[] = {{"x"},      {"y"},   {"width"},
                                          {"height"}, {"dpi"}, {"unavailable"}};

nlohmann::json rect_json(const PixelRect& r) {
  return {r.x, r.y, r.width, r.height};
}

class SimNoticeSurface final : public NoticeSurface {
 public:
  explicit SimNoticeSurface(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::optional<NoticeMonitor> foreground_monitor() override {
    std::optional<NoticeMonitor> monitor = kDefaultMonitor;
    const bool read =
        sim::with_state(monitor_file(data_dir_), kMonitorFile, [&](nlohmann::json& doc) {
          if (doc.value("unavailable", false)) {
            monitor.reset();
          } else if (doc.contains("width")) {
            monitor = NoticeMonitor{{doc.value("x", 0), doc.value("y", 0), doc.value("width", 0),
                                     doc.value("height", 0)},
                                    doc.value("dpi", 96u)};
          }
          return false;
        });
    if (!read) return std::nullopt;
    return monitor;
  }

  std::optional<std::int32_t> text_width(std::string_view text, std::int32_t font_px) override {
    std::int64_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return static_cast<std::int32_t>(characters * 8 * font_px / 14);
  }

  void show(const NoticeLook& look) override {
    record({{"kind", "show"},
            {"text", look.text},
            {"rect", rect_json(look.rect)},
            {"alpha", look.alpha}});
  }
  void set_alpha(std::uint8_t alpha) override { record({{"kind", "alpha"}, {"alpha", alpha}}); }
  void hide() override { record({{"kind", "hide"}}); }

 private:
  void record(const nlohmann::json& frame) {
    std::filesystem::create_directories(sim::sim_dir(data_dir_));
    std::ofstream(frames_file(data_dir_), std::ios::app | std::ios::binary) << frame.dump() << '\n';
  }

  std::filesystem::path data_dir_;
};

}  // namespace

std::unique_ptr<NoticeSurface> open_sim_notice_surface(const std::filesystem::path& data_dir) {
  return std::make_unique<SimNoticeSurface>(data_dir);
}

std::vector<SimNoticeFrame> sim_notice_frames(const std::filesystem::path& data_dir) {
  std::vector<SimNoticeFrame> frames;
  std::ifstream in(frames_file(data_dir), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const auto doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_discarded()) continue;
    SimNoticeFrame frame;
    frame.kind = doc.value("kind", "");
    frame.text = doc.value("text", "");
    if (const auto it = doc.find("rect"); it != doc.end() && it->is_array() && it->size() == 4) {
      frame.rect = {(*it)[0], (*it)[1], (*it)[2], (*it)[3]};
    }
    frame.alpha = doc.value("alpha", std::uint8_t{0});
    frames.push_back(std::move(frame));
  }
  return frames;
}

void set_sim_notice_monitor(const std::filesystem::path& data_dir,
                            const std::optional<NoticeMonitor>& monitor) {
  sim::with_state(monitor_file(data_dir), kMonitorFile, [&](nlohmann::json& doc) {
    if (!monitor) {
      doc = {{"unavailable", true}};
    } else {
      const auto& r = monitor->work_area;
      doc = {
          {"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}, {"dpi", monitor->dpi}};
    }
    return true;
  });
}

}  // namespace pivora::platform
