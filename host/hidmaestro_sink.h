// The two outputs of the HIDMaestro backend: keys and mouse reach the system as the reports of
// the virtual keyboard and mouse that the elevated output helper created for the process's
// output session, and the optional HIDMaestro gamepad of that session takes the pad state.
// Writing a report may block until the driver acknowledges it, so key, button and wheel changes
// become requests for the keyboard and mouse worker; only motion may be written on the calling
// thread, and only while the worker is idle with nothing queued.
//
// Every operation that sends first checks that the output session it was opened on is still
// the current one and alive (the session's heartbeat), so a replaced or lost session stops the
// mapping instead of writing into devices nobody owns. Dropping the halves stops the worker,
// brings the pad to rest while the session answers, and only then shuts down a session whose
// worker did not stop cleanly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hidmaestro_output/hidmaestro_pad.h"
#include "hidmaestro_output/keymouse_worker.h"
#include "host/output_sink.h"

namespace pivora::host {

inline constexpr char kNoVirtualPad[] = "当前输出没有已连接的虚拟手柄";

// The output session both halves were opened on: its heartbeat, and its shutdown once the last
// half is gone when a half asked for it.
class HidMaestroSession {
 public:
  struct Calls {
    // Given the session token: whether the session is still the current one and alive.
    std::function<SinkResult(std::string_view token)> heartbeat;
    // Shuts down whatever session is installed.
    std::function<SinkResult()> shutdown;
  };

  HidMaestroSession(std::string token, Calls calls);
  // Shuts the session down when a half asked for it.
  ~HidMaestroSession();
  HidMaestroSession(const HidMaestroSession&) = delete;
  HidMaestroSession& operator=(const HidMaestroSession&) = delete;

  SinkResult check() const;
  // The session goes down once both halves are gone.
  void shut_down_at_end() { shut_down_ = true; }

 private:
  std::string token_;
  Calls calls_;
  bool shut_down_ = false;
};

// The virtual keyboard and mouse of the session.
class HidMaestroKeyMouse final : public KeyMouseOutput {
 public:
  HidMaestroKeyMouse(std::shared_ptr<HidMaestroSession> session,
                     std::vector<std::string> protected_ids,
                     std::unique_ptr<hidmaestro_output::KeyMouseWorker> worker);
  // Stops the worker (which lets everything up); a worker that did not stop cleanly takes the
  // session down.
  ~HidMaestroKeyMouse() override;

  std::vector<std::string> protected_devices() override { return protected_ids_; }
  SinkResult check_health() override;
  // Empties `held` also when the release failed: the worker lets everything up on its own
  // failures and on stop, and the helper neutralises its devices before removing them.
  SinkResult release_all() override;
  protocol::OutputStats output_stats() override;
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() override;
  records::KeyMousePreview key_mouse_preview() override;
  SinkResult set_key(std::string_view name, bool down) override;
  SinkResult move_mouse(std::int32_t dx, std::int32_t dy) override;
  SinkResult idle_tick() override;
  SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) override;

  // The names this half has pressed, in byte order.
  const std::vector<std::string>& held() const { return held_; }

 private:
  std::uint8_t button_mask() const { return hidmaestro_output::mouse_button_mask(held_); }

  std::shared_ptr<HidMaestroSession> session_;
  std::vector<std::string> protected_ids_;
  std::unique_ptr<hidmaestro_output::KeyMouseWorker> worker_;
  // Kept sorted; its room is reserved, so pressing and releasing allocate nothing.
  std::vector<std::string> held_;
};

// The session's virtual gamepad, if it has one; without, only the neutral state passes.
class HidMaestroGamepad final : public PadOutput {
 public:
  HidMaestroGamepad(std::shared_ptr<HidMaestroSession> session, records::GamepadTarget target,
                    std::vector<std::string> protected_ids,
                    std::unique_ptr<hidmaestro_output::HidMaestroPad> pad);
  // While the session still answers, the pad goes back to neutral once more.
  ~HidMaestroGamepad() override;

  // The session's devices when there is a pad.
  std::vector<std::string> protected_devices() override;
  SinkResult check_health() override { return {}; }
  SinkResult release_all() override { return {}; }
  std::optional<PadFeedback> poll_feedback() override;
  std::optional<protocol::GamepadStatus> gamepad_status() override;
  std::optional<records::HidGamepadStats> gamepad_stats() override;
  SinkResult submit_pad(const records::PadState& state) override;
  SinkResult flush_pending_pad() override { return {}; }
  SinkResult refresh_pad() override;

 private:
  std::shared_ptr<HidMaestroSession> session_;
  records::GamepadTarget target_;
  std::vector<std::string> protected_ids_;
  std::unique_ptr<hidmaestro_output::HidMaestroPad> pad_;
};

// What an opened output session hands over.
struct HidMaestroParts {
  records::GamepadTarget target = records::GamepadTarget::none;
  std::string session_token;
  std::vector<std::string> protected_ids;
  // The session's gamepad with its submit statistics; null for target none.
  std::unique_ptr<hidmaestro_output::HidMaestroPad> pad;
  std::unique_ptr<hidmaestro_output::KeyMouseWorker> worker;
};

struct HidMaestroHalves {
  std::unique_ptr<HidMaestroKeyMouse> keys;
  std::unique_ptr<HidMaestroGamepad> pad;
};

// Both halves over one session.
HidMaestroHalves hidmaestro_halves(HidMaestroParts parts, HidMaestroSession::Calls calls);

}  // namespace pivora::host
