#include "protocol/events.h"

#include "protocol/event_tables.h"

namespace pivora::protocol {

void write_ipc_message(std::string& out, const Event& event) {
  codec::TaggedCodec<Event>::write_json(out, event);
}

void write_ipc_message(std::string& out, const Event& event, StatusWriter& statuses) {
  const auto* status = std::get_if<StatusEvent>(&event);
  if (status == nullptr || !status->status) {
    write_ipc_message(out, event);
    return;
  }
  // The envelope as the tagged writer writes it: the tag, then the one member of the event.
  static const std::string envelope = [] {
    using codec::RecordSpec;
    using codec::TaggedSpec;
    std::string text = "{\"";
    text += TaggedSpec<Event>::tag;
    text += "\":\"";
    text += TaggedSpec<Event>::names[Event(StatusEvent{}).index()];
    text += "\",\"";
    text += std::get<0>(RecordSpec<StatusEvent>::fields).key;
    text += "\":";
    return text;
  }();
  out += envelope;
  statuses.write(out, *status->status);
  out += '}';
}

}  // namespace pivora::protocol
