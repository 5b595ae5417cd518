#include "host/protocol/events.h"

#include "host/protocol/event_tables.h"

namespace pivora::host {

void write_ipc_message(std::string& out, const Event& event) {
  codec::TaggedCodec<Event>::write_json(out, event);
}

}  // namespace pivora::host
