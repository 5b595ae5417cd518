#pragma once

// The component page's whole picture: the state of the four outside drivers with how each can be
// removed, and for HidHide whether its rules can be read and changed, whether the engine may see
// hidden controllers, and which physical controllers can be hidden. Every call detects anew. The
// callers hold the component control lock while it runs.

#include <expected>
#include <optional>
#include <string>

#include "desktop/components/context.h"
#include "desktop/records/workspace.h"
#include "records/status_records.h"

namespace pivora::desktop::components {

// `visibility` is the engine's last reported hiding status (none after a quick control). Only a
// missing engine path and unreadable recovery rules fail the call; everything else is reported
// inside the record.
std::expected<ComponentStatus, std::string> component_status(
    const ComponentContext& context, const std::optional<records::VisibilityStatus>& visibility);

}  // namespace pivora::desktop::components
