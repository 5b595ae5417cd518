// Checking, downloading and installing updates, from the main window only. The check and the
// download are tasks whose network transfer runs on the blocking pool, so no runtime worker is
// held for seconds; the download's progress goes out over the channel the page passed, in chunk
// order, before the reply.

#include <cstdint>
#include <memory>
#include <string>

#include "codec/record.h"
#include "desktop/app/app_state.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/reply.h"
#include "desktop/commands/update_state.h"
#include "desktop/records/enum_names.h"
#include "desktop/updates/updates.h"

namespace pivora::desktop::commands {

// A channel a page passed inside its arguments.
struct ChannelArgument {
  std::uint64_t id = 0;
  bool operator==(const ChannelArgument&) const = default;
};

}  // namespace pivora::desktop::commands

namespace pivora::codec {

template <>
struct RecordSpec<desktop::commands::ChannelArgument> {
  using R = desktop::commands::ChannelArgument;
  static constexpr std::string_view type_name = "struct Channel";
  static constexpr auto fields = std::make_tuple(required("__pivora_channel__", &R::id));
};

}  // namespace pivora::codec

namespace pivora::desktop::commands {
namespace {

inline constexpr char kUpdatesNotManaged[] = "update state is not managed";

std::expected<ChannelArgument, codec::ReadError> read_channel_value(const nlohmann::json& value) {
  return codec::read_json_value_as<ChannelArgument>(value);
}

// The shell's update state, registered before any window exists.
std::shared_ptr<updates::Updates> updates_of(const CommandHandles& handles) {
  return handles.shell->state<updates::Updates>();
}

Prepared check_pivora_update_entry(const Call& call) {
  const auto source = call.read("source", &read_enum_value<UpdateSource>);
  auto body = [handles = call.handles(), label = call.label(), source]() -> Outcome {
    const auto updates = updates_of(*handles);
    if (!updates) return std::unexpected(std::string(kUpdatesNotManaged));
    return reply_with(
        updates::check_pivora_update(label, *updates, handles->state->clone(), source),
        [](const updates::UpdateCheckReply& reply) { return reply.to_json(); });
  };
  return AsyncBody([handles = call.handles(), body = std::move(body)](Finish finish) {
    run_blocking(handles->shell->runtime(), body, std::move(finish));
  });
}

Prepared download_pivora_update_entry(const Call& call) {
  const auto source = call.read("source", &read_enum_value<UpdateSource>);
  auto version = call.text("version");
  const auto channel = call.read("progress", &read_channel_value);
  auto body = [handles = call.handles(), label = call.label(), source, version = std::move(version),
               channel]() -> Outcome {
    const auto updates = updates_of(*handles);
    if (!updates) return std::unexpected(std::string(kUpdatesNotManaged));
    // A message the page can no longer take is dropped; the download goes on.
    const updates::ProgressSink progress =
        [shell = handles->shell, label, id = channel.id](const updates::DownloadProgress& sent) {
          (void)shell->send_channel(label, id, sent.to_json());
        };
    return null_reply(updates::download_pivora_update(label, *updates, handles->state->clone(),
                                                      source, version, progress));
  };
  return AsyncBody([handles = call.handles(), body = std::move(body)](Finish finish) {
    run_blocking(handles->shell->runtime(), body, std::move(finish));
  });
}

Prepared install_pivora_update_entry(const Call& call) {
  const auto source = call.read("source", &read_enum_value<UpdateSource>);
  auto version = call.text("version");
  return Body(
      [handles = call.handles(), label = call.label(), source, version = std::move(version)]() {
        const auto updates = updates_of(*handles);
        if (!updates) return Outcome(std::unexpected(std::string(kUpdatesNotManaged)));
        return null_reply(updates::install_pivora_update(label, *updates, handles->state->clone(),
                                                         source, version));
      });
}

constexpr CommandEntry kEntries[] = {
    {"check_pivora_update", Execution::task, check_pivora_update_entry},
    {"download_pivora_update", Execution::task, download_pivora_update_entry},
    {"install_pivora_update", Execution::pool, install_pivora_update_entry},
};

}  // namespace

std::span<const CommandEntry> update_group() {
  return kEntries;
}

std::shared_ptr<updates::Updates> register_update_state(
    platform::Shell& shell, std::shared_ptr<app::PendingInstaller> pending,
    updates::UpdateConfig config) {
  // An installation ends the program through the shell's own exit, so the engine is stopped the
  // ordinary way.
  config.request_exit = [&shell](int status) { shell.exit(status); };
  auto made = std::make_shared<updates::Updates>(std::move(pending), std::move(config));
  shell.manage(made);
  return shell.state<updates::Updates>();
}

}  // namespace pivora::desktop::commands
