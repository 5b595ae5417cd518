#pragma once

// The field table of an installer entry, shared by the installer map's reader and the driver
// installers manifest that holds such a map.

#include "codec/record.h"
#include "desktop/records/hidhide_texts.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::Installer> {
  using R = desktop::Installer;
  static constexpr std::string_view type_name = "struct Installer";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("file", &R::file), required("sha256", &R::sha256), required("size", &R::size));
};

}  // namespace pivora::codec
