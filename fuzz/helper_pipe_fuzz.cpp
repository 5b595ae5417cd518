// The helper pipe's receiving side under arbitrary chunking: the first bytes choose how the
// rest arrives (chunk sizes, receives between chunks, whether the peer closes), and whatever
// comes, no call crashes and no line longer than 4,096 bytes is handed out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper_pipe/helper_pipe.h"
#include "hidmaestro_output/messages.h"

namespace {

using pivora::helper_pipe::HelperPipe;

void receive(HelperPipe& pipe, int times, bool decode) {
  for (int i = 0; i < times; ++i) {
    if (decode) {
      auto message = pipe.try_receive<pivora::hidmaestro_output::Control>();
      if (!message || !*message) return;
      continue;
    }
    auto line = pipe.next_line();
    if (!line || !*line) return;
    if ((*line)->size() > HelperPipe::kMaxLine || (*line)->back() != '\n') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t plan = data[0];
  const std::uint8_t seed = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto pair = pivora::platform::session_pipe_pair();
  if (!pair) std::abort();
  HelperPipe pipe(std::move(pair->first));
  std::unique_ptr<pivora::platform::SessionPipe> peer = std::move(pair->second);
  const bool decode = (plan & 1) != 0;
  const bool close_early = (plan & 2) != 0;
  std::uint32_t state = seed | 1u;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Chunks of 1 to 64 bytes, or up to 8 KiB, by a small generator seeded from the input.
    state = state * 1103515245u + 12345u;
    const std::size_t limit = (plan & 4) != 0 ? 8192 : 64;
    const std::size_t chunk = std::min<std::size_t>(1 + (state >> 8) % limit, bytes.size() - at);
    auto written = peer->write({reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, chunk});
    if (!written || *written == 0) break;
    at += *written;
    receive(pipe, 1 + static_cast<int>((state >> 20) % 3), decode);
  }
  if (close_early) peer.reset();
  receive(pipe, 64, decode);
  return 0;
}
