#pragma once

// The record declaration of a selected JoyShockMapper file, {"name", "text"}, for the readers of
// the older profile file and of the front-end's file lists. Includes the codec's record tables:
// for source files only.

#include "codec/record.h"
#include "desktop/jsm_import/legacy_names.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::jsm_import::JsmFile> {
  using R = desktop::jsm_import::JsmFile;
  static constexpr std::string_view type_name = "struct JsmFile";
  static constexpr auto fields =
      std::make_tuple(required("name", &R::name), required("text", &R::text));
};

}  // namespace pivora::codec
