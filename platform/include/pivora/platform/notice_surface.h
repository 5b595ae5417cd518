// The configuration notice's window: a small rounded popup above every other window that never
// takes the focus and lets clicks through, drawn with the system's interface font. Its owner
// decides the text, size, place and opacity; the surface only shows them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::platform {

class Shell;

// A rectangle in physical pixels.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The monitor nearest the foreground window: its work area and effective DPI (96 at 100 %).
struct NoticeMonitor {
  PixelRect work_area;
  std::uint32_t dpi = 96;
  bool operator==(const NoticeMonitor&) const = default;
};

// How one notice looks.
struct NoticeLook {
  std::string text;      // one line, already cleaned
  PixelRect rect;        // where the window goes
  std::int32_t font_px;  // character height
  std::int32_t inset;    // text inset left and right
  std::int32_t corner;   // ellipse width and height of the rounded corners
  std::uint8_t alpha;    // window opacity, 0 to 255
};

class NoticeSurface {
 public:
  virtual ~NoticeSurface() = default;
  // None when the monitor's information cannot be read.
  virtual std::optional<NoticeMonitor> foreground_monitor() = 0;
  // The width of the text in the notice font at this height; none without a drawing context.
  virtual std::optional<std::int32_t> text_width(std::string_view text, std::int32_t font_px) = 0;
  // Shows the notice, replacing one that is shown.
  virtual void show(const NoticeLook& look) = 0;
  virtual void set_alpha(std::uint8_t alpha) = 0;
  virtual void hide() = 0;
};

// The notice surface beside the shell: a GTK popup while the shell is the WebKit window (its calls
// run on the shell's loop), else the stand-in, which records every frame under the data
// directory's platform-sim/ and reads the foreground monitor from platform-sim/notice-monitor.json
// ({"x","y","width","height","dpi"}; a 1920 x 1040 work area at 96 DPI without it). The stand-in
// measures text as 8 pixels a character at a 14-pixel font, scaled with the font, so that
// geometry is exact in tests.
std::unique_ptr<NoticeSurface> open_notice_surface(Shell& shell,
                                                   const std::filesystem::path& data_dir);
std::unique_ptr<NoticeSurface> open_sim_notice_surface(const std::filesystem::path& data_dir);

// What the stand-in showed, frame by frame: "show" with text, rectangle and alpha, "alpha" with
// the new alpha, "hide".
struct SimNoticeFrame {
  std::string kind;
  std::string text;
  PixelRect rect;
  std::uint8_t alpha = 0;
  bool operator==(const SimNoticeFrame&) const = default;
};
std::vector<SimNoticeFrame> sim_notice_frames(const std::filesystem::path& data_dir);
void set_sim_notice_monitor(const std::filesystem::path& data_dir,
                            const std::optional<NoticeMonitor>& monitor);

}  // namespace pivora::platform
