// Whatever a HidHide list read answers, the list reader never crashes, never reads past the
// answer and never allocates for a size it refuses.
//
// Input: one byte choosing the size query's error, one choosing how many bytes the read claims
// (relative to the answer), then the answer's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tavix/hidhide/client.h"

namespace platform = pivora::platform;

namespace {

class ReplyDevice final : public platform::DeviceHandle {
 public:
  ReplyDevice(std::uint32_t query_error, std::uint32_t claimed, std::vector<std::uint8_t> reply)
      : query_error_(query_error), claimed_(claimed), reply_(std::move(reply)) {}

  std::expected<std::uint32_t, platform::WindowsError> control(
      std::uint32_t code, std::span<const std::uint8_t> input,
      std::span<std::uint8_t> output) override {
    const auto r = control_sized(code, input, output);
    if (r.error != 0) return std::unexpected(r.error);
    return r.bytes;
  }
  platform::ControlResult control_sized(std::uint32_t, std::span<const std::uint8_t>,
                                        std::span<std::uint8_t> output) override {
    const auto n = static_cast<std::uint32_t>(reply_.size());
    if (output.empty()) return {query_error_, n};
    std::copy_n(reply_.begin(), std::min(output.size(), reply_.size()), output.begin());
    return {0, claimed_};
  }

 private:
  std::uint32_t query_error_;
  std::uint32_t claimed_;
  std::vector<std::uint8_t> reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::uint32_t kErrors[] = {0, 234, 122, 5};
  std::vector<std::uint8_t> reply(data + 2, data + size);
  const auto n = static_cast<std::uint32_t>(reply.size());
  // The claimed count: exact, one short, one over, or anything.
  const std::uint32_t claims[] = {n, n - 1, n + 1, data[1]};
  ReplyDevice device(kErrors[data[0] % 4], claims[(data[0] >> 2) % 4], std::move(reply));
  auto list = tavix::hidhide::read_hidhide_list(device, tavix::hidhide::kHidHideGetBlacklist);
  if (list) {
    // What reads writes back to the same units it was read from, up to the closing NUL.
    const auto again = tavix::hidhide::encode_hidhide_list(*list);
    if (again.size() > n) std::abort();
  }
  return 0;
}
