#pragma once

// Automatic profile switching while the engine maps or observes a controller: keyboard
// shortcuts read from the desktop's key state, controller shortcuts the engine reports in its
// status, and the mouse cursor showing or hiding (each change confirmed only once it has lasted
// the debounce time). A tick runs every 50 ms on a thread of its own; it keeps the engine's list
// of controller shortcuts equal to the rules in force, and it switches only through an ordinary
// apply while it holds the control lock, never waiting for it.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_state.h"
#include "desktop/app/switch_targets.h"
#include "desktop/store/library.h"
#include "desktop/store/switching.h"
#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/timers.h"
#include "records/profile.h"

namespace pivora::desktop::policy {

inline constexpr char kPadShortcutsFailedPrefix[] = "手柄快捷键未配置：";
inline constexpr char kSwitchFailedPrefix[] = "自动切换未执行：";
inline constexpr std::chrono::milliseconds kPolicyPeriod{50};
// Fired rules waiting for the control lock, newest kept.
inline constexpr std::size_t kPendingLimit = 64;

// A visibility that counts only once it has held for a while. The first stable value after a
// reset is the baseline and reports nothing.
struct DebouncedFlag {
  enum class Committed { unknown, hidden, shown };
  bool candidate = false;
  std::optional<platform::MonoInstant> pending_since;
  Committed committed = Committed::unknown;

  // The confirmed change: true shown, false hidden; none while nothing changed or the baseline
  // was only just set.
  std::optional<bool> update(bool observed, platform::MonoInstant now,
                             std::chrono::milliseconds hold);
};

// A rule that returns on repeat: back to the remembered profile when its target already runs,
// else to its target.
std::optional<std::string> toggle_switch_target(std::optional<std::string>& slot,
                                                std::string_view current, std::string_view target);
// The profile the fired rules lead to, in order, each step from where the previous one left
// (the current profile when none applied); the slot is shared by the steps.
std::string fold_fired_rules(const std::deque<std::size_t>& queue, std::string_view current,
                             const std::vector<ShortcutRule>& rules,
                             std::optional<std::string>& slot);

enum class SwitchKind { shortcut, cursor };

// What the loop asks of the engine: the program's go through the application state; tests
// record them.
class PolicyEngine {
 public:
  virtual ~PolicyEngine() = default;
  virtual std::expected<void, std::string> set_pad_shortcuts(
      std::vector<records::PadShortcut> bindings) = 0;
  // "apply" for a shortcut, "apply_cursor" for a cursor switch.
  virtual std::expected<void, std::string> apply(std::string_view profile_id, SwitchKind kind) = 0;
};

// Over the state's engine client and its profile applying.
class AppPolicyEngine final : public PolicyEngine {
 public:
  explicit AppPolicyEngine(app::AppState state) : state_(std::move(state)) {}
  std::expected<void, std::string> set_pad_shortcuts(
      std::vector<records::PadShortcut> bindings) override;
  std::expected<void, std::string> apply(std::string_view profile_id, SwitchKind kind) override;

 private:
  app::AppState state_;
};

// The loop's state from tick to tick over the application state's cells, the desktop's key
// state and cursor, and the engine.
class PolicyLoop {
 public:
  PolicyLoop(app::AppState state, platform::KeyboardMouse& desktop, PolicyEngine& engine);

  // One pass, at `now`.
  void tick(platform::MonoInstant now);

  std::size_t pending() const { return queue_.size(); }

 private:
  struct CursorRecord {
    bool enabled = false;
    std::uint32_t debounce_ms = 0;
    SwitchTarget shown;
    SwitchTarget hidden;
    bool operator==(const CursorRecord&) const = default;
  };
  struct TickView {
    std::optional<std::string> game_id;
    std::optional<std::string> profile_id;
    std::vector<ShortcutRule> rules;
    CursorRecord cursor;
    std::uint64_t ui_revision = 0;
  };
  static CursorRecord cursor_of(const SwitchPolicy& policy);

  store::EffectiveSwitchPolicy scope_for(const std::optional<std::string>& profile_id);
  bool capture_armed(platform::MonoInstant now);
  bool active(const protocol::Status& status);
  void reset_watches();
  void forget_cursor();
  void set_policy_error(std::optional<std::string> error);
  // Sends the rules' controller shortcuts when the scope still holds under the control lock;
  // false when the lock was busy.
  bool sync_pad_shortcuts(const store::EffectiveSwitchPolicy& scope,
                          const std::vector<records::PadShortcut>& pads);
  void read_keyboard(const std::vector<ShortcutRule>& rules, bool armed,
                     std::vector<std::size_t>& fired);
  void switch_profile(const TickView& view, platform::MonoInstant now);

  app::AppState state_;
  platform::KeyboardMouse& desktop_;
  PolicyEngine& engine_;

  std::optional<std::string> last_game_;
  std::vector<ShortcutRule> rules_;
  std::vector<store::KeyChordWatch> watches_;
  std::uint64_t last_ui_revision_ = 0;
  std::optional<std::vector<records::PadShortcut>> pad_ack_;
  std::uint32_t pad_ack_restart_ = 0;
  std::uint64_t last_pad_serial_ = 0;
  std::deque<std::size_t> queue_;
  std::optional<CursorRecord> cursor_record_;
  DebouncedFlag cursor_;
  app::CursorChange cursor_event_ = app::CursorChange::none;
  // Scratch lists kept between ticks so that a tick reuses their storage.
  std::vector<records::PadShortcut> pads_;
  std::vector<std::size_t> pad_rules_;
  std::vector<std::size_t> fired_;
};

// Ticks every 50 ms until the engine client is exiting. A failure that escapes a tick is written
// to the engine log and ends the loop; the rest of the program goes on.
void run_policy_loop(app::AppState state, platform::KeyboardMouse& desktop,
                     platform::MonotonicClock& clock);

// The policy thread's body: the loop over the desktop of the state's data directory.
void policy_thread_main(app::AppState state);

}  // namespace pivora::desktop::policy
