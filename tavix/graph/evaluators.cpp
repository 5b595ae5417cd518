#include "tavix/graph/evaluators.h"

#include <array>
#include <atomic>

namespace tavix::graph {
namespace {

// Two atomic halves per entry: installs happen at start-up, and a graph prepared under an older
// generation prepares again, so a reader never pairs a prepare with a foreign evaluate for long.
template <class Eval>
struct Slot {
  std::atomic<PrepareFn> prepare{nullptr};
  std::atomic<Eval> evaluate{nullptr};
};

std::array<Slot<ModuleEvaluateFn>, kModuleKindCount> g_modules{};
std::array<Slot<ComputeEvaluateFn>, kComputeHookCount> g_compute{};
std::atomic<PrepareFn> g_jsm_prepare{nullptr};
std::atomic<JsmFullFn> g_jsm_full{nullptr};
std::atomic<JsmReducedFn> g_jsm_reduced{nullptr};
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

void install_module_evaluator(ModuleKind kind, ModuleEvaluator ev) {
  auto& slot = g_modules[static_cast<std::size_t>(kind)];
  slot.prepare.store(ev.prepare, std::memory_order_release);
  slot.evaluate.store(ev.evaluate, std::memory_order_release);
  bump();
}

ModuleEvaluator module_evaluator(ModuleKind kind) {
  const auto& slot = g_modules[static_cast<std::size_t>(kind)];
  return {slot.prepare.load(std::memory_order_acquire),
          slot.evaluate.load(std::memory_order_acquire)};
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

void install_jsm_hooks(JsmHooks hooks) {
  g_jsm_prepare.store(hooks.prepare, std::memory_order_release);
  g_jsm_full.store(hooks.full, std::memory_order_release);
  g_jsm_reduced.store(hooks.reduced, std::memory_order_release);
  bump();
}

JsmHooks jsm_hooks() {
  return {g_jsm_prepare.load(std::memory_order_acquire), g_jsm_full.load(std::memory_order_acquire),
          g_jsm_reduced.load(std::memory_order_acquire)};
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

}  // namespace tavix::graph
