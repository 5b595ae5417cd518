// Controller input throughput: SDL gamepad events through the event filter and the raw queue
// into InputEvents, first the filter and queue alone, then the whole round through the SDL3
// stand-in (update, filter, queue, poll).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "tavix/devices/raw_event_queue.h"
#include "tavix/devices/sdl_library.h"
#include "tavix/devices/sdl_session.h"
#include "tavix/devices/virtual_joystick.h"

namespace {

using namespace tavix::devices;

// Each iteration hands one axis event to the static filter and takes one result back out with pop,
// so events don't pile up in the queue however long the run lasts.
void BM_FilterAndQueue(benchmark::State& state) {
  RawEventQueue& queue = RawEventQueue::instance();
  // The same id as `e.gaxis.which` below; the two have to change together.
  queue.set_target(7);
  sdl::Event e{};
  e.gaxis.type = sdl::kEventGamepadAxisMotion;
  e.gaxis.which = 7;
  e.gaxis.axis = 2;
  std::int16_t value = 0;
  for (auto _ : state) {
    // Wraps from 32767 to -32768, so each event still differs from the one before it.
    e.gaxis.value = ++value;
    e.common.timestamp = static_cast<std::uint64_t>(value);
    RawEventQueue::filter(nullptr, &e);
    benchmark::DoNotOptimize(queue.pop());
  }
  state.SetItemsProcessed(state.iterations());
  queue.make_absent();
}
BENCHMARK(BM_FilterAndQueue);

// Axis changes on a virtual gamepad, `batch` per update round, all polled back.
void BM_UpdateFilterQueuePoll(benchmark::State& state) {
  const auto library = load_sdl_library(PIVORA_SDL3_STUB_PATH);
  if (!library) {
    state.SkipWithError(library.error().render().c_str());
    return;
  }
  auto session = SdlSession::start(**library);
  auto virt = resolve_virtual_joystick_api(library_lookup(**library));
  if (!session || !virt) {
    state.SkipWithError("cannot start the session");
    return;
  }
  // `desc` holds only a pointer to this array, so it has to stay alive through the attach call.
  const sdl::VirtualJoystickTouchpadDesc pads[1] = {{2, {0, 0, 0}}};
  sdl::VirtualJoystickDesc desc{};
  desc.version = sizeof desc;
  desc.type = sdl::kJoystickTypeGamepad;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.ntouchpads = 1;
  desc.touchpads = pads;
  const sdl::JoystickId id = virt->SDL_AttachVirtualJoystick(&desc);
  sdl::Joystick* joystick = virt->SDL_OpenJoystick(id);
  if (!(*session)->select(id, false, false)) {
    state.SkipWithError("cannot select the virtual gamepad");
    return;
  }
  const int batch = static_cast<int>(state.range(0));
  std::int16_t value = 0;
  std::int64_t events = 0;
  for (auto _ : state) {
    for (int axis = 0; axis < batch; ++axis) {
      // `value` runs on across rounds, so an axis gets a new position each time: with a batch of
      // 4, axis 0 is set to 1, 5, 9.
      virt->SDL_SetJoystickVirtualAxis(joystick, axis % 4, ++value);
    }
    (void)(*session)->pump();
    // Drained until Empty, so a round's events are not left for the next; `events` counts what
    // came out, not what was set.
    for (;;) {
      const InputEvent e = (*session)->poll_raw_event();
      if (e.kind() == InputKind::Empty) break;
      ++events;
    }
  }
  state.SetItemsProcessed(events);
  // Rate and invert together give time divided by events: 2,000,000 events in 0.5 s show as 250
  // ns.
  state.counters["seconds_per_event"] = benchmark::Counter(
      static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  virt->SDL_CloseJoystick(joystick);
  virt->SDL_DetachVirtualJoystick(id);
}
BENCHMARK(BM_UpdateFilterQueuePoll)->Arg(1)->Arg(4);

}  // namespace
