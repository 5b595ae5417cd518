/*
 * Keeps the program-wide slots through which modules plug into the graph tick: one function
 * pointer per module kind, the two compatibility hooks and the device steps. Evaluators and hooks
 * are stored with release and loaded with acquire, so a thread that sees a pointer also sees what
 * was written before it was installed. The device steps sit in a plain struct without that
 * guarantee.
 */
#include "tavix/engine/eval/evaluators.h"

#include <array>
#include <atomic>

namespace tavix::engine::eval {
namespace {

std::array<std::atomic<ModuleEvalFn>, kModuleKindCount> g_modules{};
std::atomic<JsmFullFn> g_jsm_full{nullptr};
std::atomic<JsmReducedFn> g_jsm_reduced{nullptr};
// Written at start-up before any tick, read by the ticking threads afterwards.
DeviceSteps g_steps;

template <class T>
void take(T& slot, T fn) {
  // Null means no change, so an installed step can only be removed through clear_device_steps.
  if (fn != nullptr) slot = fn;
}

}  // namespace

void install_module_evaluator(ModuleKind kind, ModuleEvalFn fn) {
  // The kind indexes the array without a range check, so kModuleKindCount must grow with the enum.
  g_modules[static_cast<std::size_t>(kind)].store(fn, std::memory_order_release);
}

ModuleEvalFn module_evaluator(ModuleKind kind) {
  return g_modules[static_cast<std::size_t>(kind)].load(std::memory_order_acquire);
}

void install_jsm_hooks(JsmHooks hooks) {
  g_jsm_full.store(hooks.full, std::memory_order_release);
  g_jsm_reduced.store(hooks.reduced, std::memory_order_release);
}

JsmHooks jsm_hooks() {
  return {g_jsm_full.load(std::memory_order_acquire),
          g_jsm_reduced.load(std::memory_order_acquire)};
}

void install_device_steps(const DeviceSteps& s) {
  take(g_steps.route_device_sink, s.route_device_sink);
  take(g_steps.route_game_feedback, s.route_game_feedback);
  take(g_steps.has_feedback_layers, s.has_feedback_layers);
  take(g_steps.apply_feedback_layers, s.apply_feedback_layers);
  take(g_steps.pad_click_step, s.pad_click_step);
  take(g_steps.touchpad_click_step, s.touchpad_click_step);
  take(g_steps.grip_step, s.grip_step);
  take(g_steps.gyro3dof_lean_actions, s.gyro3dof_lean_actions);
}

void clear_device_steps() {
  g_steps = DeviceSteps{};
}

const DeviceSteps& device_steps() {
  return g_steps;
}

}  // namespace tavix::engine::eval
