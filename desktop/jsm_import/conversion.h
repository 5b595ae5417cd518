// The working state of one conversion, shared by the driver and the three command families.
// Internal to the legacy import.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/jsm_import/convert.h"
#include "desktop/jsm_import/legacy_names.h"
#include "engine/profile_checks.h"
#include "records/profile.h"

namespace pivora::desktop::jsm_import {

// Orders a binding's (button, key) pair as std::pair orders it, with views of the two texts
// compared as well, so that a binding looks its name up without copying its texts.
struct ActionKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& x, const B& y) const {
    return std::pair<std::string_view, std::string_view>(x.first, x.second) <
           std::pair<std::string_view, std::string_view>(y.first, y.second);
  }
};
using ActionNames = std::map<std::pair<std::string, std::string>, std::string, ActionKeyLess>;

struct Conversion {
  records::Profile profile;
  std::vector<JsmReportLine> lines;
  std::vector<std::string> warnings;
  JsmAssignments settings;
  JsmAssignments bindings;
  ActionNames action_names;

  // The profile a tried change left behind, whose buffers the next one reuses.
  records::Profile spare;
  // The profile as the last accepted change left it, which passed the validation. A later
  // change is validated against it: what it left unchanged passes again. The steps also change
  // the profile directly; those changes are checked with the next tried one.
  std::optional<records::Profile> validated;
  // The size count of `validated` (engine::profile_size_bound), updated by what each accepted
  // change touched.
  std::size_t validated_size = 0;
  bool validate_whole = false;

  // The first pass's upper-case copy of the line it reads, whose room the next line reuses.
  std::string upper_line;

  // Set along the way for the later steps.
  bool gyro_warning = false;
  bool gyro_enabled_after_sensitivity = false;
  // A side whose ZL_MODE / ZR_MODE line parsed to the virtual-trigger mode, accepted or not.
  bool left_virtual_trigger = false;
  bool right_virtual_trigger = false;
  // The flick deadzone before the FLICK_THRESHOLD line set it, for the flick threshold step.
  float flick_deadzone_before_threshold = 0.0f;

  const JsmAssignment* setting(std::string_view slot) const {
    const auto it = settings.find(slot);
    return it == settings.end() ? nullptr : &it->second;
  }
  const std::string& status_of(const JsmAssignment& a) const { return lines[a.line].status; }
  void set(std::size_t line, std::string_view status, std::string_view message) {
    set_line_status(lines, line, status, message);
  }
  void skip(std::size_t line, std::string_view message) { set(line, "skipped", message); }
  // "未转换：{0}" with the reason.
  void refuse(std::size_t line, const Error& error);
};

// The error a change refuses with.
inline std::unexpected<Error> refused(std::string_view message) {
  return std::unexpected(Error(std::string(message)));
}

// A change that can fail: applied to a copy, kept only when the copy passes validate_profile.
// The change itself may refuse with its own error. Returns the first error.
template <class Change>
engine::Check try_change(Conversion& c, Change&& change);

// Sets `copy_size` to the copy's size count.
engine::Check validate_copy(const Conversion& c, const records::Profile& copy,
                            std::size_t& copy_size);

template <class Change>
engine::Check try_change(Conversion& c, Change&& change) {
  // A conversion tries a change for most lines: the copy is made into the buffers the last one
  // left (taken out of the conversion, so a change may try one of its own).
  records::Profile copy = std::move(c.spare);
  copy = c.profile;
  engine::Check result = change(copy);
  std::size_t copy_size = 0;
  if (result) result = validate_copy(c, copy, copy_size);
  if (!result) {
    c.spare = std::move(copy);
    return result;
  }
  c.spare = std::move(c.profile);
  c.profile = std::move(copy);
  c.validated_size = copy_size;
  if (c.validated) {
    *c.validated = c.profile;
  } else {
    c.validated = c.profile;
  }
  return {};
}

// The command families, in the order stage four runs them.
void convert_virtual_controller(Conversion& c);
void convert_settings(Conversion& c);
void convert_bindings(Conversion& c);
void convert_stick_modes(Conversion& c);

}  // namespace pivora::desktop::jsm_import
