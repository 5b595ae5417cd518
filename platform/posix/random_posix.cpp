#include <sys/random.h>

#include <cerrno>

#include "pivora/platform/random.h"

namespace pivora::platform {

std::uint32_t system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0xC0000001;  // STATUS_UNSUCCESSFUL
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace pivora::platform
