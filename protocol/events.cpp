#include "protocol/events.h"

#include "protocol/event_tables.h"

namespace pivora::protocol {

void write_ipc_message(std::string& out, const Event& event) {
  codec::TaggedCodec<Event>::write_json(out, event);
}

}  // namespace pivora::protocol
