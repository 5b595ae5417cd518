#include "protocol/run_config.h"

#include "protocol/protocol_tables.h"

template struct pivora::codec::RecordIo<pivora::protocol::IoRates>;
template struct pivora::codec::RecordIo<pivora::protocol::RunConfig>;

namespace pivora::protocol {

std::expected<RunConfig, codec::ReadError> read_run_config(const codec::Node& value) {
  return codec::RecordIo<RunConfig>::from_buffered(value);
}

std::expected<void, codec::Error> validate_io_rates(std::uint32_t polling_hz,
                                                    std::uint32_t output_hz) {
  constexpr std::uint32_t lowest = 60;
  constexpr std::uint32_t highest = 4000;
  if (polling_hz < lowest || polling_hz > highest) {
    return std::unexpected(codec::Error("输入轮询频率需为 60–4000 Hz"));
  }
  if (output_hz != 0 && (output_hz < lowest || output_hz > highest)) {
    return std::unexpected(codec::Error("固定输出频率需为 60–4000 Hz"));
  }
  return {};
}

}  // namespace pivora::protocol
