// The lease helper's messages declared for the codec.
#include "hiding/lease_messages.h"

#include "codec/error.h"
#include "helper_pipe/message_codec.h"
#include "records/status_tables.h"

namespace pivora::codec {

using namespace std::string_view_literals;
namespace vis = hiding;

template <>
struct RecordSpec<vis::Acquire> {
  using R = vis::Acquire;
  static constexpr std::string_view type_name = "struct variant Control::Acquire";
  static constexpr auto fields =
      std::make_tuple(required("device_path", &R::device_path),
                      optional("gameinput_container", &R::gameinput_container));
};
template <>
struct RecordSpec<vis::Verify> {
  using R = vis::Verify;
  static constexpr std::string_view type_name = "struct variant Control::Verify";
  static constexpr auto fields = std::make_tuple(required("protected", &R::protected_devices),
                                                 required("expect_gamepad", &R::expect_gamepad));
};

#define PIVORA_LEASE_UNIT(Type)                                                     \
  template <>                                                                       \
  struct RecordSpec<vis::Type> {                                                    \
    static constexpr std::string_view type_name = "struct variant Control::" #Type; \
    static constexpr auto fields = std::make_tuple();                               \
  };
PIVORA_LEASE_UNIT(Preparing)
PIVORA_LEASE_UNIT(Heartbeat)
PIVORA_LEASE_UNIT(Release)
PIVORA_LEASE_UNIT(Recover)
PIVORA_LEASE_UNIT(Shutdown)
#undef PIVORA_LEASE_UNIT

template <>
struct RecordSpec<vis::State> {
  using R = vis::State;
  static constexpr std::string_view type_name = "struct variant Reply::State";
  static constexpr auto fields = std::make_tuple(
      required<helper_pipe::ObjectCodec<records::VisibilityStatus>>("status", &R::status));
};
template <>
struct RecordSpec<vis::Error> {
  using R = vis::Error;
  static constexpr std::string_view type_name = "struct variant Reply::Error";
  static constexpr auto fields = std::make_tuple(required("message", &R::message));
};

template <>
struct TaggedSpec<vis::Control> {
  static constexpr std::string_view type_name = "internally tagged enum Control";
  static constexpr std::string_view tag = "type";
  static constexpr std::array names = {"acquire"sv, "preparing"sv, "verify"sv,  "heartbeat"sv,
                                       "release"sv, "recover"sv,   "shutdown"sv};
};
template <>
struct TaggedSpec<vis::Reply> {
  static constexpr std::string_view type_name = "internally tagged enum Reply";
  static constexpr std::string_view tag = "type";
  static constexpr std::array names = {"state"sv, "error"sv};
};

}  // namespace pivora::codec

namespace pivora::hiding {

Error error_reply(std::string_view message) {
  std::size_t at = 0;
  for (std::size_t characters = 0; at < message.size() && characters < kMaxErrorCharacters;
       ++characters) {
    const codec::Utf8Step step = codec::utf8_step(message, at);
    at += step.length != 0 ? step.length : 1;
  }
  return Error{std::string(message.substr(0, at))};
}

PIVORA_HELPER_PIPE_CODECS(Control, Reply)

}  // namespace pivora::hiding
