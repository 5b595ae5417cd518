// The binding window: opening it, its state for each window, its progress and finish, bringing
// it back and its key capture. The window work goes to the loop thread, where the shell's
// windows live, so no task holds a worker while a window is built or destroyed; the capture
// waits for the engine and runs on the blocking pool.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/app/app_state.h"
#include "desktop/binding_window/binding_window.h"
#include "desktop/capture/batch_capture.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/reply.h"
#include "desktop/records/arguments.h"
#include "desktop/records/enum_names.h"

namespace pivora::desktop::commands {
namespace {

namespace bw = binding_window;

// The binding-window cells the shell manages; the program registers them at start-up.
std::shared_ptr<bw::BindingWindows> binding_windows(const CommandHandles& handles) {
  return handles.shell->state<bw::BindingWindows>();
}

// Runs `work` on the loop thread and answers with its outcome.
template <class Work>
AsyncBody binding_on_loop(const Call& call, Work work) {
  return AsyncBody([handles = call.handles(), work = std::move(work)](Finish finish) mutable {
    platform::Shell& shell = *handles->shell;
    shell.run_on_loop([&shell, handles, work = std::move(work),
                       finish = std::move(finish)]() mutable { finish(work(shell, *handles)); });
  });
}

std::optional<FinishMode> read_finish_mode(const Call& call) {
  auto finish = read_opt_enum_value<FinishMode>(call.find("finish"));
  if (!finish) call.bad("finish", finish.error());
  return *finish;
}

Prepared open_binding_window_entry(const Call& call) {
  bw::OpenRequest request;
  request.scope = call.read("scope", &bw::deserialize_batch_scope_value);
  request.progress = call.read("progress", &deserialize_progress_value);
  request.split = call.boolean("split");
  request.theme = call.text("theme");
  return binding_on_loop(call, [label = call.label(), request = std::move(request)](
                                   platform::Shell& shell, const CommandHandles& handles) mutable {
    return reply_with(bw::open_binding_window(shell, label, *handles.state,
                                              binding_windows(handles), std::move(request)),
                      json_string);
  });
}

Prepared binding_window_state_entry(const Call& call) {
  auto id = call.opt_text("id");
  return Body([handles = call.handles(), label = call.label(), id = std::move(id)] {
    return reply_with(bw::binding_window_state(label, *binding_windows(*handles), id),
                      bw::serialize_binding_session);
  });
}

Prepared update_binding_window_entry(const Call& call) {
  bw::UpdateRequest request;
  request.id = call.text("id");
  request.progress = call.read_opt("progress", &deserialize_progress_value);
  request.finish = read_finish_mode(call);
  return binding_on_loop(call, [label = call.label(), request = std::move(request)](
                                   platform::Shell& shell, const CommandHandles& handles) {
    return null_reply(bw::update_binding_window(shell, label, *binding_windows(handles), request));
  });
}

Prepared show_binding_window_entry(const Call& call) {
  auto id = call.text("id");
  return binding_on_loop(call, [label = call.label(), id = std::move(id)](
                                   platform::Shell& shell, const CommandHandles& handles) {
    return null_reply(bw::show_binding_window(shell, label, *binding_windows(handles), id));
  });
}

Prepared batch_capture_entry(const Call& call) {
  auto id = call.text("id");
  const auto action = call.read("action", &read_enum_value<BatchCaptureAction>);
  return Body([handles = call.handles(), label = call.label(), id = std::move(id), action] {
    // The calling window answers the focus checks; a caller with no window of its own is none
    // of the two that may record.
    const auto window = handles->shell->window(label);
    if (!window) return Outcome(std::unexpected(std::string(capture::kWrongWindow)));
    return null_reply(capture::batch_capture(*window, handles->state->clone(),
                                             *binding_windows(*handles), id, action));
  });
}

constexpr CommandEntry kBindingWindowEntries[] = {
    {"open_binding_window", Execution::task, open_binding_window_entry},
    {"binding_window_state", Execution::sync, binding_window_state_entry},
    {"update_binding_window", Execution::task, update_binding_window_entry},
    {"show_binding_window", Execution::task, show_binding_window_entry},
    {"batch_capture", Execution::pool, batch_capture_entry},
};

}  // namespace

std::span<const CommandEntry> binding_window_group() {
  return kBindingWindowEntries;
}

}  // namespace pivora::desktop::commands
