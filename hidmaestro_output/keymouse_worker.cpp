#include "hidmaestro_output/keymouse_worker.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "engine/keyboard_keys.h"

namespace pivora::hidmaestro_output {

namespace {

constexpr std::string_view kMouseButtons[] = {"mouse:left", "mouse:right", "mouse:middle",
                                              "mouse:x1", "mouse:x2"};

std::uint64_t micros(platform::MonoInstant from, platform::MonoInstant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// |v| > limit, without negating the most negative value.
bool exceeds(std::int64_t v, std::int64_t limit) {
  return v > limit || v < -limit;
}

bool add_overflows(std::int64_t a, std::int64_t b) {
  return (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) ||
         (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b);
}

template <class T>
T clamp_to(std::int64_t v, std::int64_t limit) {
  return static_cast<T>(std::clamp<std::int64_t>(v, -limit, limit));
}

codec::Error failure_error(const std::string& text) {
  return codec::Error(text);
}

const KeyboardReport kKeysUp{};
const MouseReport kMouseStill{};

}  // namespace

int mouse_button_bit(std::string_view name) {
  for (int i = 0; i < 5; ++i) {
    if (name == kMouseButtons[i]) return i;
  }
  return -1;
}

KeyMouseWorker::KeyMouseWorker(std::shared_ptr<KeyMouseReportWriter> writer, Options options)
    : writer_(std::move(writer)),
      clock_(options.clock != nullptr ? options.clock : &platform::system_monotonic_clock()),
      timer_(std::move(options.timer)),
      trace_([clock = clock_] { return clock->now(); }),
      history_([clock = clock_] { return clock->now(); }) {}

std::expected<std::unique_ptr<KeyMouseWorker>, codec::Error> KeyMouseWorker::start(
    std::shared_ptr<KeyMouseReportWriter> writer, Options options) {
  std::unique_ptr<KeyMouseWorker> worker(new KeyMouseWorker(std::move(writer), std::move(options)));
  try {
    worker->thread_ = std::thread([w = worker.get()] { w->run(); });
  } catch (const std::system_error& e) {
    worker->stop_requested_ = true;
    worker->exited_ = true;
    return std::unexpected(codec::Error(kWorkerStartFailed, {e.code().message()}));
  }
  return worker;
}

KeyMouseWorker::~KeyMouseWorker() {
  (void)stop();
}

// --- the sink's side ---------------------------------------------------------------------------

VoidResult KeyMouseWorker::state_check() const {
  if (failure_) return std::unexpected(failure_error(*failure_));
  if (exited_ || stop_requested_) return std::unexpected(codec::Error(kWorkerStopped));
  return {};
}

VoidResult KeyMouseWorker::check() {
  std::lock_guard lock(mutex_);
  return state_check();
}

VoidResult KeyMouseWorker::submit(const KeyMouseRequest& request) {
  std::lock_guard lock(mutex_);
  if (auto ok = state_check(); !ok) return ok;
  return enqueue(request);
}

VoidResult KeyMouseWorker::enqueue(const KeyMouseRequest& request) {
  if (request.kind == KeyMouseRequest::Kind::motion) {
    if (exceeds(request.dx, kMaxMotion) || exceeds(request.dy, kMaxMotion)) {
      return std::unexpected(codec::Error(kMotionTooLarge));
    }
    if (count_ != 0) {
      KeyMouseRequest& newest = queue_[(head_ + count_ - 1) % kMaxQueuedRequests].request;
      if (newest.kind == KeyMouseRequest::Kind::motion && newest.buttons == request.buttons) {
        if (add_overflows(newest.dx, request.dx) || add_overflows(newest.dy, request.dy)) {
          return std::unexpected(codec::Error(kMotionOverflow));
        }
        const std::int64_t dx = newest.dx + request.dx;
        const std::int64_t dy = newest.dy + request.dy;
        if (exceeds(dx, kMaxMotion) || exceeds(dy, kMaxMotion)) {
          return std::unexpected(codec::Error(kMotionBacklog));
        }
        newest.dx = dx;
        newest.dy = dy;
        ++stats_.coalesced_motion;
        return {};
      }
    }
  }
  if (count_ >= kMaxQueuedRequests) return std::unexpected(codec::Error(kQueueFull));
  queue_[(head_ + count_) % kMaxQueuedRequests] = Entry{request, clock_->now()};
  ++count_;
  // A thread busy with earlier entries takes this one without being woken.
  if (idle_) wake_.notify_all();
  return {};
}

std::optional<VoidResult> KeyMouseWorker::try_direct(const MouseReport& report) {
  platform::MonoInstant started;
  VoidResult written;
  {
    std::lock_guard channel(writer_->mutex());
    if (!writer_->is_idle()) return std::nullopt;
    started = clock_->now();
    written = writer_->write(KeyMouseDevice::mouse, report, WaitMode::publish);
  }
  const platform::MonoInstant ended = clock_->now();
  record_wait(started, ended);
  if (!written) {
    // The thread lets go of everything before it sends anything else.
    failure_ = kWriteFailedPrefix + written.error().render();
    ++generation_;
    release_requested_ = true;
    wake_.notify_all();
    return written;
  }
  record_mouse(report, started, ended);
  return VoidResult{};
}

VoidResult KeyMouseWorker::move_mouse(std::uint8_t buttons, std::int64_t dx, std::int64_t dy) {
  std::lock_guard lock(mutex_);
  if (auto ok = state_check(); !ok) return ok;
  if (!busy_ && !release_requested_ && count_ == 0 && !exceeds(dx, 32767) && !exceeds(dy, 32767)) {
    const auto direct = try_direct(
        make_mouse_report(buttons, static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy)));
    if (direct) {
      if (*direct) ++stats_.direct_motion_reports;
      return *direct;
    }
  }
  return enqueue(KeyMouseRequest::motion(buttons, dx, dy));
}

VoidResult KeyMouseWorker::idle_tick(std::uint8_t buttons) {
  std::lock_guard lock(mutex_);
  if (auto ok = state_check(); !ok) return ok;
  if (busy_ || release_requested_ || count_ != 0) return {};
  if (std::all_of(last_mouse_.begin() + 1, last_mouse_.end(),
                  [](std::uint8_t b) { return b == 0; })) {
    return {};
  }
  if (auto direct = try_direct(make_mouse_report(buttons, 0, 0))) return *direct;
  return enqueue(KeyMouseRequest::motion(buttons, 0, 0));
}

VoidResult KeyMouseWorker::release_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (exited_) return std::unexpected(codec::Error(kWorkerStopped));
  const std::uint64_t generation = ++generation_;
  clear_queue();
  release_requested_ = true;
  wake_.notify_all();
  if (!wake_.wait_for(lock, limit, [&] { return released_ >= generation || exited_; })) {
    return std::unexpected(codec::Error(kReleaseTimedOut));
  }
  return state_check();
}

VoidResult KeyMouseWorker::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
      clear_queue();
      stop_requested_ = true;
      wake_.notify_all();
    }
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  stop_requested_ = true;
  if (faulted_) return std::unexpected(codec::Error(kWorkerFaultedOnStop));
  if (failure_) return std::unexpected(failure_error(*failure_));
  return {};
}

KeyMouseStats KeyMouseWorker::stats() {
  std::lock_guard lock(mutex_);
  KeyMouseStats out = stats_;
  out.queued = count_ + (busy_ ? 1 : 0);
  return out;
}

std::vector<records::MouseTracePoint> KeyMouseWorker::mouse_trace() {
  std::lock_guard lock(mutex_);
  return trace_.snapshot();
}

records::KeyMousePreview KeyMouseWorker::preview() {
  std::lock_guard lock(mutex_);
  return history_.snapshot();
}

// --- the thread --------------------------------------------------------------------------------

void KeyMouseWorker::run() {
  try {
    platform::set_thread_name("hid-keymouse-output");
    platform::boost_thread_priority();
    platform::set_minimal_timer_slack();
    if (!timer_) timer_ = platform::create_high_resolution_timer();
    serve();
  } catch (...) {
    std::lock_guard lock(mutex_);
    faulted_ = true;
    if (!failure_) failure_ = kWorkerFaulted;
  }
  std::lock_guard lock(mutex_);
  exited_ = true;
  busy_ = false;
  wake_.notify_all();
}

void KeyMouseWorker::serve() {
  std::unique_lock lock(mutex_);
  wheel_deadline_ = clock_->now();
  for (;;) {
    if (stop_requested_) {
      release(lock);
      return;
    }
    if (release_requested_) {
      release(lock);
      continue;
    }
    if (count_ == 0) {
      idle_ = true;
      wake_.wait(lock);
      idle_ = false;
      continue;
    }
    const Entry entry = queue_[head_];
    head_ = (head_ + 1) % kMaxQueuedRequests;
    --count_;
    const std::uint64_t generation = generation_;
    busy_ = true;
    const platform::MonoInstant now = clock_->now();
    stats_.queue_max_us = std::max(stats_.queue_max_us, micros(entry.queued_at, now));
    VoidResult sent;
    if (now - entry.queued_at > kMaxQueueWait) {
      sent = std::unexpected(codec::Error(kQueueTooOld));
    } else if (!failure_) {
      lock.unlock();
      sent = send_entry(entry, generation);
      lock.lock();
      if (!sent) sent = std::unexpected(codec::Error(kWriteFailedPrefix + sent.error().render()));
    }
    if (!sent) {
      if (!failure_) failure_ = sent.error().message;
      clear_queue();
      lock.unlock();
      const bool released = release_keymouse().has_value();
      lock.lock();
      if (released) {
        history_.clear();
        last_keyboard_ = {};
        last_mouse_ = {};
      }
    }
    busy_ = false;
    wake_.notify_all();
  }
}

void KeyMouseWorker::release(std::unique_lock<std::mutex>& lock) {
  release_requested_ = false;
  const std::uint64_t generation = generation_;
  busy_ = true;
  lock.unlock();
  const VoidResult released = release_keymouse();
  lock.lock();
  busy_ = false;
  released_ = std::max(released_, generation);
  history_.clear();
  last_keyboard_ = {};
  last_mouse_ = {};
  if (!released && !failure_) failure_ = kReleaseFailedPrefix + released.error().render();
  wheel_deadline_ = clock_->now();
  wake_.notify_all();
}

VoidResult KeyMouseWorker::release_keymouse() {
  // Both reports are tried, so a keyboard that fails still lets the buttons up.
  const platform::MonoInstant started = clock_->now();
  VoidResult keys, buttons;
  {
    std::lock_guard channel(writer_->mutex());
    keys = writer_->write(KeyMouseDevice::keyboard, kKeysUp, WaitMode::acknowledged);
    buttons = writer_->write(KeyMouseDevice::mouse, kMouseStill, WaitMode::acknowledged);
  }
  const platform::MonoInstant ended = clock_->now();
  std::lock_guard lock(mutex_);
  record_wait(started, ended);
  if (keys) ++stats_.keyboard_reports;
  if (buttons) ++stats_.mouse_reports;
  return keys ? buttons : keys;
}

bool KeyMouseWorker::current(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  return generation == generation_ && !stop_requested_ && !failure_;
}

void KeyMouseWorker::pace_until(platform::MonoInstant deadline) {
  if (timer_ && timer_->sleep_until(deadline)) return;
  platform::sleep_until(deadline);
}

VoidResult KeyMouseWorker::send_entry(const Entry& entry, std::uint64_t generation) {
  const KeyMouseRequest& r = entry.request;
  switch (r.kind) {
    case KeyMouseRequest::Kind::keyboard:
      return write_keyboard(r.keyboard, WaitMode::ordered);
    case KeyMouseRequest::Kind::buttons:
      return write_mouse(make_mouse_report(r.buttons, 0, 0), WaitMode::ordered);
    case KeyMouseRequest::Kind::motion: {
      std::int64_t dx = r.dx;
      std::int64_t dy = r.dy;
      for (;;) {
        {
          std::lock_guard channel(writer_->mutex());
          if (auto caught_up = writer_->wait_acknowledged(); !caught_up) return caught_up;
        }
        if (!current(generation)) return {};
        const auto x = clamp_to<std::int16_t>(dx, 32767);
        const auto y = clamp_to<std::int16_t>(dy, 32767);
        if (auto w = write_mouse(make_mouse_report(r.buttons, x, y), WaitMode::publish); !w) {
          return w;
        }
        dx -= x;
        dy -= y;
        if (dx == 0 && dy == 0) return {};
        pace_until(clock_->now() + kReportSpacing);
      }
    }
    case KeyMouseRequest::Kind::wheel: {
      std::int64_t horizontal = r.horizontal;
      std::int64_t vertical = r.vertical;
      do {
        pace_until(wheel_deadline_);
        const platform::MonoInstant now = clock_->now();
        wheel_deadline_ = wheel_deadline_ + kReportSpacing > now ? wheel_deadline_ + kReportSpacing
                                                                 : now + kReportSpacing;
        if (!current(generation)) return {};
        const auto v = clamp_to<std::int8_t>(vertical, 127);
        const auto h = clamp_to<std::int8_t>(horizontal, 127);
        if (auto w = write_mouse(make_mouse_report(r.buttons, 0, 0, v, h), WaitMode::ordered); !w) {
          return w;
        }
        vertical -= v;
        horizontal -= h;
      } while (vertical != 0 || horizontal != 0);
      return {};
    }
  }
  return {};
}

template <class Report, class Record>
VoidResult KeyMouseWorker::timed_write(KeyMouseDevice device, const Report& report, WaitMode mode,
                                       Record record) {
  const platform::MonoInstant started = clock_->now();
  VoidResult written;
  {
    std::lock_guard channel(writer_->mutex());
    written = writer_->write(device, report, mode);
  }
  const platform::MonoInstant ended = clock_->now();
  std::lock_guard lock(mutex_);
  record_wait(started, ended);
  if (written) (this->*record)(report, started, ended);
  return written;
}

VoidResult KeyMouseWorker::write_keyboard(const KeyboardReport& report, WaitMode mode) {
  return timed_write(KeyMouseDevice::keyboard, report, mode, &KeyMouseWorker::record_keyboard);
}

VoidResult KeyMouseWorker::write_mouse(const MouseReport& report, WaitMode mode) {
  return timed_write(KeyMouseDevice::mouse, report, mode, &KeyMouseWorker::record_mouse);
}

void KeyMouseWorker::record_wait(platform::MonoInstant started, platform::MonoInstant ended) {
  const std::uint64_t us = micros(started, ended);
  stats_.wait_total_us = saturating_add(stats_.wait_total_us, us);
  stats_.wait_max_us = std::max(stats_.wait_max_us, us);
}

void KeyMouseWorker::record_keyboard(const KeyboardReport& report, platform::MonoInstant,
                                     platform::MonoInstant ended) {
  ++stats_.keyboard_reports;
  if (report == last_keyboard_) return;
  const auto& names = engine::hid_usage_to_output_name();
  const auto note = [&](std::uint8_t usage, bool down) {
    if (const std::string_view name = names[usage]; !name.empty()) {
      history_.record_key(name, down, ended);
    }
  };
  for (int bit = 0; bit < 8; ++bit) {
    const bool was = (last_keyboard_[0] >> bit) & 1;
    const bool is = (report[0] >> bit) & 1;
    if (was != is) note(static_cast<std::uint8_t>(0xE0 + bit), is);
  }
  const auto holds = [](const KeyboardReport& r, std::uint8_t usage) {
    return std::find(r.begin() + 2, r.end(), usage) != r.end();
  };
  for (std::size_t i = 2; i < report.size(); ++i) {
    if (last_keyboard_[i] != 0 && !holds(report, last_keyboard_[i])) note(last_keyboard_[i], false);
  }
  for (std::size_t i = 2; i < report.size(); ++i) {
    if (report[i] != 0 && !holds(last_keyboard_, report[i])) note(report[i], true);
  }
  last_keyboard_ = report;
}

void KeyMouseWorker::record_mouse(const MouseReport& report, platform::MonoInstant,
                                  platform::MonoInstant ended) {
  ++stats_.mouse_reports;
  const std::uint8_t changed = static_cast<std::uint8_t>(report[0] ^ last_mouse_[0]);
  for (int bit = 0; bit < 5; ++bit) {
    if ((changed >> bit) & 1)
      history_.record_key(kMouseButtons[bit], (report[0] >> bit) & 1, ended);
  }
  if (report[5] != 0 || report[6] != 0) {
    history_.push_event(ended, records::WheelChange{{static_cast<std::int8_t>(report[6]),
                                                     static_cast<std::int8_t>(report[5])}});
  }
  trace_.add_mouse_motion(mouse_report_x(report), mouse_report_y(report), ended);
  last_mouse_ = report;
}

}  // namespace pivora::hidmaestro_output
