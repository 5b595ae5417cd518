#include "tavix/core/pin_frame.h"

#include <algorithm>

namespace tavix::core {
namespace {

// The per-thread free list of slot arrays. Every array on it has catalogue length and every
// slot empty. The flag outlives the list (it is trivially destructible), so a frame released
// during thread teardown, after the list is gone, frees its array instead of touching it.
struct FreeList {
  std::vector<std::vector<Signal>> arrays;
  FreeList();
  ~FreeList();
};

thread_local bool t_free_list_gone = false;

FreeList::FreeList() {
  arrays.reserve(kFrameFreeListLimit);
}
FreeList::~FreeList() {
  t_free_list_gone = true;
}

FreeList* free_list() {
  if (t_free_list_gone) return nullptr;
  thread_local FreeList list;
  return &list;
}

}  // namespace

std::size_t frame_free_list_size() {
  FreeList* list = free_list();
  return list ? list->arrays.size() : 0;
}

PinFrame& PinFrame::operator=(PinFrame&& other) noexcept {
  if (this != &other) {
    release();
    slots_ = std::move(other.slots_);
    other.slots_.clear();
    dynamic_ = std::move(other.dynamic_);
  }
  return *this;
}

void PinFrame::ensure_slots() {
  if (!slots_.empty()) return;
  FreeList* list = free_list();
  if (list != nullptr && !list->arrays.empty()) {
    slots_ = std::move(list->arrays.back());
    list->arrays.pop_back();
    return;
  }
  slots_.assign(kCatalogSize, Signal());
}

void PinFrame::release() {
  if (slots_.empty()) return;
  std::fill(slots_.begin(), slots_.end(), Signal());
  FreeList* list = free_list();
  if (list != nullptr && list->arrays.size() < kFrameFreeListLimit) {
    list->arrays.push_back(std::move(slots_));
  }
  // Leaves the frame without slots whether the array went to the list or is freed here.
  std::vector<Signal>().swap(slots_);
}

PinFrame PinFrame::from_banks(std::span<const Signal> primary, std::span<const Signal> secondary) {
  PinFrame frame;
  frame.ensure_slots();
  for (std::size_t i = 0; i < kDevicePinCount; ++i) {
    if (i < primary.size() && !primary[i].is_empty()) {
      frame.slots_[i] = primary[i];
    } else if (i < secondary.size() && !secondary[i].is_empty()) {
      frame.slots_[i] = secondary[i];
    }
  }
  return frame;
}

const Signal* PinFrame::get(std::string_view name) const {
  if (auto id = pin_catalog().index_of(name)) {
    if (slots_.empty() || slots_[*id].is_empty()) return nullptr;
    return &slots_[*id];
  }
  auto it = dynamic_.find(name);
  return it == dynamic_.end() ? nullptr : &it->second;
}

void PinFrame::set_string(std::string name, Signal signal) {
  if (auto id = pin_catalog().index_of(name)) {
    ensure_slots();
    slots_[*id] = signal;
    return;
  }
  dynamic_.insert_or_assign(std::move(name), signal);
}

void PinFrame::set_str(std::string_view name, Signal signal) {
  if (auto id = pin_catalog().index_of(name)) {
    ensure_slots();
    slots_[*id] = signal;
    return;
  }
  if (auto it = dynamic_.find(name); it != dynamic_.end()) {
    it->second = signal;
    return;
  }
  dynamic_.emplace(std::string(name), signal);
}

void PinFrame::set_if_absent(std::string_view name, Signal signal) {
  if (auto id = pin_catalog().index_of(name)) {
    if (!slots_.empty() && !slots_[*id].is_empty()) return;
    ensure_slots();
    slots_[*id] = signal;
    return;
  }
  if (dynamic_.find(name) != dynamic_.end()) return;
  dynamic_.emplace(std::string(name), signal);
}

PinFrame::Range PinFrame::iter() const {
  Iterator first(this, 0, dynamic_.begin());
  first.settle();
  return {first, Iterator(this, slots_.size(), dynamic_.end())};
}

void PinFrame::Iterator::settle() {
  const auto& slots = frame_->slots_;
  while (slot_ < slots.size() && slots[slot_].is_empty()) ++slot_;
}

FramePin PinFrame::Iterator::operator*() const {
  if (slot_ < frame_->slots_.size()) {
    return {pin_catalog().name(static_cast<PinId>(slot_)), frame_->slots_[slot_]};
  }
  return {dyn_->first, dyn_->second};
}

PinFrame::Iterator& PinFrame::Iterator::operator++() {
  if (slot_ < frame_->slots_.size()) {
    ++slot_;
    settle();
  } else {
    ++dyn_;
  }
  return *this;
}

std::vector<std::pair<std::string, Signal>> PinFrame::into_entries(PinFrame frame) {
  std::vector<std::pair<std::string, Signal>> out;
  for (const FramePin& pin : frame.iter()) out.emplace_back(std::string(pin.name), pin.signal);
  frame.release();
  return out;
}

}  // namespace tavix::core
