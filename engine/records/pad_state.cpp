/*
 * Binds the members of a pad snapshot to their JSON keys through a codec specialization, which the
 * serializer at the end relies on to append the object to the caller's string.
 */
#include "engine/records/pad_state.h"

#include "codec/record.h"

namespace pivora::codec {

template <>
struct RecordSpec<engine::PadState> {
  using R = engine::PadState;
  static constexpr std::string_view type_name = "struct PadState";
  // Keys come out in the order of this tuple, and the test compares the exact text, so moving an
  // entry changes the output.
  static constexpr auto fields = std::make_tuple(
      field("buttons", &R::buttons), field("touchpad_click", &R::touchpad_click),
      field("mic_mute", &R::mic_mute), field("touches", &R::touches),
      field("left_trigger_pressed", &R::left_trigger_pressed),
      field("right_trigger_pressed", &R::right_trigger_pressed),
      field("left_trigger", &R::left_trigger), field("right_trigger", &R::right_trigger),
      field("left_x", &R::left_x), field("left_y", &R::left_y), field("right_x", &R::right_x),
      field("right_y", &R::right_y));
};

}  // namespace pivora::codec

namespace pivora::engine {

void PadState::serialize_json(std::string& out) const {
  codec::write_record_json(out, *this);
}

}  // namespace pivora::engine
