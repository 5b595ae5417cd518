// The output helper's messages declared for the codec.
#include "hidmaestro_output/messages.h"

#include "helper_pipe/message_codec.h"
#include "records/helper_tables.h"
#include "records/record_tables.h"

namespace pivora::hidmaestro_output {

// A gamepad target as its name, nothing else.
struct TargetNameCodec {
  static codec::Status read(const codec::Node& node, records::GamepadTarget& out,
                            const codec::Context&) {
    if (node.kind != codec::Kind::string) {
      codec::ReadError e(codec::invalid_type(codec::describe(node), "enum GamepadTarget"));
      e.position = node.span;
      return std::unexpected(std::move(e));
    }
    auto index = codec::lookup_name(node.text, codec::kGamepadTargetNames, node.span);
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<records::GamepadTarget>(*index);
    return {};
  }
  static void write_json(std::string& out, records::GamepadTarget value) {
    codec::GamepadTargetCodec::write_json(out, value);
  }
  static codec::Node to_node(records::GamepadTarget value) {
    return codec::GamepadTargetCodec::to_node(value);
  }
};

}  // namespace pivora::hidmaestro_output

namespace pivora::codec {

using namespace std::string_view_literals;
namespace hm = pivora::hidmaestro_output;

template <>
struct RecordSpec<hm::Begin> {
  static constexpr std::string_view type_name = "struct variant Control::Begin";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct RecordSpec<hm::Configure> {
  using R = hm::Configure;
  static constexpr std::string_view type_name = "struct variant Control::Configure";
  static constexpr auto fields =
      std::make_tuple(required<hm::TargetNameCodec>("target", &R::target));
};
template <>
struct RecordSpec<hm::Heartbeat> {
  static constexpr std::string_view type_name = "struct variant Control::Heartbeat";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct RecordSpec<hm::Shutdown> {
  static constexpr std::string_view type_name = "struct variant Control::Shutdown";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct RecordSpec<hm::Ready> {
  using R = hm::Ready;
  static constexpr std::string_view type_name = "struct variant Reply::Ready";
  static constexpr auto fields =
      std::make_tuple(required<helper_pipe::ObjectCodec<hm::Devices>>("devices", &R::devices));
};
template <>
struct RecordSpec<hm::Ok> {
  static constexpr std::string_view type_name = "struct variant Reply::Ok";
  static constexpr auto fields = std::make_tuple();
  static constexpr bool open_keys = true;
};
template <>
struct RecordSpec<hm::Error> {
  using R = hm::Error;
  static constexpr std::string_view type_name = "struct variant Reply::Error";
  static constexpr auto fields = std::make_tuple(required("message", &R::message));
};

template <>
struct TaggedSpec<hm::Control> {
  static constexpr std::string_view type_name = "internally tagged enum Control";
  static constexpr std::string_view tag = "type";
  static constexpr std::array names = {"begin"sv, "configure"sv, "heartbeat"sv, "shutdown"sv};
};
template <>
struct TaggedSpec<hm::Reply> {
  static constexpr std::string_view type_name = "internally tagged enum Reply";
  static constexpr std::string_view tag = "type";
  static constexpr std::array names = {"ready"sv, "ok"sv, "error"sv};
};

}  // namespace pivora::codec

namespace pivora::hidmaestro_output {

PIVORA_HELPER_PIPE_CODECS(Control, Reply)

}  // namespace pivora::hidmaestro_output
