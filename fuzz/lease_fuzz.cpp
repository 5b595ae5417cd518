// Lease lines to the guardian: whatever the bytes, every call ends as a held set, end of input or
// one of the three failures, and a set read writes back to a line that reads to the same set.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/lease.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pivora::protocol;
  MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size), 61);
  for (;;) {
    auto result = read_lease_message(stream);
    if (!result) {
      const std::string& m = result.error().message;
      if (m != "IPC message exceeds size limit" && m != "Incomplete IPC message" &&
          m != "Invalid IPC message") {
        std::abort();
      }
      return 0;
    }
    if (!*result) return 0;
    std::string line;
    write_lease_message(line, **result);
    auto again = decode_lease_message(line);
    if (!again || *again != **result) std::abort();
  }
}
