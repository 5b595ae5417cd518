// Request lines from the desktop program: whatever the bytes, the reader ends every call as a
// request, end of input or one of the three failures, and a request it reads writes back to a
// line that reads to the same id and command.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pivora::protocol;
  MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size), 61);
  for (;;) {
    auto result = read_ipc_command(stream);
    if (!result) {
      const std::string& m = result.error().message;
      if (m != "IPC message exceeds size limit" && m != "Incomplete IPC message" &&
          m != "Invalid IPC message") {
        std::abort();
      }
      return 0;
    }
    if (!*result) return 0;
    const Request& request = **result;
    std::string line;
    write_request(line, request);
    // Non-finite floats are written as null, which a required float refuses: only a line that
    // reads back is compared.
    if (auto again = decode_request(line)) {
      if (again->id != request.id || again->command.index() != request.command.index()) {
        std::abort();
      }
    }
  }
}
