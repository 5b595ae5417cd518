#include "tavix/graph/evaluators.h"

#include "tavix/graph/bus_kinds.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tavix::graph {
namespace {

// Two atomic halves per entry: installs happen at start-up, and a graph prepared under an older
// generation prepares again, so a reader never pairs a prepare with a foreign evaluate for long.
template <class Eval>
struct Slot {
  std::atomic<PrepareFn> prepare{nullptr};
  std::atomic<Eval> evaluate{nullptr};
};

// Room for every module kind the program has, with space to spare; an install beyond it is a
// programming error caught by the tests that install everything.
constexpr std::size_t kModuleSlots = 32;
// Installed entries in installation order, each slot keeping its type once taken: a slot emptied
// by an uninstall is taken again by an install of the same type.
std::array<std::atomic<const ModuleEntry*>, kModuleSlots> g_modules{};
// The type of each slot, written once under the install lock before the slot's entry is.
std::array<std::atomic<const std::string_view*>, kModuleSlots> g_module_types{};
std::array<std::string_view, kModuleSlots> g_type_storage{};
std::mutex g_install_lock;
std::array<Slot<ComputeEvaluateFn>, kComputeHookCount> g_compute{};
std::atomic<std::uint64_t> g_generation{1};
// Written at start-up before any tick, read by the ticking threads afterwards.
DeviceSteps g_steps;

template <class T>
void take(T& slot, T fn) {
  if (fn != nullptr) slot = fn;
}

void bump() {
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

namespace {

// The slot of a type; with take, a free slot is given the type when it has none.
std::atomic<const ModuleEntry*>* module_slot(std::string_view type, bool take) {
  for (std::size_t i = 0; i < kModuleSlots; ++i) {
    const std::string_view* t = g_module_types[i].load(std::memory_order_acquire);
    if (t == nullptr) {
      if (!take) return nullptr;
      g_type_storage[i] = type;
      g_module_types[i].store(&g_type_storage[i], std::memory_order_release);
      return &g_modules[i];
    }
    if (*t == type) return &g_modules[i];
  }
  std::abort();  // more module kinds than slots
}

}  // namespace

void install_module(const ModuleEntry& entry) {
  {
    const std::lock_guard lock(g_install_lock);
    module_slot(entry.type, true)->store(&entry, std::memory_order_release);
  }
  bump();
}

void uninstall_module(std::string_view type) {
  {
    const std::lock_guard lock(g_install_lock);
    if (auto* slot = module_slot(type, false)) slot->store(nullptr, std::memory_order_release);
  }
  bump();
}

const ModuleEntry* installed_module(std::string_view type) {
  for (std::size_t i = 0; i < kModuleSlots; ++i) {
    const std::string_view* t = g_module_types[i].load(std::memory_order_acquire);
    if (t == nullptr) return nullptr;
    if (*t == type) return g_modules[i].load(std::memory_order_acquire);
  }
  return nullptr;
}

const ModuleEntry* module_entry_for(const Node& node) {
  const ModuleEntry* e = installed_module(node.type);
  if (e == nullptr || e->evaluate == nullptr) return nullptr;
  if (e->accepts != nullptr && !e->accepts(node)) return nullptr;
  return e;
}

void install_compute_evaluator(ComputeHook hook, ComputeEvaluator ev) {
  auto& slot = g_compute[static_cast<std::size_t>(hook)];
  slot.prepare.store(ev.prepare, std::memory_order_release);
  slot.evaluate.store(ev.evaluate, std::memory_order_release);
  bump();
}

ComputeEvaluator compute_evaluator(ComputeHook hook) {
  const auto& slot = g_compute[static_cast<std::size_t>(hook)];
  return {slot.prepare.load(std::memory_order_acquire),
          slot.evaluate.load(std::memory_order_acquire)};
}

std::uint64_t evaluator_generation() {
  return g_generation.load(std::memory_order_acquire);
}

void install_device_steps(const DeviceSteps& s) {
  take(g_steps.prepare_device_sink, s.prepare_device_sink);
  take(g_steps.route_device_sink, s.route_device_sink);
  take(g_steps.route_game_feedback, s.route_game_feedback);
  take(g_steps.has_feedback_layers, s.has_feedback_layers);
  take(g_steps.apply_feedback_layers, s.apply_feedback_layers);
  take(g_steps.prepare_sink_feedback, s.prepare_sink_feedback);
  take(g_steps.pad_click_step, s.pad_click_step);
  take(g_steps.touchpad_click_step, s.touchpad_click_step);
  take(g_steps.grip_step, s.grip_step);
  take(g_steps.prepare_gyro3dof_lean_actions, s.prepare_gyro3dof_lean_actions);
  take(g_steps.gyro3dof_lean_actions, s.gyro3dof_lean_actions);
  bump();
}

void clear_device_steps() {
  g_steps = DeviceSteps{};
  bump();
}

const DeviceSteps& device_steps() {
  return g_steps;
}

struct ScopedRegistry::Snapshot {
  std::array<const ModuleEntry*, kModuleSlots> modules{};
  std::array<ComputeEvaluator, kComputeHookCount> compute{};
  DeviceSteps steps;
};

ScopedRegistry::ScopedRegistry() : saved_(std::make_unique<Snapshot>()) {
  // The built-in bus kinds install themselves once per process: taken into the snapshot, so that
  // putting it back never removes them.
  ensure_bus_kinds_installed();
  for (std::size_t i = 0; i < kModuleSlots; ++i) {
    saved_->modules[i] = g_modules[i].load(std::memory_order_acquire);
  }
  for (std::size_t i = 0; i < kComputeHookCount; ++i) {
    saved_->compute[i] = compute_evaluator(static_cast<ComputeHook>(i));
  }
  saved_->steps = g_steps;
}

ScopedRegistry::ScopedRegistry(void (*install)()) : ScopedRegistry() {
  install();
}

ScopedRegistry::~ScopedRegistry() {
  {
    const std::lock_guard lock(g_install_lock);
    for (std::size_t i = 0; i < kModuleSlots; ++i) {
      g_modules[i].store(saved_->modules[i], std::memory_order_release);
    }
  }
  for (std::size_t i = 0; i < kComputeHookCount; ++i) {
    install_compute_evaluator(static_cast<ComputeHook>(i), saved_->compute[i]);
  }
  g_steps = saved_->steps;
  bump();
}

}  // namespace tavix::graph
