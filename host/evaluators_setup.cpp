#include "host/evaluators_setup.h"

#include "tavix/engine/eval/modules/actions/actions.h"
#include "tavix/engine/eval/modules/area_mapper/area_mapper.h"
#include "tavix/engine/eval/modules/jsm/eval.h"
#include "tavix/engine/eval/modules/menus/menu.h"
#include "tavix/engine/eval/modules/motion_evaluators.h"
#include "tavix/engine/eval/modules/touch/touch_zones.h"
#include "tavix/engine/eval/publish/automap.h"

namespace pivora::host {

void install_engine_evaluators() {
  static const bool installed = [] {
    namespace eval = tavix::engine::eval;
    eval::install_publish_evaluators();
    eval::install_action_evaluators();
    eval::install_motion_evaluators();
    eval::install_menu_evaluator();
    eval::install_touch_zones_evaluator();
    eval::install_area_evaluators();
    eval::install_jsm_evaluators();
    return true;
  }();
  (void)installed;
}

}  // namespace pivora::host
