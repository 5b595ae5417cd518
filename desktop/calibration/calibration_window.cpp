/*
 * Draws the calibration panel on a platform surface and turns clicks and controller presses into
 * calibration actions. Messages arrive at message(): a refresh rereads session and engine, builds
 * a view and writes the differences to the controls, while a button message takes one queued code
 * and resolves it to an action. Clicks and codes meet in dispatch(), where a busy flag admits one
 * action at a time before the step runner gets it. The registration in the window cell is shared
 * under the cell's lock and matched by session id. Building creates the controls, attaches the
 * panel, registers it, then refreshes and lays out.
 */
#include "desktop/calibration/calibration_window.h"

#include <algorithm>
#include <utility>

#include "desktop/calibration/session.h"

namespace pivora::desktop::calibration {
namespace {

using platform::PanelControl;
using platform::PanelControlKind;
using platform::PanelMessage;
using platform::PixelRect;

// The current panel's registration: its session, where its messages go, and whether a redraw is
// already on its way. The registration also keeps the panel's surface for as long as it stands.
class PanelLink final : public app::CalibrationWindowLink {
 public:
  PanelLink(codec::Uuid session, std::shared_ptr<platform::PanelMailbox> mailbox,
            std::shared_ptr<platform::PanelSurface> surface)
      : session_(session), mailbox_(std::move(mailbox)), surface_(std::move(surface)) {}

  codec::Uuid session() const override { return session_; }
  // Under the cell's lock, as every member.
  void request_refresh() override {
    // Requests that arrive before the panel has handled the last one collapse into a single
    // redraw. If posting fails the flag stays false, so the next request tries again.
    if (refresh_pending) return;
    refresh_pending = mailbox_->post(PanelMessage::refresh);
  }
  // Not collapsed like refreshes: message() takes one code per button message, so each queued code
  // needs a message of its own.
  bool announce_button() override { return mailbox_->post(PanelMessage::button); }

  bool refresh_pending = false;

 private:
  codec::Uuid session_;
  std::shared_ptr<platform::PanelMailbox> mailbox_;
  std::shared_ptr<platform::PanelSurface> surface_;
};

// The registration when it is this panel's.
PanelLink* own_link(app::CalibrationWindowCell& cell, const codec::Uuid& session) {
  // Null when the cell is empty, holds another kind of link or belongs to another session. Call it
  // with the cell's lock held, and use the pointer only while holding it.
  auto* link = dynamic_cast<PanelLink*>(cell.link.get());
  return link != nullptr && link->session() == session ? link : nullptr;
}

void default_step(platform::Shell& app, const codec::Uuid& session_id, const BusyFlag& busy,
                  const std::shared_ptr<app::CalibrationWindowCell>& link, ActionRequest request) {
  // The work runs on a blocking thread, away from the panel. app is captured by reference and has
  // to outlive the task, while the rest is held by the lambda. It is mutable so that the request
  // can be moved out rather than copied.
  app.runtime().spawn_blocking(
      [&app, session_id, busy, link, request = std::move(request)]() mutable {
        run_calibration_action_step(app, session_id, busy, link, std::move(request));
      });
}

// An exact comparison without tolerance. NaN on either side counts as different, so a NaN in the
// remembered value forces the next write.
bool differs(float a, float b) {
  return std::isnan(a) || std::isnan(b) || a != b;
}

}  // namespace

PanelColours panel_colours(bool dark) {
  if (dark) return {{16, 18, 16}, {239, 243, 237}};
  return {{247, 249, 251}, {33, 37, 41}};
}

// Reports of 0 to 96 all become 96, so the layout never shrinks below its base size; 97 and above
// pass unchanged.
std::uint32_t layout_dpi(std::uint32_t reported) {
  return reported < 97 ? 96 : reported;
}

// Rounds to the nearest pixel, halves up: 23 at 144 dpi is (3312 + 48) / 96 = 35. The product is
// formed in 64 bits so that it cannot overflow.
std::int32_t scaled_px(std::int32_t n, std::uint32_t dpi) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(n) * dpi + 48) / 96);
}

// Pure arithmetic from the top down, with the buttons anchored to the bottom and the body taking
// what is left. Example: 400 x 600 at 96 dpi without hint, value or input gives rows 368 wide, the
// heading at 44, the body from 70 to 458 and button rows at 466, 508 and 550, in columns 180 wide
// at x 16 and 204.
PanelLayout calibration_layout(platform::PanelSize client, std::uint32_t dpi, bool hint_has_text,
                               bool value_has_text, bool input_shown) {
  const auto S = [dpi](std::int32_t n) { return scaled_px(n, dpi); };
  const std::int32_t m = S(16);
  std::int32_t cw = client.width - 2 * m;
  // Keeps the rows at least one pixel wide in a very narrow window.
  if (cw < 2) cw = 1;
  const auto row = [&](std::int32_t top, std::int32_t height) {
    return PixelRect{m, top, cw, height};
  };
  PanelLayout out;
  out.title = row(S(14), S(23));
  // An absent hint keeps its row at height zero, and the rows below move up from 88 to 44.
  out.pad_hint = row(S(40), hint_has_text ? S(45) : 0);
  const std::int32_t y0 = hint_has_text ? S(88) : S(44);
  out.input_caption = row(y0, S(24));
  out.input_box = row(y0 + S(26), S(34));
  // Caption and box always get a place, but they take up room only when shown: 26 + 34 for the two
  // plus a gap of 10.
  const std::int32_t y1 = input_shown ? y0 + S(70) : y0;
  out.heading = row(y1, S(24));
  const std::int32_t value_height = value_has_text ? S(48) : 0;
  out.value = row(y1 + S(26), value_height);
  const std::int32_t y2 = y1 + S(26) + value_height;
  // 134 is three button rows and the bottom margin: 2 * 42 + 34 + 16. In a window shorter than
  // that the buttons start at the top edge instead of at a negative position.
  const std::int32_t b = std::max(client.height - S(134), 0);
  out.body = row(y2, std::max(b - S(8) - y2, 0));
  const std::int32_t bw = std::max(cw - S(8), 0) / 2;
  for (std::int32_t r = 0; r < 3; ++r) {
    for (std::int32_t c = 0; c < 2; ++c) {
      // Row by row: slot 0 is top left, slot 1 top right and slot 5 bottom right, the same order
      // as ViewContent::slots.
      out.buttons[2 * r + c] = PixelRect{m + c * (S(8) + bw), b + r * S(42), bw, S(34)};
    }
  }
  return out;
}

// Cuts the text to kInputUnits counted in UTF-16 units, not bytes or characters: a four-byte UTF-8
// sequence is a surrogate pair and costs two units, all others one.
std::string input_box_text(std::string_view utf8) {
  std::string out;
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The length comes from the lead byte alone, with no check of the bytes after it. A sequence
    // cut short at the end of the text is copied as far as it goes, because substr stops there.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t need = length == 4 ? 2 : 1;
    if (units + need > kInputUnits) {
      // Only the high half of the pair fits: it stands alone and reads as U+FFFD.
      if (need == 2 && units + 1 == kInputUnits) out += "\xEF\xBF\xBD";
      break;
    }
    out.append(utf8.substr(i, length));
    units += need;
    i += length;
  }
  return out;
}

// Takes the cell's lock itself, so message() leaves its locked block before doing anything that
// can lead here. Without a registered panel the request is dropped.
void request_window_refresh(app::CalibrationWindowCell& link) {
  std::lock_guard hold(link.lock);
  if (link.link) link.link->request_refresh();
}

// --- the panel ------------------------------------------------------------------------------

CalibrationWindow::CalibrationWindow(platform::Shell& app, platform::PanelSurface& surface,
                                     codec::Uuid session_id, bool dark, StepRunner run_step)
    : app_(app),
      surface_(surface),
      session_id_(session_id),
      run_step_(run_step ? std::move(run_step) : StepRunner(default_step)),
      colours_(panel_colours(dark)) {}

// Fonts are not deleted here but in destroyed(). A panel that fails during building has none yet,
// since layout() first makes them after the panel is attached.
CalibrationWindow::~CalibrationWindow() = default;

// Stops at the first control that cannot be created and returns the error with the platform's
// number in it. Has to run before any refresh or layout, which use the controls without checking
// them.
game_calibration::WindowResult CalibrationWindow::create_controls() {
  const auto make = [&](PanelControlKind kind,
                        platform::PanelControl& out) -> game_calibration::WindowResult {
    auto made = surface_.create(kind);
    if (!made) return std::unexpected(kControlsFailed + std::to_string(made.error()) + "）");
    out = *made;
    return {};
  };
  using K = PanelControlKind;
  for (auto [kind, text] : {std::pair{K::label_ellipsis, &title_},
                            {K::label, &heading_},
                            {K::label, &value_},
                            {K::label, &body_},
                            {K::label, &pad_hint_},
                            {K::label, &input_caption_},
                            {K::entry, &input_box_}}) {
    if (auto made = make(kind, text->control); !made) return made;
  }
  // Whatever is in front as the panel opens is the first guess at the game window.
  // entry_activating() replaces it later.
  restore_window_ = surface_.foreground_window();
  for (ActionButton& button : buttons_) {
    if (auto made = make(K::button, button.control); !made) return made;
    // Starts the cached flag from the control's real state, so the first apply() compares against
    // the truth.
    button.enabled = surface_.enabled(button.control);
  }
  return {};
}

// Leaves a control alone when its text is unchanged. This relies on the cache matching the
// control, so any other write has to update cached as well.
void CalibrationWindow::set_text_if_changed(Text& text, std::string_view value) {
  if (text.cached == value) return;
  surface_.set_text(text.control, value);
  text.cached = value;
}

void CalibrationWindow::delete_fonts() {
  if (!fonts_) return;
  for (const platform::PanelFont font : *fonts_) {
    // A font of 0 is one that was never made, so there is nothing to delete. The reset afterwards
    // makes a second call do nothing.
    if (font != 0) surface_.delete_font(font);
  }
  fonts_.reset();
}

void CalibrationWindow::layout() {
  const std::uint32_t dpi = layout_dpi(surface_.dpi());
  const auto S = [dpi](std::int32_t n) { return scaled_px(n, dpi); };
  // Fonts depend only on the dpi, so a layout at the same dpi keeps them. At 144 dpi the sizes 14,
  // 16 and 32 become 21, 24 and 48.
  if (dpi != font_dpi_) {
    font_dpi_ = dpi;
    const std::array<platform::PanelFont, 3> made{surface_.make_font({kPanelFont, S(14), 400}),
                                                  surface_.make_font({kPanelFont, S(16), 600}),
                                                  surface_.make_font({kPanelFont, S(32), 600})};
    for (const Text* t : {&title_, &body_, &pad_hint_, &input_caption_, &input_box_}) {
      surface_.set_font(t->control, made[0]);
    }
    for (const ActionButton& b : buttons_) surface_.set_font(b.control, made[0]);
    surface_.set_font(heading_.control, made[1]);
    surface_.set_font(value_.control, made[2]);
    // The old fonts go only after every control has its new one; deleted earlier, they would still
    // be in use by the controls.
    delete_fonts();
    fonts_ = made;
  }
  // Reads the cached texts and input_shown_, so texts and visibility have to be up to date before
  // layout() is called.
  const PanelLayout l = calibration_layout(surface_.client_size(), dpi, !pad_hint_.cached.empty(),
                                           !value_.cached.empty(), input_shown_);
  surface_.move(title_.control, l.title);
  surface_.move(pad_hint_.control, l.pad_hint);
  surface_.move(input_caption_.control, l.input_caption);
  surface_.move(input_box_.control, l.input_box);
  surface_.move(heading_.control, l.heading);
  surface_.move(value_.control, l.value);
  surface_.move(body_.control, l.body);
  for (std::size_t i = 0; i < kSlotCount; ++i) surface_.move(buttons_[i].control, l.buttons[i]);
}

void CalibrationWindow::refresh() {
  const auto state = app_.state<app::AppState>();
  if (!state) return;
  std::optional<CalibrationWindowView> view;
  // Session copy and view are made inside one snapshot read, so they describe the same moment.
  // Drawing happens after the read has ended, which keeps the surface calls out of it.
  state->engine->read_snapshot([&](const EngineSnapshot& snapshot, auto) {
    auto copy = calibration_session_snapshot(*state->calibration_session, snapshot);
    if (copy) view = build_calibration_view(std::move(*copy), snapshot);
  });
  // A panel whose session has been replaced draws nothing, rather than showing the newer session's
  // data.
  if (!view || view->session.session_id != session_id_) return;

  // A timed push ends as soon as a redraw finds the game no longer in front.
  if (view->probe && (view->probe->phase == 1 || view->probe->phase == 2) && game_window_ != 0) {
    // The loss is remembered: if an action is busy now, the push is still stopped on a later
    // refresh, even if the game has come back to the front by then. foreground_ready() clears it
    // for the next push.
    if (surface_.foreground_window() != game_window_) focus_lost_ = true;
    if (focus_lost_ && !busy_->load()) {
      dispatch(CalibrationAction::of(ActionCode::stop_push), kMousePad);
    }
  }
  apply(*view, select_calibration_view(*view));
}

void CalibrationWindow::apply(const CalibrationWindowView& view, const ViewContent& content) {
  // Read once, so that all controls of this pass agree even if the action finishes meanwhile.
  const bool busy = busy_->load();
  // Taken before the texts change, to find out at the end whether a row appeared or vanished.
  const bool had_value = !value_.cached.empty();
  const bool had_hint = !pad_hint_.cached.empty();
  const bool had_input = input_shown_;

  set_text_if_changed(title_, content.title);
  set_text_if_changed(heading_, content.heading);
  set_text_if_changed(value_, content.value);
  set_text_if_changed(body_, content.body);
  set_text_if_changed(pad_hint_, content.pad_hint);

  if (content.input_shown != input_shown_) {
    input_shown_ = content.input_shown;
    surface_.set_shown(input_caption_.control, input_shown_);
    surface_.set_shown(input_box_.control, input_shown_);
  }
  if (input_shown_) {
    set_text_if_changed(input_caption_, content.input_caption);
    const float value = view.session.turn_value;
    // The box is rewritten only when the session's value changes, so a refresh does not wipe out
    // what the user is typing. With 12.5 in the session and 13 typed, the box keeps 13 until the
    // session takes another value.
    if (differs(value, input_value_)) {
      input_value_ = value;
      const std::string text = shortest_float_text(value);
      // Bypasses set_text_if_changed: typing alters the box without touching cached, so an equal
      // cache would not prove that the box shows this text.
      surface_.set_text(input_box_.control, text);
      input_box_.cached = text;
    }
  }
  const bool input_enabled = !busy && !view.problem;
  // Asks the control itself, as no cached flag is kept for the box.
  if (surface_.enabled(input_box_.control) != input_enabled) {
    surface_.set_enabled(input_box_.control, input_enabled);
  }

  for (std::size_t i = 0; i < kSlotCount; ++i) {
    ActionButton& b = buttons_[i];
    const CalibrationAction& a = content.slots[i];
    const bool enabled = slot_enabled(a, view, content, busy);
    // An empty slot is hidden below, so its old label can stay.
    if (!a.is_none()) {
      const std::string label = slot_label(a, view);
      if (label != b.label) {
        surface_.set_text(b.control, label);
        b.label = label;
      }
    }
    // A disabled button stores none, so a click that still arrives finds nothing to run.
    CalibrationAction stored = enabled ? a : CalibrationAction::none();
    if (stored != b.action) {
      if (surface_.has_capture(b.control)) surface_.release_capture();
      b.action = std::move(stored);
    }
    if (b.enabled != enabled) {
      surface_.set_enabled(b.control, enabled);
      b.enabled = enabled;
    }
    const bool shown = !a.is_none();
    if (b.shown != shown) {
      surface_.set_shown(b.control, shown);
      b.shown = shown;
    }
  }

  // Positions depend only on whether these three rows exist. A value going from 123.4° to 123.5°
  // moves nothing and needs no layout.
  if (had_input != input_shown_ || had_value != !value_.cached.empty() ||
      had_hint != !pad_hint_.cached.empty()) {
    layout();
  }
}

// Tells whether the game is in front, bringing it there first if the panel itself has the focus.
// Only start_push records the window, because refresh() watches the focus only during a push.
bool CalibrationWindow::foreground_ready(const CalibrationAction& action) {
  const bool push = action.code == ActionCode::start_push;
  const platform::DesktopWindow front = surface_.foreground_window();
  if (front != 0 && front == surface_.own_window()) {
    // The user typed a value: the game goes back to the front first.
    const platform::DesktopWindow back = restore_window_;
    // Refuses when no window is remembered, when it belongs to this program, when it no longer
    // exists or when the switch fails. The caller then asks the user to go back to the game.
    if (back == 0 || surface_.is_program_window(back) || !surface_.is_window(back) ||
        !surface_.bring_to_foreground(back)) {
      return false;
    }
    if (push) {
      game_window_ = back;
      focus_lost_ = false;
    }
    return true;
  }
  // No front window, or another window of this program, means the game would not receive the stick
  // movement.
  if (front == 0 || surface_.is_program_window(front)) return false;
  if (push) {
    game_window_ = front;
    focus_lost_ = false;
  }
  return true;
}

void CalibrationWindow::dispatch(const CalibrationAction& action, std::uint8_t pad) {
  // exchange tests and sets in one step, so two callers cannot both pass. The early exits below
  // clear the flag again; after the hand-over it goes along with the step and is not cleared here.
  if (busy_->exchange(true)) return;  // one action at a time
  const auto state = app_.state<app::AppState>();
  if (!state) {
    busy_->store(false);
    return;
  }
  using C = ActionCode;
  // These three need the game in front to have any effect on it. Others, such as stop_push, skip
  // the check and so still work after the focus is lost.
  if (action.code == C::start_push || action.code == C::trial_turn ||
      action.code == C::begin_measure) {
    if (!foreground_ready(action)) {
      {
        // The lock covers only the notice, which is stored only if this panel's session is still
        // the open one. It is released before the redraw is requested.
        std::lock_guard hold(state->calibration_session->lock);
        if (auto& stored = state->calibration_session->value;
            stored && stored->session_id == session_id_) {
          stored->notice = kBackToGame;
        }
      }
      // Cleared before the request, so that the redraw does not show the buttons as busy.
      busy_->store(false);
      request_window_refresh(*state->calibration_window);
      return;
    }
  }
  std::optional<std::uint8_t> code;
  if (pad != kMousePad) code = pad;
  ActionRequest request;
  // While the box is shown its text goes along with any action, from mouse or controller, so a
  // typed value counts without a separate confirmation.
  if (input_shown_) {
    request =
        ActionRequest::with_input(action, code, input_box_text(surface_.text(input_box_.control)));
  } else if (code) {
    request = ActionRequest::by_pad(action, *code);
  } else {
    request = ActionRequest::by_mouse(action);
  }
  // Shows the buttons disabled while the action runs.
  request_window_refresh(*state->calibration_window);
  run_step_(app_, session_id_, busy_, state->calibration_window, std::move(request));
}

void CalibrationWindow::message(platform::PanelMessage message) {
  const auto state = app_.state<app::AppState>();
  if (!state) return;
  app::CalibrationWindowCell& cell = *state->calibration_window;
  if (message == PanelMessage::refresh) {
    {
      std::lock_guard hold(cell.lock);
      // Cleared before the redraw, not after: a change arriving while refresh() runs then posts
      // another message instead of being lost.
      if (auto* link = own_link(cell, session_id_)) link->refresh_pending = false;
    }
    refresh();
    return;
  }
  std::optional<std::uint8_t> code;
  {
    // Takes the oldest code and leaves the lock before reading the engine and dispatching. A
    // message that finds the queue empty does nothing.
    std::lock_guard hold(cell.lock);
    if (auto* link = own_link(cell, session_id_); link && !link->buttons.empty()) {
      code = link->buttons.front();
      link->buttons.pop_front();
    }
  }
  if (!code) return;
  CalibrationAction action;
  state->engine->read_snapshot([&](const EngineSnapshot& snapshot, auto) {
    // The code gets its meaning from the state at this moment, not at the time of the press. If
    // the button has no action now, the press is dropped.
    action = resolve_pad_action(snapshot, *state->calibration_session, session_id_, *code);
  });
  if (!action.is_none()) dispatch(action, *code);
}

std::optional<std::size_t> CalibrationWindow::slot_of(platform::PanelControl button) const {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (buttons_[i].control == button) return i;
  }
  return std::nullopt;
}

void CalibrationWindow::button_down(platform::PanelControl button) {
  if (!slot_of(button) || !surface_.enabled(button)) return;
  // The pressed look appears only with the capture, because button_up() and capture_lost() are
  // what end it.
  if (surface_.take_capture(button)) surface_.set_pressed(button, true);
}

void CalibrationWindow::button_up(platform::PanelControl button, std::int32_t x, std::int32_t y) {
  const auto slot = slot_of(button);
  if (!slot) return;
  // Done before the position test, so releasing outside the button also ends the press, just
  // without running anything.
  if (surface_.has_capture(button)) {
    surface_.release_capture();
    surface_.set_pressed(button, false);
  }
  const platform::PanelSize size = surface_.control_size(button);
  // Positions are relative to the button, with the far edges outside: on a 180 x 34 button (179,
  // 33) counts and (180, 33) does not.
  const bool inside = x >= 0 && y >= 0 && x < size.width && y < size.height;
  if (!inside || !surface_.enabled(button)) return;
  // What the button stores now; a disabled button stores none and runs nothing.
  const CalibrationAction action = buttons_[*slot].action;
  if (!action.is_none()) dispatch(action, kMousePad);
}

void CalibrationWindow::capture_lost(platform::PanelControl button) {
  surface_.set_pressed(button, false);
}

// Remembers the window the user comes from when the value box takes the focus. The panel itself is
// skipped, so a second click in the box does not overwrite the game. foreground_ready() returns to
// this window.
void CalibrationWindow::entry_activating() {
  const platform::DesktopWindow front = surface_.foreground_window();
  if (front != 0 && front != surface_.own_window()) restore_window_ = front;
}

void CalibrationWindow::destroyed() {
  if (const auto state = app_.state<app::AppState>()) {
    app::CalibrationWindowCell& cell = *state->calibration_window;
    // Declared outside the locked block, so the registration, and with it possibly the last hold
    // on the surface, is released after the lock.
    std::shared_ptr<app::CalibrationWindowLink> dropped;
    {
      std::lock_guard hold(cell.lock);
      // A newer panel's registration stays.
      if (own_link(cell, session_id_) != nullptr) dropped = std::move(cell.link);
    }
  }
  delete_fonts();
}

// --- creation -------------------------------------------------------------------------------

game_calibration::WindowResult build_calibration_window(
    platform::Shell& app, const std::shared_ptr<platform::PanelSurface>& surface,
    const codec::Uuid& session_id, bool dark, StepRunner run_step) {
  // All checks come before anything is created: the session has to be open and has to be the one
  // this panel was requested for.
  const auto state = app.state<app::AppState>();
  if (!state || !surface) return std::unexpected(kWindowClosed);
  const auto session = calibration_session_status(*state->calibration_session);
  if (!session) return std::unexpected(session.error());
  if (session->session_id != session_id) return std::unexpected(kWindowClosed);

  auto panel =
      std::make_unique<CalibrationWindow>(app, *surface, session_id, dark, std::move(run_step));
  if (auto made = panel->create_controls(); !made) return made;
  const PanelColours colours = panel_colours(dark);
  // attach() takes over the panel, so this plain pointer is kept for the first drawing below. It
  // is used only after attach() has succeeded.
  CalibrationWindow* drawn = panel.get();
  if (!surface->set_colours(colours.background, colours.text) ||
      !surface->attach(std::move(panel))) {
    return std::unexpected(kHandlerFailed);
  }
  {
    auto replaced = std::make_shared<PanelLink>(session_id, surface->mailbox(), surface);
    // Declared before the guard and therefore destroyed after it: the replaced registration is let
    // go once the lock is free.
    std::shared_ptr<app::CalibrationWindowLink> earlier;
    std::lock_guard hold(state->calibration_window->lock);
    earlier = std::exchange(state->calibration_window->link, std::move(replaced));
  }
  // Refresh comes first because layout() reads the texts it sets. The explicit layout is still
  // needed, since apply() lays out only when a row appears or vanishes.
  drawn->refresh();
  drawn->layout();
  return {};
}

game_calibration::WindowResult create_calibration_window(platform::Shell& app,
                                                         std::uintptr_t window,
                                                         const codec::Uuid& session_id, bool dark) {
  // The reason for a failed opening is not passed on; the caller gets the same error as for a
  // closed window.
  auto surface = platform::open_panel_surface(app, window);
  if (!surface) return std::unexpected(kWindowClosed);
  return build_calibration_window(app, *surface, session_id, dark);
}

game_calibration::WindowContent calibration_window_content(platform::Shell& app,
                                                           std::uintptr_t window,
                                                           codec::Uuid session_id, bool dark) {
  // Nothing is created yet: the panel is built when the returned function is called. app is held
  // by reference and has to be alive then.
  return [&app, window, session_id, dark] {
    return create_calibration_window(app, window, session_id, dark);
  };
}

}  // namespace pivora::desktop::calibration
