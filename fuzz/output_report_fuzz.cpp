// Game bytes never crash output report interpretation and always give values in range: the input
// is split into a batch of output reports (each led by its length byte), read for each model
// layout in turn (the built-in virtual DualSense, hand-made DualSense positions, a DualShock 4
// layout without trigger effects, a layout whose positions lie past any report), and every chunk
// is also decoded as a trigger effect. The same chunks, as host records (the chunk's first byte
// choosing output or feature report and its id), go through the virtual DualSense's host-record
// filter and rumble flags.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tavix/virtual/composite_dualsense.h"
#include "tavix/virtual/dualsense_profile.h"
#include "tavix/virtual/output_reports.h"

namespace {

namespace vd = tavix::virtual_devices;
namespace hm = tavix::hidmaestro;

std::vector<hm::DeviceModel> models() {
  std::vector<hm::DeviceModel> out(3);
  if (auto builtin = hm::parse_model_profile(vd::dualsense_composite_profile())) {
    out.push_back(std::move(*builtin));
  } else {
    std::abort();
  }
  out[0].id = "dualsense";
  auto& ds = out[0].offsets;
  ds.valid_flag0 = 1;
  ds.valid_flag1 = 2;
  ds.right_motor = 3;
  ds.left_motor = 4;
  ds.mute_led = 9;
  ds.right_trigger_effect = 11;
  ds.left_trigger_effect = 22;
  ds.player_indicator = 44;
  ds.lightbar = 45;
  out[1].id = "dualshock4";
  out[1].offsets.valid_flag0 = 1;
  out[1].offsets.right_motor = 4;
  out[1].offsets.left_motor = 5;
  out[1].offsets.lightbar = 6;
  out[2].id = "dualsense-edge";
  auto& far = out[2].offsets;
  far.right_motor = 300;
  far.left_motor = 1;
  far.right_trigger_effect = 11;  // effects start past the flag byte only in long reports
  far.left_trigger_effect = 0xFFFFFFFFFFFFFFFFull;
  far.lightbar = 0xFFFFFFFFFFFFFFFFull;  // its last byte would wrap round to 1
  far.player_indicator = 0;
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<hm::DeviceModel> kModels = models();
  std::vector<std::span<const std::uint8_t>> reports;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
    reports.emplace_back(data + at + 1, n);
    const vd::TriggerEffect e = vd::decode_trigger_effect(reports.back());
    for (float v : e.values) check(v >= 0.0f && v <= 1.0f);
    at += 1 + n;
  }
  std::vector<tavix::usbip::OutputReport> records;
  for (const auto& r : reports) {
    const std::uint8_t head = r.empty() ? 0 : r[0];
    // Mostly the two ids the filter acts on, so that the fuzzer reaches its rules.
    const std::uint8_t id = (head & 0x40) != 0 ? 0x80 : (head & 0x20) != 0 ? 0x02 : head;
    records.push_back({id, (head & 0x80) != 0,
                       std::vector<std::uint8_t>(r.begin() + (r.empty() ? 0 : 1), r.end())});
  }
  vd::HostRecordFilter filter;
  std::vector<std::span<const std::uint8_t>> kept;
  filter.filter(records, kept);
  check(kept.size() <= records.size());
  check(filter.request_state <= 1 && filter.request_event <= 2);
  for (const auto& payload : kept) {
    if (const auto flags = vd::rumble_flags_of(payload)) check((*flags & 0xFBFC) == 0);
  }
  for (const auto& model : kModels) {
    vd::OutputFeedback feedback;
    vd::RumblePair rumble;
    // Twice: once with the batch, once with nothing new (the held peak is released).
    for (int pass = 0; pass < 2; ++pass) {
      const auto batch =
          pass == 0 ? std::span(reports) : std::span<std::span<const std::uint8_t>>();
      for (const auto& v : vd::read_output_reports(feedback, model, rumble, batch)) {
        const float f = v.value.as_f32();
        check(std::isfinite(f) && f >= 0.0f && f <= 1.0f);
      }
    }
  }
  return 0;
}
