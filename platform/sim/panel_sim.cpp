// The recording panel: every control kept in memory with the calls that changed it, posts held
// until the test runs them (or handed to the shell's loop), and a model of the desktop's windows
// for the foreground questions.
#include <utility>

#include <fmt/format.h>

#include "pivora/platform/panel_surface.h"

namespace pivora::platform {

class RecordingPanel::Mailbox final : public PanelMailbox {
 public:
  Mailbox(std::weak_ptr<RecordingPanel> panel, std::function<void(std::function<void()>)> poster)
      : panel_(std::move(panel)), poster_(std::move(poster)) {}

  bool post(PanelMessage message) override {
    std::lock_guard hold(lock_);
    if (closed_) return false;
    if (poster_) {
      poster_([panel = panel_, message] {
        if (auto p = panel.lock()) p->deliver(message);
      });
    } else {
      queue_.push_back(message);
    }
    return true;
  }

  std::optional<PanelMessage> take() {
    std::lock_guard hold(lock_);
    if (queue_.empty()) return std::nullopt;
    const PanelMessage m = queue_.front();
    queue_.pop_front();
    return m;
  }
  std::size_t size() {
    std::lock_guard hold(lock_);
    return queue_.size();
  }
  void close() {
    std::lock_guard hold(lock_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex lock_;
  std::weak_ptr<RecordingPanel> panel_;
  std::function<void(std::function<void()>)> poster_;
  std::deque<PanelMessage> queue_;
  bool closed_ = false;
};

RecordingPanel::RecordingPanel(std::function<void(std::function<void()>)> poster)
    : poster_(std::move(poster)) {}

RecordingPanel::~RecordingPanel() {
  if (mailbox_) mailbox_->close();
}

void RecordingPanel::note(std::string line) {
  calls_.push_back(std::move(line));
}

RecordingPanel::Calls RecordingPanel::take_calls() {
  return std::exchange(calls_, {});
}

std::expected<PanelControl, std::uint32_t> RecordingPanel::create(PanelControlKind kind) {
  if (fail_create_ && controls_.size() >= fail_create_->first) {
    const std::uint32_t code = fail_create_->second;
    fail_create_.reset();
    return std::unexpected(code);
  }
  Control c;
  c.kind = kind;
  c.shown = kind == PanelControlKind::label || kind == PanelControlKind::label_ellipsis;
  controls_.push_back(c);
  return static_cast<PanelControl>(controls_.size() - 1);
}

void RecordingPanel::set_text(PanelControl control, std::string_view utf8) {
  if (!valid(control)) return;
  controls_[control].text = std::string(utf8);
  note(fmt::format("text {} {}", control, utf8));
}

std::string RecordingPanel::text(PanelControl control) {
  return valid(control) ? controls_[control].text : std::string();
}

void RecordingPanel::move(PanelControl control, const PixelRect& rect) {
  if (!valid(control)) return;
  controls_[control].rect = rect;
  note(fmt::format("move {} {} {} {} {}", control, rect.x, rect.y, rect.width, rect.height));
}

PanelSize RecordingPanel::control_size(PanelControl control) {
  if (!valid(control)) return {};
  return {controls_[control].rect.width, controls_[control].rect.height};
}

void RecordingPanel::set_shown(PanelControl control, bool shown) {
  if (!valid(control)) return;
  controls_[control].shown = shown;
  note(fmt::format("show {} {}", control, shown ? 1 : 0));
}

void RecordingPanel::set_enabled(PanelControl control, bool enabled) {
  if (!valid(control)) return;
  controls_[control].enabled = enabled;
  note(fmt::format("enable {} {}", control, enabled ? 1 : 0));
}

bool RecordingPanel::enabled(PanelControl control) {
  return valid(control) && controls_[control].enabled;
}

void RecordingPanel::set_pressed(PanelControl control, bool pressed) {
  if (!valid(control)) return;
  controls_[control].pressed = pressed;
  note(fmt::format("pressed {} {}", control, pressed ? 1 : 0));
}

bool RecordingPanel::take_capture(PanelControl control) {
  if (!valid(control)) return false;
  if (capture_ && *capture_ != control) {
    const PanelControl old = *capture_;
    capture_.reset();
    if (handler_) handler_->capture_lost(old);
  }
  capture_ = control;
  note(fmt::format("capture {}", control));
  return true;
}

bool RecordingPanel::has_capture(PanelControl control) {
  return capture_ == control;
}

void RecordingPanel::release_capture() {
  if (!capture_) return;
  const PanelControl old = *capture_;
  capture_.reset();
  note("release");
  if (handler_) handler_->capture_lost(old);
}

PanelFont RecordingPanel::make_font(const PanelFontSpec& spec) {
  const PanelFont id = next_font_++;
  fonts_.emplace_back(id, spec);
  return id;
}

void RecordingPanel::set_font(PanelControl control, PanelFont font) {
  if (!valid(control)) return;
  controls_[control].font = font;
  note(fmt::format("font {} {}", control, font));
}

void RecordingPanel::delete_font(PanelFont font) {
  std::erase_if(fonts_, [&](const auto& f) { return f.first == font; });
}

bool RecordingPanel::set_colours(PanelRgb background, PanelRgb text) {
  if (fail_brush_) return false;
  background_ = background;
  text_colour_ = text;
  return true;
}

std::uint32_t RecordingPanel::dpi() {
  return dpi_;
}

PanelSize RecordingPanel::client_size() {
  return client_;
}

DesktopWindow RecordingPanel::foreground_window() {
  return foreground_;
}

bool RecordingPanel::is_window(DesktopWindow window) {
  return window != 0 && windows_.contains(window);
}

bool RecordingPanel::is_program_window(DesktopWindow window) {
  return program_windows_.contains(window);
}

bool RecordingPanel::bring_to_foreground(DesktopWindow window) {
  if (refuse_foreground_ || !is_window(window)) return false;
  foreground_ = window;
  note(fmt::format("foreground {}", window));
  return true;
}

std::shared_ptr<PanelMailbox> RecordingPanel::mailbox() {
  if (!mailbox_) mailbox_ = std::make_shared<Mailbox>(weak_from_this(), poster_);
  return mailbox_;
}

bool RecordingPanel::attach(std::unique_ptr<PanelHandler> handler) {
  if (fail_attach_) return false;
  handler_ = std::move(handler);
  return true;
}

void RecordingPanel::deliver(PanelMessage message) {
  if (handler_) handler_->message(message);
}

void RecordingPanel::resize(PanelSize client, std::uint32_t dpi) {
  client_ = client;
  dpi_ = dpi;
  if (handler_) handler_->resized();
}

void RecordingPanel::type(PanelControl entry, std::string_view utf8) {
  if (valid(entry)) controls_[entry].text = std::string(utf8);
}

void RecordingPanel::click(PanelControl control) {
  if (!valid(control)) return;
  if (controls_[control].kind == PanelControlKind::entry) {
    if (handler_) handler_->entry_activating();
    foreground_ = kOwnWindow;
    return;
  }
  press(control);
  const Control& c = controls_[control];
  release(control, c.rect.width / 2, c.rect.height / 2);
}

void RecordingPanel::press(PanelControl button) {
  // A hidden or disabled button gets no mouse input.
  if (!valid(button) || !controls_[button].shown || !controls_[button].enabled) return;
  if (handler_) handler_->button_down(button);
}

void RecordingPanel::release(PanelControl button, std::int32_t x, std::int32_t y) {
  if (!valid(button)) return;
  // The release goes to the control that holds the capture, else to the one under the mouse.
  if (capture_ && *capture_ != button) return;
  if (!capture_ && (!controls_[button].shown || !controls_[button].enabled)) return;
  if (handler_) handler_->button_up(button, x, y);
}

void RecordingPanel::set_foreground(DesktopWindow window) {
  if (window != 0) windows_.insert(window);
  foreground_ = window;
}

void RecordingPanel::add_window(DesktopWindow window, bool program_window) {
  windows_.insert(window);
  if (program_window) program_windows_.insert(window);
}

void RecordingPanel::close_window(DesktopWindow window) {
  windows_.erase(window);
  program_windows_.erase(window);
  if (foreground_ == window) foreground_ = 0;
}

void RecordingPanel::fail_create_after(std::size_t created, std::uint32_t code) {
  fail_create_ = std::pair{created, code};
}

std::size_t RecordingPanel::deliver_posted() {
  std::size_t ran = 0;
  if (!mailbox_) return 0;
  while (auto m = mailbox_->take()) {
    deliver(*m);
    ++ran;
  }
  return ran;
}

std::size_t RecordingPanel::posted() const {
  return mailbox_ ? mailbox_->size() : 0;
}

void RecordingPanel::destroy() {
  // The handler may drop the last other owner of this panel.
  const auto keep = weak_from_this().lock();
  if (mailbox_) mailbox_->close();
  if (auto h = std::move(handler_)) h->destroyed();
}

}  // namespace pivora::platform
