#pragma once

// The declarations of the binding window's progress records, for the translation units that read
// or write them inside other records (the binding window's session). Heavy: include only where
// records are declared.

#include "codec/record.h"
#include "desktop/records/arguments.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::RecordedAction> {
  using R = desktop::RecordedAction;
  static constexpr std::string_view type_name = "struct RecordedAction";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("name", &R::name), required("output", &R::output));
};

template <>
struct RecordSpec<desktop::Progress> {
  using R = desktop::Progress;
  static constexpr std::string_view type_name = "struct Progress";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required<UsizeCodec>("cursor", &R::cursor), required("values", &R::values),
                      field("added", &R::added));
};

}  // namespace pivora::codec
