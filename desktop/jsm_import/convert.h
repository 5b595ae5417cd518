// The legacy import: JoyShockMapper command files, or one older profile file that carries them,
// to one validated profile with a line-by-line report. Pure functions: no disk, no state.
#pragma once

#include <expected>
#include <span>

#include "desktop/jsm_import/records.h"

namespace pivora::desktop::jsm_import {

// The entry of the preview and import commands. A first name ending in ".toml" (any ASCII case)
// is an older profile file, read and converted alone; any other selection goes to
// convert_jsm_files unchanged. Errors carry the message the user sees, with causes behind it.
std::expected<JsmConversion, Error> convert(std::span<const JsmFile> files);

// One to sixteen JoyShockMapper files, the first the main file, the others associated files the
// main file names on lines of their own.
std::expected<JsmConversion, Error> convert_jsm_files(std::span<const JsmFile> files);

// How a tried change is validated. A conversion validates what the change may have touched
// against the profile the last accepted change left; `whole_profile` validates the whole profile
// every time instead, the slow form that the fast one must match line for line (the tests and
// the fuzz target compare them); it also counts the whole profile's size at every change and
// throws std::logic_error where the count the fast form keeps from change to change differs.
enum class ChangeValidation { changed_parts, whole_profile };
std::expected<JsmConversion, Error> convert(std::span<const JsmFile> files, ChangeValidation how);
std::expected<JsmConversion, Error> convert_jsm_files(std::span<const JsmFile> files,
                                                      ChangeValidation how);

}  // namespace pivora::desktop::jsm_import
