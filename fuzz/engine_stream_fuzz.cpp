// Bytes as both streams of an engine process, read by the desktop's two readers into a client
// with no engine: neither crashes nor hangs, and the output reader ends at the end of its stream
// or with exactly one "引擎通信中断：" line in the engine log. The first byte says where the
// output stream ends and standard error begins; the output is handed out in pieces of a size the
// second byte picks, so the readers do not depend on where reads end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktop/engine_client/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pivora;
  using namespace pivora::desktop::engine_client;
  if (size < 2) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = bytes.size() * data[0] / 255;
  const std::size_t chunk = 1 + data[1] % 64;

  auto client = EngineClient::create({});
  protocol::MemoryStream output(bytes.substr(0, split), chunk);
  read_engine_events(*client, output, client->generation());
  const auto logs = client->snapshot().logs;
  const auto broken = std::count_if(logs.begin(), logs.end(), [](const std::string& line) {
    return line.starts_with(kLinkBrokenPrefix);
  });
  const bool at_end = output.position() == split;
  // A log message of the engine may itself begin with the prefix; only the reader's own line
  // must be the last one when it stopped early.
  if (!at_end && (broken == 0 || !logs.back().starts_with(kLinkBrokenPrefix))) std::abort();
  if (logs.size() > kLogLimit) std::abort();

  protocol::MemoryStream errors(bytes.substr(split), chunk);
  read_engine_stderr(*client, errors, client->generation());
  for (const auto& line : client->snapshot().logs) {
    if (line.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
