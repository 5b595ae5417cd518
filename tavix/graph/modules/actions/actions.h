// Installs the action modules into the tick's registry: the action mapping node and the lean
// stage that follows every 3DOF gyro node.
#pragma once

#include "tavix/graph/evaluators.h"

namespace tavix::graph {

// The engine does this once at start-up, before graphs are ticked.
void install_action_evaluators();

// Installs them for the lifetime of the object and then puts back what was installed before
// (for tests, which share one process-wide registry).
class ScopedActionEvaluators {
 public:
  ScopedActionEvaluators();
  ~ScopedActionEvaluators();
  ScopedActionEvaluators(const ScopedActionEvaluators&) = delete;
  ScopedActionEvaluators& operator=(const ScopedActionEvaluators&) = delete;

 private:
  ModuleEvaluator saved_map_action_;
  DeviceSteps saved_steps_;
};

}  // namespace tavix::graph
