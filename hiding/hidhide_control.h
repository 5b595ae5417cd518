// Hiding through HidHide for a session: the device list, application list and active flag are
// changed only after the recovery record is saved, every write is read back, and a restore
// undoes exactly the session's own device-list entries, switching hiding off only while both
// lists are, by their digests, as the session found and left them. The application list is
// never restored: the engine's entry stays (the desktop registers the same entry on purpose, and
// the record cannot tell whether it was there before).
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codec/error_chain.h"
#include "hiding/hiding_record.h"
#include "pivora/platform/device_io.h"
#include "tavix/hidhide/client.h"

namespace pivora::hiding {

using HidHideHandle = std::unique_ptr<platform::DeviceHandle>;
using tavix::hidhide::HidHideState;

// Opens "\\.\HidHide", retrying a sharing violation (another holder, such as HidHide's own
// configuration tool) for up to five attempts 20 ms apart.
std::expected<HidHideHandle, codec::Error> open_hidhide(platform::DeviceIo& io);

std::expected<HidHideState, codec::Error> read_state(platform::DeviceHandle& handle);

// The application list with the engine added; refused in inverse mode.
std::expected<std::vector<std::string>, codec::Error> apps_with_engine(const HidHideState& state,
                                                                       std::string_view engine);

// Writes `desired` as the application list when it differs from `current`, reads the state back
// and requires the engine on the list in normal mode: the state read, or the failure.
std::expected<HidHideState, codec::Error> apply_engine_app_list(
    platform::DeviceHandle& handle, std::span<const std::string> current,
    std::span<const std::string> desired, std::string_view engine);

// Saves the record, then hides the targets; on failure restores what was changed.
std::expected<Record, codec::Error> hide_targets(platform::DeviceHandle& handle,
                                                 const RecoveryStore& store,
                                                 std::span<const std::string> targets,
                                                 std::string_view engine);

// Whether the session's hiding is still in force: active, not inverse, engine allowed and every
// target listed.
std::expected<void, codec::Error> check_hiding_intact(platform::DeviceHandle& handle,
                                                      const Record& record);

// Undoes the recorded session's changes and removes the record; nothing to do without one.
std::expected<void, codec::Error> restore_from_record(platform::DeviceHandle& handle,
                                                      const RecoveryStore& store);

}  // namespace pivora::hiding
