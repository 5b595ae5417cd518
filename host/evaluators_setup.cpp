#include "host/evaluators_setup.h"

#include "tavix/graph/modules/actions/actions.h"
#include "tavix/graph/modules/area_mapper/area_mapper.h"
#include "tavix/graph/modules/jsm/eval.h"
#include "tavix/graph/modules/menus/menu.h"
#include "tavix/graph/modules/motion_evaluators.h"
#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/publish/automap.h"

namespace pivora::host {

void install_engine_evaluators() {
  static const bool installed = [] {
    namespace graph = tavix::graph;
    graph::install_publish_evaluators();
    graph::install_action_evaluators();
    graph::install_motion_evaluators();
    graph::install_menu_evaluator();
    graph::install_touch_zones_evaluator();
    graph::install_area_evaluators();
    graph::install_jsm_evaluators();
    return true;
  }();
  (void)installed;
}

}  // namespace pivora::host
