#include "host/runtime_loop.h"

#include "host/commands.h"
#include "host/status_report.h"

namespace pivora::host {

void start_runtime(Runtime& rt) {
  auto recovered = rt.visibility->recover();
  if (recovered) {
    rt.status.visibility = std::move(*recovered);
  } else {
    rt.status.message = "上次隐藏恢复未完成：" + recovered.error().message;
    rt.status.state = "faulted";
    send_status(rt.events, rt.status);
  }
}

std::expected<PassEnd, Error> run_pass(Runtime& rt, InboundReceiver& inbound,
                                       const std::atomic<bool>& stop_flag) {
  if (stop_flag.load()) return PassEnd::stop;
  for (std::size_t i = 0; i < kInboundPerPass; ++i) {
    auto item = inbound.try_receive();
    if (!item) break;
    auto outcome = handle_command(rt, std::move(*item));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == CommandOutcome::stop) return PassEnd::stop;
  }
  const MonoInstant now = rt.now();
  if (now - rt.last_publish >= std::chrono::milliseconds(66)) {
    publish_status(rt);
    rt.last_publish = now;
  }
  rt.env.sleep_until(now + std::chrono::milliseconds(2));
  return PassEnd::proceed;
}

void end_runtime(Runtime& rt) { rt.input.reset(); }

}  // namespace pivora::host
