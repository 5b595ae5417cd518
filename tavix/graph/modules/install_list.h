// The one list of the module groups a program can install into the tick's registry, each under
// the name a scenario file uses to ask for it. The engine program installs every group; the
// scenario runner installs the groups a scenario names.
#pragma once

#include <span>
#include <string_view>

namespace tavix::graph {

struct ModuleGroup {
  std::string_view name;  // the scenario file's flag
  void (*install)();
};

// Every group, in installation order.
std::span<const ModuleGroup> module_groups();

// Installs every group (only the first call does anything; safe from several threads).
void install_all_modules();

}  // namespace tavix::graph
