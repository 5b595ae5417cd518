// Inputs of undecided gestures: while a long press, a short press, a chord or a sequence is still
// being decided, the inputs it uses must not reach the mappings that use them alone. Each held
// input keeps one record across ticks; once its gesture resolves the input is either consumed
// (the gesture fired and owns it while it stays pressed) or replayed (the gesture failed, and
// the press is delivered late for as long as it was held back).
//
// The caller owns the record map (the remapper keeps it in its node state, the engine's
// single-output hold gate keeps its own) and applies the results to its inputs itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/pin_frame.h"

namespace tavix::graph {

struct HeldInput {
  enum class Kind : std::uint8_t { Holding, Consumed, Replaying };
  Kind kind = Kind::Holding;
  // Holding: seen released while held back; the seconds the input was on since the hold began.
  bool released = false;
  float held_time = 0.0f;
  // Holding and consumed: the most a held-back stick direction may read (0 for everything else).
  float level = 0.0f;
  // Consumed: lasts only while a fired gesture lists the input in the current tick.
  bool transient = false;
  // Replaying: seconds left of the late press.
  float time_left = 0.0f;

  friend bool operator==(const HeldInput&, const HeldInput&) = default;
};

struct HeldFindings;
struct HeldResolution;

// The records by input name. Names are few, so a flat list searched in order; the list keeps its
// storage when records end, so a steady tick allocates nothing.
class HeldInputMap {
 public:
  const HeldInput* find(std::string_view name) const;
  HeldInput* find(std::string_view name);
  void set(std::string_view name, const HeldInput& record);
  void erase(std::string_view name);
  void clear() { entries_.clear(); }
  bool empty() const { return size() == 0; }
  std::size_t size() const;

 private:
  friend void resolve_held_inputs(HeldInputMap&, const HeldFindings&, const core::PinFrame&, float,
                                  HeldResolution&);
  struct Entry {
    std::string name;
    HeldInput record;
    bool live = true;
  };
  std::vector<Entry> entries_;
};

// What the gesture trackers found in this tick, keyed by input name. The caller clears and
// refills it every tick; the names it lists must outlive the call.
struct HeldFindings {
  // Inputs of undecided gestures; the flag is true when one of them is order-sensitive.
  std::vector<std::pair<std::string_view, bool>> pending;
  std::vector<std::string_view> consumed;    // inputs a fired gesture consumes while pressed
  std::vector<std::string_view> fired;       // inputs of gestures that fired in this tick
  std::vector<std::string_view> fired_keys;  // their key inputs
  std::vector<std::string_view> pressed;     // inputs the trackers found on

  void clear();
  // pending[name] = pending[name] or ordered.
  void mark_pending(std::string_view name, bool ordered);
  // Adds the name once.
  static void add(std::vector<std::string_view>& set, std::string_view name);
  static bool contains(const std::vector<std::string_view>& set, std::string_view name);
};

// The names to hold back, each with the level it may still read (0 blocks completely), and the
// names to read as pressed. A name is never in both. The views stay valid until the next call
// with the same map or until the findings' names go away.
struct HeldResolution {
  std::vector<std::pair<std::string_view, float>> limits;
  std::vector<std::string_view> replay;

  void clear() {
    limits.clear();
    replay.clear();
  }
  const float* limit(std::string_view name) const;
};

// Advances every record by one tick of dt seconds and fills out (cleared first). Candidates are
// the recorded names and the names of pending and consumed; an input is on when it is in pressed
// or the frame reads it true.
void resolve_held_inputs(HeldInputMap& held, const HeldFindings& findings,
                         const core::PinFrame& frame, float dt, HeldResolution& out);

}  // namespace tavix::graph
