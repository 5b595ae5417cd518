/*
 * Reads one macro port from a JSON element, copying both strings so the result outlives the
 * element; a wrong type gives nothing, while empty strings pass.
 */
#include "tavix/graph/modules/actions/support.h"

namespace tavix::graph {

std::optional<MacroPortPin> read_macro_port(const core::Json& element) {
  if (!element.is_object()) return std::nullopt;
  const core::Json* name = core::find_param(element, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const core::Json* pin = core::find_param(element, "pin");
  if (pin == nullptr || !pin->is_string()) return std::nullopt;
  return MacroPortPin{name->get<std::string>(), pin->get<std::string>()};
}

}  // namespace tavix::graph
