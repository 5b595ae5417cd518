#pragma once

// The component operations' context as this program builds it: the platform's services, the
// program's paths, the manifests compiled in, and the engine client's routines, which the
// components library (below the engine client) reaches only through the context.

#include <memory>
#include <string>

#include "desktop/components/context.h"

namespace pivora::desktop::app {

// Every context made here shares the process's one component control lock.
components::ComponentContext component_context(const platform::Context& platform,
                                               std::string engine_manifest,
                                               std::string installers_manifest);

// Puts the engine client's routines into the context: the elevated HIDMaestro installation and
// removal over the context's processes, the judgement of an installer's exit code with the log's
// path on a failure, and the texts of a failed reader of the HidHide client.
void link_engine_client(components::ComponentContext& context);

}  // namespace pivora::desktop::app
