// Installs the action modules into the tick's registry: the action mapping node and the lean
// stage that follows every 3DOF gyro node.
#pragma once

#include "tavix/graph/evaluators.h"

namespace tavix::graph {

// The engine does this once at start-up, before graphs are ticked.
void install_action_evaluators();

}  // namespace tavix::graph
