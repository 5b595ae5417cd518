// The driver helper's messages declared for the codec: requests tagged by "cmd", replies by
// "result"; replies and their device entries also come as arrays of their members in order.
#include <fmt/format.h>

#include "codec/json_text.h"
#include "codec/record.h"
#include "codec/tagged.h"
#include "tavix/hidmaestro/helper.h"

namespace pivora::codec {

using namespace std::string_view_literals;
namespace hm = tavix::hidmaestro;
namespace hh = tavix::hidmaestro::helper;

#define PIVORA_HELPER_RECORD(Type, ...)                            \
  template <>                                                      \
  struct RecordSpec<Type> {                                        \
    using R = Type;                                                \
    static constexpr std::string_view type_name = "struct " #Type; \
    static constexpr UnknownKeys unknown_keys = UnknownKeys::skip; \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);   \
  };

PIVORA_HELPER_RECORD(hh::Hello, required("parent_pid", &R::parent_pid),
                     required("persist", &R::persist))
PIVORA_HELPER_RECORD(hh::Ping)
PIVORA_HELPER_RECORD(hh::EnsureDriver)
PIVORA_HELPER_RECORD(hh::EnsureUsbip)
PIVORA_HELPER_RECORD(hh::BindWinusb, required("instance_id", &R::instance_id))
PIVORA_HELPER_RECORD(hh::UnbindWinusb, required("instance_id", &R::instance_id))
PIVORA_HELPER_RECORD(hh::ReinstallDriver)
PIVORA_HELPER_RECORD(hh::UninstallDriver)
PIVORA_HELPER_RECORD(hh::Create, required("device_id", &R::device_id),
                     required("profile_json", &R::profile_json),
                     required("index_hint", &R::index_hint))
PIVORA_HELPER_RECORD(hh::Destroy, required("instance_id", &R::instance_id))
PIVORA_HELPER_RECORD(hh::ListDevices)
PIVORA_HELPER_RECORD(hh::HidHideApply, required("blacklist", &R::blacklist),
                     required("whitelist", &R::whitelist), required("active", &R::active),
                     required("keep_on_exit", &R::keep_on_exit), required("release", &R::release))
PIVORA_HELPER_RECORD(hh::RearriveXInput, required("device_id", &R::device_id))
PIVORA_HELPER_RECORD(hh::AssignXInputSlot, required("device_id", &R::device_id),
                     optional("vid", &R::vid), optional("pid", &R::pid), required("slot", &R::slot))
PIVORA_HELPER_RECORD(hh::Shutdown)

PIVORA_HELPER_RECORD(hh::Ok, optional("detail", &R::detail))
PIVORA_HELPER_RECORD(hh::Status, required("driver_installed", &R::driver_installed),
                     required("version", &R::version))
PIVORA_HELPER_RECORD(hh::Created, required("instance_id", &R::instance_id),
                     required("index", &R::index))
PIVORA_HELPER_RECORD(hm::DeviceInfo, required("instance_id", &R::instance_id),
                     required("index", &R::index), required("vid", &R::vid),
                     required("pid", &R::pid), field("device_id", &R::device_id))
PIVORA_HELPER_RECORD(hh::Devices, required("devices", &R::devices))
PIVORA_HELPER_RECORD(hh::HidHideState, required("present", &R::present),
                     required("active", &R::active), required("hidden", &R::hidden))
PIVORA_HELPER_RECORD(hh::Error, required("message", &R::message))

#undef PIVORA_HELPER_RECORD

template <>
struct TaggedSpec<hm::HelperRequest> {
  static constexpr std::string_view type_name = "enum HelperRequest";
  static constexpr std::string_view tag = "cmd";
  static constexpr std::array names = {"hello"sv,
                                       "ping"sv,
                                       "ensure_driver"sv,
                                       "ensure_usbip"sv,
                                       "bind_winusb"sv,
                                       "unbind_winusb"sv,
                                       "reinstall_driver"sv,
                                       "uninstall_driver"sv,
                                       "create"sv,
                                       "destroy"sv,
                                       "list_devices"sv,
                                       "hid_hide_apply"sv,
                                       "rearrive_x_input"sv,
                                       "assign_x_input_slot"sv,
                                       "shutdown"sv};
};

template <>
struct TaggedSpec<hm::Response> {
  static constexpr std::string_view type_name = "enum Response";
  static constexpr std::string_view tag = "result";
  static constexpr std::array names = {"ok"sv,      "status"sv,         "created"sv,
                                       "devices"sv, "hid_hide_state"sv, "error"sv};
};

}  // namespace pivora::codec

namespace tavix::hidmaestro {

namespace codec = pivora::codec;

namespace {

// The array form of a reply: its name, then its members in order.
template <std::size_t I>
codec::Status read_positional_reply(const codec::Node& members, Response& out,
                                    const codec::Context& ctx) {
  std::variant_alternative_t<I, Response> value{};
  codec::Status status = codec::read_record(members, value, ctx);
  if (status) out.template emplace<I>(std::move(value));
  return status;
}

template <std::size_t... I>
codec::Status read_positional_reply_at(std::size_t index, const codec::Node& members, Response& out,
                                       const codec::Context& ctx, std::index_sequence<I...>) {
  using Reader = codec::Status (*)(const codec::Node&, Response&, const codec::Context&);
  static constexpr std::array<Reader, sizeof...(I)> readers = {&read_positional_reply<I>...};
  return readers[index](members, out, ctx);
}

codec::Status read_response(const codec::Node& node, Response& out, const codec::Context& ctx) {
  if (node.kind != codec::Kind::array) return codec::read_tagged(node, out, ctx);
  if (node.items.empty()) return codec::fail("invalid length 0, expected a reply name");
  auto index = codec::select_alternative<Response>(node.items.front());
  if (!index) return std::unexpected(std::move(index.error()));
  codec::Node members = codec::Node::make_array();
  members.span = node.span;
  members.items.assign(node.items.begin() + 1, node.items.end());
  return read_positional_reply_at(*index, members, out, ctx,
                                  std::make_index_sequence<std::variant_size_v<Response>>{});
}

}  // namespace

std::string encode_helper_request(const HelperRequest& request) {
  std::string out;
  codec::TaggedCodec<HelperRequest>::write_json(out, request);
  out += '\n';
  return out;
}

std::string encode_response(const Response& response) {
  std::string out;
  codec::TaggedCodec<Response>::write_json(out, response);
  out += '\n';
  return out;
}

std::expected<Response, std::string> decode_response(std::string_view text) {
  auto node = codec::parse_json_text(text);
  if (!node) return std::unexpected(codec::render_json_text_error(node.error(), text));
  Response out;
  codec::Status status = read_response(*node, out, codec::Context{codec::Source::json_text});
  if (!status) return std::unexpected(codec::render_json_text_error(status.error(), text));
  return out;
}

std::expected<HelperRequest, std::string> decode_helper_request(std::string_view text) {
  auto node = codec::parse_json_text(text);
  if (!node) return std::unexpected(codec::render_json_text_error(node.error(), text));
  HelperRequest out;
  codec::Status status = codec::read_tagged(*node, out, codec::Context{codec::Source::json_text});
  if (!status) return std::unexpected(codec::render_json_text_error(status.error(), text));
  return out;
}

}  // namespace tavix::hidmaestro
