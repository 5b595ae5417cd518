/*
 * Pairs group names with install functions in one constant table, which callers can list or have
 * run in table order.
 */
#include "tavix/graph/modules/install_list.h"

#include "tavix/graph/modules/actions/actions.h"
#include "tavix/graph/modules/area_mapper/area_mapper.h"
#include "tavix/graph/modules/jsm/eval.h"
#include "tavix/graph/modules/menus/menu.h"
#include "tavix/graph/modules/motion_evaluators.h"
#include "tavix/graph/modules/remapper/remapper.h"
#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/publish/automap.h"

namespace tavix::graph {
namespace {

constexpr ModuleGroup kGroups[] = {
    {"publish", install_publish_evaluators}, {"actions", install_action_evaluators},
    {"motion", install_motion_evaluators},   {"remapper", install_remapper_evaluator},
    {"menu", install_menu_evaluator},        {"touch_zones", install_touch_zones_evaluator},
    {"area", install_area_evaluators},       {"jsm", install_jsm_evaluators},
};

}  // namespace

// The span views static storage, so it stays valid for the whole program; calling this installs
// nothing.
std::span<const ModuleGroup> module_groups() {
  return kGroups;
}

void install_all_modules() {
  // The static's initializer runs the installers once, even with concurrent first callers; if one
  // throws, the next call restarts from the first group.
  static const bool installed = [] {
    for (const ModuleGroup& g : kGroups) g.install();
    return true;
  }();
  (void)installed;
}

}  // namespace tavix::graph
