// The read view through which a tick's device preprocessing reads one device's pins, from the
// primary bus or a fallback bank.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"

namespace tavix::core {

struct DevSignalView {
  const bool& use_primary;  // read at every call
  BusView primary;
  std::string_view device;  // the device's bank key
  const std::optional<std::string>& fallback_key;
  BusView fallback;

  // With use_primary: the device bank of primary when it holds a value, else the fallback bank
  // of fallback when there is a fallback key. Without: the device bank of fallback.
  const Signal* resolve(std::string_view name) const;

  // Where resolve reads catalogue pins: a pin's value in the first bank when it has one there,
  // else in the second (either may be missing). Found once for a run of reads by catalogue id,
  // during which neither bus may be written.
  struct CatalogBanks {
    const SignalBank* first = nullptr;
    const SignalBank* second = nullptr;
    const Signal* read(PinId id) const {
      if (first != nullptr) {
        if (const Signal* s = first->get(id)) return s;
      }
      return second != nullptr ? second->get(id) : nullptr;
    }
  };
  CatalogBanks catalog_banks() const;

  bool read_bool(std::string_view name) const;
  float read_f32(std::string_view name) const;
  // Both coordinates of a touch point whose active pin reads true and whose x and y resolve.
  std::optional<Vec2> read_touch(std::string_view active, std::string_view x,
                                 std::string_view y) const;

  // The device's banks on both buses (and the fallback key's), found on the first read and again
  // whenever a bus has changed its tables since (a new generation). A caller that reads through
  // views of the same device, buses and fallback key tick after tick may keep these between its
  // views.
  struct Banks {
    std::uint64_t primary_generation = 0;
    std::uint64_t fallback_generation = 0;
    std::uint64_t fallback_key_generation = 0;
    std::optional<BankId> primary_device;
    std::optional<BankId> fallback_device;
    std::optional<BankId> fallback_key_bank;  // the fallback key's bank on fallback
    std::string fallback_key_text;            // the key it was found for
    // The last name read that is no catalogue pin, with its ids on both buses, found again
    // whenever that bus has changed its tables since.
    std::string name;
    std::uint64_t primary_pin_generation = 0;
    std::uint64_t fallback_pin_generation = 0;
    std::optional<PinId> primary_pin;
    std::optional<PinId> fallback_pin;
  };
  mutable Banks banks{};
  // Where the view keeps what it found instead of banks, when set: a caller's own record, kept
  // from tick to tick without moving its texts in and out.
  Banks* kept = nullptr;

 private:
  Banks& found() const { return kept != nullptr ? *kept : banks; }
  // The device's bank on each bus, found again when that bus's generation changed.
  const std::optional<BankId>& device_bank(BusView bus, std::uint64_t& generation,
                                           std::optional<BankId>& id) const;
  const std::optional<BankId>& primary_device() const;
  const std::optional<BankId>& fallback_device() const;
  const std::optional<BankId>& fallback_key_bank() const;
  // name's id on primary (or, with on_fallback, on fallback).
  const std::optional<PinId>& dynamic_pin(std::string_view name, bool on_fallback) const;
  // Makes name the kept dynamic name, its ids to be found again on both buses.
  void forget_dynamic_pin(std::string_view name) const;
  // The id of the kept dynamic name, as dynamic_pin gives it.
  const std::optional<PinId>& dynamic_pin_of_name(bool on_fallback) const;
};

}  // namespace tavix::core
