#include "tavix/graph/evaluators.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "tavix/graph/bus_kinds.h"

namespace tavix::graph {

std::atomic<std::uint64_t> detail::evaluator_generation_counter{1};

namespace {

std::mutex g_install_lock;
std::atomic<std::uint64_t>& g_generation = detail::evaluator_generation_counter;

void bump() {
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

// The entries of one shape installed by type, in installation order, each slot keeping its type
// once taken: a slot emptied by an uninstall is taken again by an install of the same type.
// Installs happen at start-up under the install lock; readers take no lock.
template <class Entry, std::size_t N>
class TypedEntries {
 public:
  using Snapshot = std::array<const Entry*, N>;

  void install(const Entry& entry) {
    {
      const std::lock_guard lock(g_install_lock);
      slot(entry.type, true)->store(&entry, std::memory_order_release);
    }
    bump();
  }
  void uninstall(std::string_view type) {
    {
      const std::lock_guard lock(g_install_lock);
      if (auto* s = slot(type, false)) s->store(nullptr, std::memory_order_release);
    }
    bump();
  }
  const Entry* find(std::string_view type) const {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view* t = types_[i].load(std::memory_order_acquire);
      if (t == nullptr) return nullptr;
      if (*t == type) return entries_[i].load(std::memory_order_acquire);
    }
    return nullptr;
  }
  Snapshot snapshot() const {
    Snapshot s{};
    for (std::size_t i = 0; i < N; ++i) s[i] = entries_[i].load(std::memory_order_acquire);
    return s;
  }
  // Called under the install lock.
  void restore(const Snapshot& s) {
    for (std::size_t i = 0; i < N; ++i) entries_[i].store(s[i], std::memory_order_release);
  }

 private:
  // The slot of a type; with take, a free slot is given the type when it has none.
  std::atomic<const Entry*>* slot(std::string_view type, bool take) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view* t = types_[i].load(std::memory_order_acquire);
      if (t == nullptr) {
        if (!take) return nullptr;
        type_storage_[i] = type;
        types_[i].store(&type_storage_[i], std::memory_order_release);
        return &entries_[i];
      }
      if (*t == type) return &entries_[i];
    }
    std::abort();  // more kinds than slots: a programming error the install-everything tests catch
  }

  std::array<std::atomic<const Entry*>, N> entries_{};
  // The type of each slot, written once under the install lock before the slot's entry is.
  std::array<std::atomic<const std::string_view*>, N> types_{};
  std::array<std::string_view, N> type_storage_{};
};

// Room for every kind the program has, with space to spare.
TypedEntries<ModuleEntry, 32> g_modules;
TypedEntries<ComputeEntry, 16> g_compute;
TypedEntries<AfterStepEntry, 8> g_after_steps;

// The whole-entry steps; null until installed.
template <class Entry>
class WholeEntry {
 public:
  void install(const Entry* entry) {
    current_.store(entry, std::memory_order_release);
    bump();
  }
  const Entry& get() const {
    static constexpr Entry kNone{};
    const Entry* e = current_.load(std::memory_order_acquire);
    return e != nullptr ? *e : kNone;
  }
  const Entry* raw() const { return current_.load(std::memory_order_acquire); }

 private:
  std::atomic<const Entry*> current_{nullptr};
};

WholeEntry<SinkRoutingEntry> g_sink_routing;
WholeEntry<FeedbackLayerEntry> g_feedback_layer;

}  // namespace

void install_module(const ModuleEntry& entry) {
  g_modules.install(entry);
}

void uninstall_module(std::string_view type) {
  g_modules.uninstall(type);
}

const ModuleEntry* installed_module(std::string_view type) {
  return g_modules.find(type);
}

const ModuleEntry* module_entry_for(const Node& node) {
  const ModuleEntry* e = installed_module(node.type);
  if (e == nullptr || e->evaluate == nullptr) return nullptr;
  if (e->accepts != nullptr && !e->accepts(node)) return nullptr;
  return e;
}

void install_compute(const ComputeEntry& entry) {
  g_compute.install(entry);
}

void uninstall_compute(std::string_view type) {
  g_compute.uninstall(type);
}

const ComputeEntry* installed_compute(std::string_view type) {
  return g_compute.find(type);
}

void install_after_step(const AfterStepEntry& entry) {
  g_after_steps.install(entry);
}

void uninstall_after_step(std::string_view type) {
  g_after_steps.uninstall(type);
}

const AfterStepEntry* installed_after_step(std::string_view type) {
  return g_after_steps.find(type);
}

void install_sink_routing(const SinkRoutingEntry* entry) {
  g_sink_routing.install(entry);
}

const SinkRoutingEntry& sink_routing() {
  return g_sink_routing.get();
}

void install_feedback_layer(const FeedbackLayerEntry* entry) {
  g_feedback_layer.install(entry);
}

const FeedbackLayerEntry& feedback_layer() {
  return g_feedback_layer.get();
}

struct ScopedRegistry::Snapshot {
  decltype(g_modules)::Snapshot modules{};
  decltype(g_compute)::Snapshot compute{};
  decltype(g_after_steps)::Snapshot after_steps{};
  const SinkRoutingEntry* sink_routing = nullptr;
  const FeedbackLayerEntry* feedback_layer = nullptr;
};

ScopedRegistry::ScopedRegistry() : saved_(std::make_unique<Snapshot>()) {
  // The built-in bus kinds install themselves once per process: taken into the snapshot, so that
  // putting it back never removes them.
  ensure_bus_kinds_installed();
  saved_->modules = g_modules.snapshot();
  saved_->compute = g_compute.snapshot();
  saved_->after_steps = g_after_steps.snapshot();
  saved_->sink_routing = g_sink_routing.raw();
  saved_->feedback_layer = g_feedback_layer.raw();
}

ScopedRegistry::ScopedRegistry(void (*install)()) : ScopedRegistry() {
  install();
}

ScopedRegistry::~ScopedRegistry() {
  {
    const std::lock_guard lock(g_install_lock);
    g_modules.restore(saved_->modules);
    g_compute.restore(saved_->compute);
    g_after_steps.restore(saved_->after_steps);
  }
  g_sink_routing.install(saved_->sink_routing);
  g_feedback_layer.install(saved_->feedback_layer);
}

}  // namespace tavix::graph
