// A small native panel inside a plain window of the shell: static labels, one text entry and push
// buttons that the owner places itself in physical pixels, with fonts and colours of its choice.
// The panel stays over a game without taking the keyboard focus from it (only the entry takes the
// focus, when clicked), so it also answers which window is in the foreground and brings a window
// back there. Other threads reach the panel only by posting a message to its UI thread.
//
// Two backends: GTK widgets inside a WebKit shell's native window, and a recording panel that keeps
// every control's state in memory (tests, and the loopback bridge where nothing is drawn).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/notice_surface.h"

namespace pivora::platform {

class Shell;

// A control of one panel, numbered from 0 in creation order.
using PanelControl = std::uint32_t;
// A font made by one panel; 0 is none.
using PanelFont = std::uint32_t;
// A top-level window of the desktop (the game's, the program's own); 0 is none.
using DesktopWindow = std::uint64_t;

enum class PanelControlKind {
  label,           // one or more lines of text
  label_ellipsis,  // one line, cut with an ellipsis when it does not fit
  entry,           // one line of editable text, hidden until shown
  button,          // a push button whose text may wrap, hidden until shown
};

struct PanelRgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const PanelRgb&) const = default;
};

struct PanelFontSpec {
  std::string family;
  std::int32_t height_px = 14;  // character height in physical pixels
  std::int32_t weight = 400;    // 100 to 900
  bool operator==(const PanelFontSpec&) const = default;
};

struct PanelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PanelSize&) const = default;
};

// Messages posted to the panel's UI thread.
enum class PanelMessage : std::uint8_t { refresh, button };

// Posting side of a panel, safe from any thread and after the panel is gone.
class PanelMailbox {
 public:
  virtual ~PanelMailbox() = default;
  // Queues the message for the UI thread; false once the window is gone (nothing is queued then).
  // A message still queued when the window goes is dropped.
  virtual bool post(PanelMessage message) = 0;
};

// The owner of a panel's controls, told on the UI thread what happens to them.
class PanelHandler {
 public:
  virtual ~PanelHandler() = default;
  // The window's size or DPI changed (after the window itself has been resized).
  virtual void resized() = 0;
  virtual void message(PanelMessage message) = 0;
  // The left mouse button went down (or double-clicked) on a button; the button does nothing by
  // itself, so it never takes the keyboard focus.
  virtual void button_down(PanelControl button) = 0;
  // The left mouse button went up over a button that held the capture, at (x, y) relative to it.
  virtual void button_up(PanelControl button, std::int32_t x, std::int32_t y) = 0;
  // A button lost the mouse capture.
  virtual void capture_lost(PanelControl button) = 0;
  // The mouse is about to activate the entry: the panel takes the focus for typing.
  virtual void entry_activating() = 0;
  // The window is being destroyed; the handler is deleted right after.
  virtual void destroyed() = 0;
};

class PanelSurface {
 public:
  virtual ~PanelSurface() = default;

  // A new control with empty text at a zero rectangle; on failure the system's error code.
  virtual std::expected<PanelControl, std::uint32_t> create(PanelControlKind kind) = 0;
  virtual void set_text(PanelControl control, std::string_view utf8) = 0;
  // The entry's text as UTF-8.
  virtual std::string text(PanelControl control) = 0;
  // Moves and repaints.
  virtual void move(PanelControl control, const PixelRect& rect) = 0;
  virtual PanelSize control_size(PanelControl control) = 0;
  virtual void set_shown(PanelControl control, bool shown) = 0;
  virtual void set_enabled(PanelControl control, bool enabled) = 0;
  virtual bool enabled(PanelControl control) = 0;
  // Shows a button pressed or released.
  virtual void set_pressed(PanelControl control, bool pressed) = 0;
  // The mouse capture: true when the control got it.
  virtual bool take_capture(PanelControl control) = 0;
  virtual bool has_capture(PanelControl control) = 0;
  virtual void release_capture() = 0;

  // None when the font cannot be made.
  virtual PanelFont make_font(const PanelFontSpec& spec) = 0;
  // With a repaint.
  virtual void set_font(PanelControl control, PanelFont font) = 0;
  virtual void delete_font(PanelFont font) = 0;
  // The window's background and the text colour of its labels and entry; false when the
  // background brush cannot be made.
  virtual bool set_colours(PanelRgb background, PanelRgb text) = 0;

  // The window's DPI as the system reports it (96 at 100 %), and its client area.
  virtual std::uint32_t dpi() = 0;
  virtual PanelSize client_size() = 0;

  // The foreground window, none when there is none.
  virtual DesktopWindow foreground_window() = 0;
  // The panel's own window.
  virtual DesktopWindow own_window() = 0;
  virtual bool is_window(DesktopWindow window) = 0;
  // A top-level window of this program (its web-view windows and the panel's own).
  virtual bool is_program_window(DesktopWindow window) = 0;
  // False when the window could not be brought to the foreground.
  virtual bool bring_to_foreground(DesktopWindow window) = 0;

  virtual std::shared_ptr<PanelMailbox> mailbox() = 0;
  // Hands the handler to the window, which keeps it until it is destroyed (the handler reaches the
  // surface by reference meanwhile); false when the window's handling cannot be installed (the
  // handler is then dropped).
  virtual bool attach(std::unique_ptr<PanelHandler> handler) = 0;
};

// The panel inside the shell's plain window with this native handle, on the shell's loop: GTK
// widgets in a WebKit shell's native window (the window keeps the surface too, so a surface the
// caller drops stays usable until the window goes); a recording panel whose posts run on the
// shell's loop in any other shell (the caller keeps it). Fails when a WebKit shell has no such
// window.
std::expected<std::shared_ptr<PanelSurface>, std::string> open_panel_surface(
    Shell& shell, std::uintptr_t native_window);

// A panel that keeps its controls in memory and draws nothing. Posted messages wait in the
// panel until `deliver_posted` runs them on the calling thread, or go to `poster` when one is
// given (each posted message becomes one job there). The foreground is a model: a stand-in game
// window is in the foreground at first.
class RecordingPanel final : public PanelSurface,
                             public std::enable_shared_from_this<RecordingPanel> {
 public:
  struct Control {
    PanelControlKind kind = PanelControlKind::label;
    std::string text;
    PixelRect rect;
    bool shown = false;
    bool enabled = true;
    bool pressed = false;
    PanelFont font = 0;
  };
  // What a backend call changed, one line each ("text 3 abc", "move 3 16 14 458 23", "show 3 1",
  // "enable 3 0", "font 3 2", "pressed 3 1", "capture 3", "release", "foreground 77").
  using Calls = std::vector<std::string>;

  static constexpr DesktopWindow kOwnWindow = 0x51;
  static constexpr DesktopWindow kGameWindow = 0x1000;

  explicit RecordingPanel(std::function<void(std::function<void()>)> poster = nullptr);
  ~RecordingPanel() override;

  std::expected<PanelControl, std::uint32_t> create(PanelControlKind kind) override;
  void set_text(PanelControl control, std::string_view utf8) override;
  std::string text(PanelControl control) override;
  void move(PanelControl control, const PixelRect& rect) override;
  PanelSize control_size(PanelControl control) override;
  void set_shown(PanelControl control, bool shown) override;
  void set_enabled(PanelControl control, bool enabled) override;
  bool enabled(PanelControl control) override;
  void set_pressed(PanelControl control, bool pressed) override;
  bool take_capture(PanelControl control) override;
  bool has_capture(PanelControl control) override;
  void release_capture() override;
  PanelFont make_font(const PanelFontSpec& spec) override;
  void set_font(PanelControl control, PanelFont font) override;
  void delete_font(PanelFont font) override;
  bool set_colours(PanelRgb background, PanelRgb text) override;
  std::uint32_t dpi() override;
  PanelSize client_size() override;
  DesktopWindow foreground_window() override;
  DesktopWindow own_window() override { return kOwnWindow; }
  bool is_window(DesktopWindow window) override;
  bool is_program_window(DesktopWindow window) override;
  bool bring_to_foreground(DesktopWindow window) override;
  std::shared_ptr<PanelMailbox> mailbox() override;
  bool attach(std::unique_ptr<PanelHandler> handler) override;

  // --- the test's side (UI thread) ---
  const std::vector<Control>& controls() const { return controls_; }
  const Control& control(PanelControl c) const { return controls_.at(c); }
  // Backend calls since the last `take_calls`.
  Calls take_calls();
  // The live fonts by id.
  const std::vector<std::pair<PanelFont, PanelFontSpec>>& fonts() const { return fonts_; }
  PanelRgb background() const { return background_; }
  PanelRgb text_colour() const { return text_colour_; }
  bool attached() const { return handler_ != nullptr; }
  PanelHandler* handler() { return handler_.get(); }

  // The window's DPI and size change; the handler is told as the window would tell it.
  void resize(PanelSize client, std::uint32_t dpi);
  // The user types into the entry.
  void type(PanelControl entry, std::string_view utf8);
  // A left click on a control: down, then up at (x, y) relative to it (inside when omitted).
  // On the entry: the mouse activation.
  void click(PanelControl control);
  void press(PanelControl button);
  void release(PanelControl button, std::int32_t x, std::int32_t y);
  // The desktop's windows: which exist, which is in the foreground (0: none), which belong to the
  // program.
  void set_foreground(DesktopWindow window);
  void add_window(DesktopWindow window, bool program_window = false);
  void close_window(DesktopWindow window);
  void refuse_foreground(bool refuse) { refuse_foreground_ = refuse; }
  // Failures to inject: the next control creation (its error code), the brush, the handling.
  void fail_create_after(std::size_t created, std::uint32_t code);
  void fail_brush(bool fail) { fail_brush_ = fail; }
  void fail_attach(bool fail) { fail_attach_ = fail; }
  // Runs the messages posted so far (and those they post); returns how many ran.
  std::size_t deliver_posted();
  std::size_t posted() const;
  // Destroys the window: the handler is told and deleted, later posts fail.
  void destroy();

 private:
  class Mailbox;
  void deliver(PanelMessage message);
  void note(std::string line);
  bool valid(PanelControl control) const { return control < controls_.size(); }

  std::function<void(std::function<void()>)> poster_;
  std::vector<Control> controls_;
  std::vector<std::pair<PanelFont, PanelFontSpec>> fonts_;
  PanelFont next_font_ = 1;
  PanelRgb background_;
  PanelRgb text_colour_;
  std::uint32_t dpi_ = 96;
  PanelSize client_{490, 540};
  std::optional<PanelControl> capture_;
  DesktopWindow foreground_ = kGameWindow;
  std::set<DesktopWindow> windows_{kOwnWindow, kGameWindow};
  std::set<DesktopWindow> program_windows_{kOwnWindow};
  bool refuse_foreground_ = false;
  std::optional<std::pair<std::size_t, std::uint32_t>> fail_create_;
  bool fail_brush_ = false;
  bool fail_attach_ = false;
  std::unique_ptr<PanelHandler> handler_;
  std::shared_ptr<Mailbox> mailbox_;
  Calls calls_;
};

}  // namespace pivora::platform
