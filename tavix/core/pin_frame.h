// A node's private set of named signals: one slot per catalogue pin plus a map for every other
// name. Frames are made and dropped for every node on every tick, so their slot arrays cycle
// through a per-thread free list instead of being allocated each time.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/core/signal.h"
#include "tavix/core/string_hash.h"

namespace tavix::core {

// At most this many released slot arrays wait on a thread's free list, so that a burst of frames
// cannot pin memory for ever.
inline constexpr std::size_t kFrameFreeListLimit = 64;

struct FramePin {
  std::string_view name;
  Signal signal;
};

class PinFrame {
 public:
  using DynamicMap = StringMap<Signal>;

  // A new frame holds nothing and owns no slot array yet.
  PinFrame() = default;
  ~PinFrame() { release(); }
  PinFrame(PinFrame&& other) noexcept = default;
  PinFrame& operator=(PinFrame&& other) noexcept;
  PinFrame(const PinFrame&) = delete;
  PinFrame& operator=(const PinFrame&) = delete;

  // Gives the frame its catalogue slots: the most recently released array of this thread, or
  // a new one. A frame that has slots is left alone.
  void ensure_slots();
  bool has_slots() const { return !slots_.empty(); }

  // A frame whose device pins take the primary slot when it holds a value, else the secondary
  // slot; either array may be empty or short.
  static PinFrame from_banks(std::span<const Signal> primary, std::span<const Signal> secondary);

  // A catalogue pin reads its slot (nothing when empty or when the frame has no slots); any
  // other name reads its dynamic entry as stored, which may be the empty signal.
  const Signal* get(std::string_view name) const;
  const Signal* lookup(std::string_view name) const { return get(name); }

  // Writes (overwriting) the pin's slot or dynamic entry.
  void set_string(std::string name, Signal signal);
  void set_str(std::string_view name, Signal signal);
  void insert(std::string_view name, Signal signal) { set_str(name, signal); }
  // Writes unless the pin is already set: a catalogue slot holding a signal, or a dynamic
  // entry of any content.
  void set_if_absent(std::string_view name, Signal signal);

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = FramePin;
    using difference_type = std::ptrdiff_t;
    using reference = FramePin;
    using pointer = void;

    Iterator() = default;
    FramePin operator*() const;
    Iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.slot_ == b.slot_ && a.dyn_ == b.dyn_;
    }

   private:
    friend class PinFrame;
    Iterator(const PinFrame* frame, std::size_t slot, DynamicMap::const_iterator dyn)
        : frame_(frame), slot_(slot), dyn_(dyn) {}
    void settle();

    const PinFrame* frame_ = nullptr;
    std::size_t slot_ = 0;  // == slot count once the slots are exhausted
    DynamicMap::const_iterator dyn_;
  };
  struct Range {
    Iterator first;
    Iterator last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };

  // The non-empty catalogue slots in id order with their names, then every dynamic entry as
  // stored, in the map's order.
  Range iter() const;

  // The entries of iter() as owned pairs; the frame's slots go back to the free list.
  static std::vector<std::pair<std::string, Signal>> into_entries(PinFrame frame);

  // Empties the slots and hands the array to this thread's free list (or frees it when the list
  // is full), leaving the frame without slots. The dynamic entries stay.
  void release();

  std::span<const Signal> slots() const { return slots_; }
  const DynamicMap& dynamic() const { return dynamic_; }

 private:
  std::vector<Signal> slots_;  // empty, or exactly the catalogue's length
  DynamicMap dynamic_;
};

// The number of slot arrays waiting on this thread's free list.
std::size_t frame_free_list_size();

}  // namespace tavix::core
