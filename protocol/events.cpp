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
    std::string text = "{";
    codec::write_tag_member<Event>(text, Event(StatusEvent{}).index(), true);
    text += codec::MemberKey<StatusEvent, 0>::after_another();
    return text;
  }();
  out += envelope;
  statuses.write(out, *status->status);
  out += '}';
}

}  // namespace pivora::protocol
