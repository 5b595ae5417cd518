#include "tavix/graph/modules/actions/actions.h"

#include "tavix/graph/modules/actions/lean_actions.h"
#include "tavix/graph/modules/actions/map_action.h"

namespace tavix::graph {

namespace {
constexpr ModuleEntry kMapActionModule{"module.map_action", prepare_map_action, eval_map_action,
                                       OutputShape::Result};
}  // namespace

void install_action_evaluators() {
  install_module(kMapActionModule);
  DeviceSteps steps;
  steps.prepare_gyro3dof_lean_actions = prepare_gyro3dof_lean_actions;
  steps.gyro3dof_lean_actions = eval_gyro3dof_lean_actions;
  install_device_steps(steps);
}

}  // namespace tavix::graph
