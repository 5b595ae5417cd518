// Reading one record from a whole JSON text, as the driver's model and answers texts are read:
// the first fault as one line ("<message> at line L column C"), a null named "unit value".
// Include only where the record is declared (codec/record.h is heavy).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "codec/record.h"

namespace tavix::hidmaestro {

template <class R>
std::expected<R, std::string> read_record_text(std::string_view text) {
  auto value = pivora::codec::RecordIo<R>::from_json_text(text);
  if (!value) {
    pivora::codec::name_null_as_unit(value.error());
    return std::unexpected(pivora::codec::render_json_text_error(value.error(), text));
  }
  return std::move(*value);
}

}  // namespace tavix::hidmaestro
