// Status reporting: the stored status copied and overlaid with the values owned elsewhere, and
// offered to the writer without ever making the loop wait.
#pragma once

#include "host/runtime_state.h"

namespace pivora::host {

// The status to send: the stored one with the live overlays. Changes nothing.
protocol::Status build_status(Runtime& rt);
// The same status written into `out`, whatever it held before.
void build_status_into(Runtime& rt, protocol::Status& out);
// Offers a status event without waiting; a full or closed queue drops it.
void send_status(EventSender& events, const protocol::Status& status);
// build_status then send_status; into a record the writer handed back when there is one.
void publish_status(Runtime& rt);
// build_status queued with queue_event: the queue's failure is returned.
std::expected<void, Error> queue_status(Runtime& rt);

}  // namespace pivora::host
