#pragma once

// The declaration of the output helper's device record for the codec, shared by the readers of
// helper_messages.h and the full helper messages. Included only by translation units that read
// or write it.

#include "codec/record.h"
#include "records/helper_messages.h"

namespace pivora::codec {

template <>
struct RecordSpec<records::output_helper::Devices> {
  using R = records::output_helper::Devices;
  static constexpr std::string_view type_name = "struct Devices";
  static constexpr auto fields =
      std::make_tuple(required("keyboard", &R::keyboard), required("mouse", &R::mouse),
                      optional("pad", &R::pad), required("protected", &R::protected_devices));
};

}  // namespace pivora::codec
