// Engine event lines as the desktop program reads them: whatever the bytes, every line ends as
// one event or one error, and an event that reads, written by the engine's writer, reads back to
// the same text (a float that is not finite is written as null and read back as NaN, so the
// text stays the same even then).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktop/records/engine_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pivora;
  std::string line(reinterpret_cast<const char*>(data), size);
  auto event = desktop::read_engine_event(line);
  if (!event) {
    if (event.error().message.empty()) std::abort();
    return 0;
  }
  std::string written;
  protocol::write_ipc_message(written, *event);
  auto again = desktop::read_engine_event(written);
  if (!again || again->index() != event->index()) std::abort();
  std::string rewritten;
  protocol::write_ipc_message(rewritten, *again);
  if (rewritten != written) std::abort();
  return 0;
}
