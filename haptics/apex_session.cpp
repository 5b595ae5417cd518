#include "haptics/apex_session.h"

#include <algorithm>
#include <array>

namespace pivora::haptics {

namespace {

using codec::Error;
using namespace std::chrono_literals;

constexpr int kDrainReads = 128;
constexpr auto kReplyTimeout = 300ms;
constexpr std::uint32_t kReplyPollMs = 5;

}  // namespace

ApexSession::~ApexSession() {
  try {
    (void)restore_apex_motors(*this);
  } catch (...) {
    // Discarding never fails; the worker reports the restore as unconfirmed.
  }
}

std::expected<std::vector<std::uint8_t>, codec::Error> apex_command(
    ApexSession& session, std::uint8_t command, std::span<const std::uint8_t> payload,
    std::size_t reply_length, bool raw, bool cancellable) {
  // What the device sent unasked must not pass for the reply.
  for (int i = 0; i < kDrainReads; ++i) {
    auto data = session.transport.read_report(0);
    if (!data) return std::unexpected(data.error());
    if (data->empty()) break;
  }
  if (auto written = session.transport.write_frame(build_apex_frame(command, payload)); !written) {
    return std::unexpected(written.error());
  }
  const auto deadline = session.clock->now() + kReplyTimeout;
  while (true) {
    if (session.clock->now() >= deadline) {
      return std::unexpected(Error("APEX command " + apex_command_text(command) + " timed out"));
    }
    if (cancellable && session.stop->load()) {
      return std::unexpected(Error("Haptic setup cancelled"));
    }
    auto data = session.transport.read_report(kReplyPollMs);
    if (!data) return std::unexpected(data.error());
    auto reply = parse_apex_reply(*data, command, reply_length, raw);
    if (!reply) return std::unexpected(reply.error());
    if (*reply) return std::vector<std::uint8_t>((*reply)->begin(), (*reply)->end());
  }
}

std::expected<std::vector<std::uint8_t>, codec::Error> read_apex_motor_profile(ApexSession& session,
                                                                               bool cancellable) {
  auto slot_reply = apex_command(session, kApexProfileSlot, {}, 11, false, cancellable);
  if (!slot_reply) return std::unexpected(slot_reply.error());
  const std::uint8_t slot = (*slot_reply)[0];
  if (slot > 3) return std::unexpected(Error("Invalid APEX motor profile slot"));
  std::vector<std::uint8_t> map;
  map.reserve(kApexMotorMapBytes);
  for (std::uint8_t block = 0; block < 4; ++block) {
    const auto chunk = static_cast<std::uint8_t>(std::min<std::size_t>(64 - map.size(), 20));
    const std::array<std::uint8_t, 4> request{0x00, 0x06, block, 0x14};
    auto reply = apex_command(session, kApexMotorMapRead, request, chunk + 8u, true, cancellable);
    if (!reply) return std::unexpected(reply.error());
    const std::array<std::uint8_t, 8> expected{0x00, 0x00, 0x06, slot, 0x40, 0x00, block, chunk};
    if (!std::equal(expected.begin(), expected.end(), reply->begin())) {
      return std::unexpected(Error("Invalid APEX motor RAM reply"));
    }
    map.insert(map.end(), reply->begin() + 8, reply->end());
  }
  return map;
}

std::expected<void, codec::Error> restore_apex_motors(ApexSession& session) {
  if (!session.motors_configured) return {};
  session.motors_configured = false;
  auto identity = apex_command(session, kApexIdentity, {}, kApexIdentityBytes, false, false);
  if (!identity) return std::unexpected(identity.error());
  if (*identity != session.identity) {
    return std::unexpected(Error("APEX identity changed before motor restore"));
  }
  // Both motors are released even when the first write fails.
  const std::array<std::uint8_t, 3> release_first{0x01, 0x02, 0x00};
  const std::array<std::uint8_t, 3> release_second{0x01, 0x12, 0x00};
  auto e1 = session.transport.write_frame(build_apex_frame(kApexMotorMode, release_first));
  auto e2 = session.transport.write_frame(build_apex_frame(kApexMotorMode, release_second));
  auto map = read_apex_motor_profile(session, false);
  if (!map) return std::unexpected(map.error());
  std::optional<Error> first;
  if (!e1) {
    first = e1.error();
  } else if (!e2) {
    first = e2.error();
  }
  auto plan = plan_motor_restore(*map);
  if (!plan) return std::unexpected(plan.error());
  for (const ApexFrame& frame : *plan) {
    auto written = session.transport.write_frame(frame);
    if (!written && !first) first = written.error();
  }
  if (first) return std::unexpected(*first);
  return {};
}

}  // namespace pivora::haptics
