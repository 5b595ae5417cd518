// The older profile file that kept its mapping as JoyShockMapper text inside TOML. Read only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "codec/error.h"
#include "codec/record_io.h"
#include "desktop/jsm_import/legacy_names.h"
#include "records/profile.h"

namespace pivora::desktop::jsm_import {

struct LegacySource {
  std::vector<JsmFile> files;
  bool passthrough = false;
};

struct LegacyProfile {
  std::uint32_t schema_version = 0;
  std::string name;
  records::GamepadTarget virtual_gamepad = records::GamepadTarget::none;
  LegacySource jsm;
};

// Reads the document; other top-level keys are passed over unread. The version is not checked.
std::expected<LegacyProfile, codec::ReadError> read_legacy_profile(std::string_view toml);

// The front-end's list of selected files, in the order chosen: an array of objects with exactly
// the keys "name" and "text" (a missing or any other key fails, naming the element's index).
std::expected<std::vector<JsmFile>, codec::ReadError> read_jsm_files_value(
    const nlohmann::json& value);

}  // namespace pivora::desktop::jsm_import

// A selected file as the front-end's command carries it: an object {"name", "text"} or the
// array of the two, read through the codec's entry points (from_json_text, from_buffered).
extern template struct pivora::codec::RecordIo<pivora::desktop::jsm_import::JsmFile>;
