// The output sink of the HIDMaestro backend: keys and mouse reach the system as the reports of
// the virtual keyboard and mouse that the elevated output helper created for the process's
// output session, and the optional HIDMaestro gamepad of that session takes the pad state.
// Writing a report may block until the driver acknowledges it, so key, button and wheel changes
// become requests for the keyboard and mouse worker; only motion may be written on the calling
// thread, and only while the worker is idle with nothing queued.
//
// Every operation that sends first checks that the output session it was opened on is still
// the current one and alive (the session's heartbeat), so a replaced or lost session stops the
// mapping instead of writing into devices nobody owns.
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

class HidMaestroSink final : public OutputSink {
 public:
  struct Parts {
    records::GamepadTarget target = records::GamepadTarget::none;
    std::string session_token;
    std::vector<std::string> protected_ids;
    // The session's gamepad with its submit statistics; null for target none.
    std::unique_ptr<hidmaestro_output::HidMaestroPad> pad;
    std::unique_ptr<hidmaestro_output::KeyMouseWorker> worker;
  };
  // The output session the sink was opened on: its heartbeat (given the session token) and the
  // shutdown of whatever session is installed.
  struct Session {
    std::function<SinkResult(std::string_view token)> heartbeat;
    std::function<SinkResult()> shutdown;
  };

  HidMaestroSink(Parts parts, Session session);
  // Stops the worker (which lets everything up); while the session still answers, the pad goes
  // back to neutral once more; a worker that did not stop cleanly takes the session down.
  ~HidMaestroSink() override;

  std::optional<PadFeedback> poll_feedback() override;
  std::optional<protocol::GamepadStatus> gamepad_status() override;
  std::vector<std::string> protected_devices() override { return parts_.protected_ids; }
  SinkResult check_health() override;
  // Emptied `held` also when the release failed: the worker lets everything up on its own
  // failures and on stop, and the helper neutralises its devices before removing them.
  SinkResult release_all() override;
  protocol::OutputStats output_stats() override;
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() override;
  records::KeyMousePreview key_mouse_preview() override;
  SinkResult set_key(std::string_view name, bool down) override;
  SinkResult move_mouse(std::int32_t dx, std::int32_t dy) override;
  SinkResult idle_tick() override;
  SinkResult submit_pad(const records::PadState& state) override;
  SinkResult flush_pending_pad() override { return {}; }
  SinkResult refresh_pad() override;
  SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) override;

  // The names this sink has pressed, in byte order.
  const std::vector<std::string>& held() const { return held_; }

 private:
  SinkResult check_session();
  std::uint8_t button_mask() const { return hidmaestro_output::mouse_button_mask(held_); }

  Parts parts_;
  Session session_;
  // Kept sorted; its room is reserved, so pressing and releasing allocate nothing.
  std::vector<std::string> held_;
};

}  // namespace pivora::host
