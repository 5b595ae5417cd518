// The fixed list of catalogued module types, with display names, categories and typed ports.
// It decides nothing at run time beyond the output names and the least output count of new
// nodes (Node::create): how a node is evaluated depends on its type string alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/core/signal.h"
#include "tavix/core/string_hash.h"

namespace tavix::graph {

// The value kind of a port: the pin kinds, continued by two kinds that only ports use.
enum class PortKind : std::uint8_t {
  Number = 0,
  Bool = 1,
  Vec2 = 2,
  Int = 3,  // no catalogued port uses it
  Orientation = 4,
  Any = 5,   // follows the kind of the input
  Bank = 6,  // a whole AutoMap bank rather than one signal
};

struct ModulePort {
  std::string name;
  std::uint8_t optional = 0;  // 1: an input that may be left unconnected; always 0 on outputs
  PortKind kind = PortKind::Number;
};

// What a module object's evaluate returns: up to four signals held inline.
struct ModuleOutputs {
  core::Signal values[4];
  std::size_t count = 0;

  std::span<const core::Signal> view() const { return {values, count}; }
};

// A small stateless object describing one module. Nothing at run time calls it; it exists for
// the descriptions the catalogue hands out.
class ModuleObject {
 public:
  virtual ~ModuleObject() = default;
  virtual ModuleOutputs evaluate(std::span<const core::Signal> inputs) const = 0;
  // Every catalogued module answers 0.
  virtual int reserved() const { return 0; }
};

using ModuleFactory = std::unique_ptr<ModuleObject> (*)();

struct ModuleDescriptor {
  std::vector<ModulePort> inputs;
  std::vector<ModulePort> outputs;
  std::string_view id;
  std::string_view display_name;
  std::string_view category;
  ModuleFactory factory = nullptr;  // a new object each call; the caller owns it
};

// The lookup map's entry: the descriptor without its factory.
struct CatalogEntry {
  std::vector<ModulePort> inputs;
  std::vector<ModulePort> outputs;
  std::string_view id;
  std::string_view display_name;
  std::string_view category;
};

// The 47 catalogued modules in catalogue order: processing, converter and AutoMap modules,
// then math, logic and generators. A fresh list on every call.
std::vector<ModuleDescriptor> module_catalog();

// The catalogue by type id, built once per process on first use (safe against concurrent
// first uses) and read-only afterwards.
const core::StringMap<CatalogEntry>& module_catalog_by_id();

// Exact lookup (case and blanks matter); nothing for an uncatalogued type.
const CatalogEntry* find_module(std::string_view id);

// The feedback pins that "module.feedback_control" takes as optional inputs (named by their
// display names), in order. Also the pin set that game feedback is mirrored over.
std::span<const core::DevicePin> feedback_input_table();

}  // namespace tavix::graph
