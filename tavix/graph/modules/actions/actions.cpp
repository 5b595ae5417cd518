#include "tavix/graph/modules/actions/actions.h"

#include "tavix/graph/modules/actions/lean_actions.h"
#include "tavix/graph/modules/actions/map_action.h"

namespace tavix::graph {

namespace {
constexpr ModuleEntry kMapActionModule{"module.map_action", prepare_map_action, eval_map_action,
                                       OutputShape::Result};
constexpr AfterStepEntry kLeanActions{"processing.gyro_3dof", prepare_gyro3dof_lean_actions,
                                      eval_gyro3dof_lean_actions};
}  // namespace

void install_action_evaluators() {
  install_module(kMapActionModule);
  install_after_step(kLeanActions);
}

}  // namespace tavix::graph
