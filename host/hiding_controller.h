// The runtime's device-hiding controller: the engine's hiding session with the lease helper
// (engine/visibility). With automatic hiding the selected controller is hidden through HidHide
// while mapping runs; the hiding is undone on stop, by the helper when the engine hangs or dies,
// and by the next start's recovery when the helper died too.
#pragma once

#include <functional>
#include <memory>

#include "hiding/hiding_session.h"
#include "host/runtime_state.h"
#include "pivora/platform/device_nodes.h"

namespace pivora::host {

// Over the given services (tests give a fake helper and clock).
std::unique_ptr<VisibilityController> hiding_controller(hiding::HidingServices services);

// On the machine's `platform`: targets resolved over `nodes`, the lease helper started as a copy of
// this program; F12 cancels the helper's connection wait and the outputs' check.
std::unique_ptr<VisibilityController> hiding_controller(
    const platform::Context& platform, std::shared_ptr<platform::DeviceNodes> nodes,
    std::function<bool()> f12_pressed);

}  // namespace pivora::host
