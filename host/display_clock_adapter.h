// The engine's display clock over the library's vertical-blank thread: the tick clock's start and
// stop become the thread's run value, and its published snapshot becomes the grid instant, the
// frame period and the status figures that pacing and status reporting read.
#pragma once

#include <memory>

#include "host/tick_clock.h"
#include "pivora/platform/display.h"

namespace pivora::host {

// Follows the displays' vertical blanks, measuring them on `clock` (the loop's own, so that blank
// instants and deadlines compare).
std::unique_ptr<DisplayClock> open_display_clock(std::unique_ptr<platform::Displays> displays,
                                                 platform::MonotonicClock& clock);

}  // namespace pivora::host
