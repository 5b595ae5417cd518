#include "host/evaluators_setup.h"

#include "tavix/graph/modules/install_list.h"

namespace pivora::host {

void install_engine_evaluators() {
  tavix::graph::install_all_modules();
}

}  // namespace pivora::host
