#include "tavix/graph/modules/actions/actions.h"

#include "tavix/graph/modules/actions/lean_actions.h"
#include "tavix/graph/modules/actions/map_action.h"

namespace tavix::graph {

void install_action_evaluators() {
  install_module_evaluator(ModuleKind::MapAction, {prepare_map_action, eval_map_action});
  DeviceSteps steps;
  steps.prepare_gyro3dof_lean_actions = prepare_gyro3dof_lean_actions;
  steps.gyro3dof_lean_actions = eval_gyro3dof_lean_actions;
  install_device_steps(steps);
}

ScopedActionEvaluators::ScopedActionEvaluators()
    : saved_map_action_(module_evaluator(ModuleKind::MapAction)), saved_steps_(device_steps()) {
  install_action_evaluators();
}

ScopedActionEvaluators::~ScopedActionEvaluators() {
  install_module_evaluator(ModuleKind::MapAction, saved_map_action_);
  clear_device_steps();
  install_device_steps(saved_steps_);
}

}  // namespace tavix::graph
