// The SDL3 stand-in's fake HID devices: the SDL_hid_* calls over the devices that the control
// command "add_hid" makes, with their queued reports, reply rules and injected failures.
#include "platform/sdl3/stub_world.h"

using namespace sdl3_stub;

namespace {
HidHandle* hid_or_fail(SDL_hid_device* dev) {
  auto* h = reinterpret_cast<HidHandle*>(dev);
  if (h == nullptr || world().hid_handles.count(h) == 0) {
    fail("Parameter 'dev' is invalid");
    return nullptr;
  }
  return h;
}

// Logs an outgoing report; returns the call's result when it fails (the device is gone, or this
// is the injected failure), else nothing.
std::optional<int> log_hid_call(HidDevice& d, const char* call, HidFailure& failure,
                                const unsigned char* data, size_t length) {
  json entry{{"call", call}, {"path", d.path}, {"data", hex(data, length)}};
  const bool injected = d.connected && failure.strikes();
  if (d.connected && !injected) {
    log_feedback(std::move(entry));
    return std::nullopt;
  }
  entry["failed"] = true;
  log_feedback(std::move(entry));
  return d.connected ? failure.result : -1;
}
}  // namespace

SDL_EXPORT SDL_hid_device* SDL_hid_open_path(const char* path) {
  LOCK;
  if (path == nullptr) {
    fail("Parameter 'path' is invalid");
    return nullptr;
  }
  for (auto& h : world().hid_devices) {
    if (h->path == path && h->connected) {
      auto* handle = new HidHandle{h.get()};
      world().hid_handles.insert(handle);
      return reinterpret_cast<SDL_hid_device*>(handle);
    }
  }
  fail(std::string("Couldn't open HID device ") + path);
  return nullptr;
}

SDL_EXPORT int SDL_hid_close(SDL_hid_device* dev) {
  LOCK;
  HidHandle* h = hid_or_fail(dev);
  if (h == nullptr) return -1;
  world().hid_handles.erase(h);
  delete h;
  return 0;
}

SDL_EXPORT int SDL_hid_write(SDL_hid_device* dev, const unsigned char* data, size_t length) {
  LOCK;
  HidHandle* h = hid_or_fail(dev);
  if (h == nullptr || data == nullptr) return -1;
  HidDevice& d = *h->device;
  if (auto failed = log_hid_call(d, "hid_write", d.write_failure, data, length)) return *failed;
  for (const HidReply& reply : d.replies) {
    if (reply.prefix.size() <= length &&
        std::equal(reply.prefix.begin(), reply.prefix.end(), data)) {
      d.reports.insert(d.reports.end(), reply.reports.begin(), reply.reports.end());
      break;
    }
  }
  return d.write_result.value_or(static_cast<int>(length));
}

SDL_EXPORT int SDL_hid_send_feature_report(SDL_hid_device* dev, const unsigned char* data,
                                           size_t length) {
  LOCK;
  HidHandle* h = hid_or_fail(dev);
  if (h == nullptr || data == nullptr) return -1;
  HidDevice& d = *h->device;
  if (auto failed = log_hid_call(d, "hid_feature", d.feature_failure, data, length)) {
    return *failed;
  }
  return d.feature_result.value_or(static_cast<int>(length));
}

SDL_EXPORT int SDL_hid_get_report_descriptor(SDL_hid_device* dev, unsigned char* buf,
                                             size_t buf_size) {
  LOCK;
  HidHandle* h = hid_or_fail(dev);
  if (h == nullptr || buf == nullptr) return -1;
  const auto& d = h->device->descriptor;
  if (d.size() > buf_size) return -1;
  std::copy(d.begin(), d.end(), buf);
  return static_cast<int>(d.size());
}

SDL_EXPORT int SDL_hid_read_timeout(SDL_hid_device* dev, unsigned char* data, size_t length,
                                    int milliseconds) {
  for (int round = 0; round < 2; ++round) {
    {
      LOCK;
      HidHandle* h = hid_or_fail(dev);
      if (h == nullptr || data == nullptr) return -1;
      if (!h->device->connected) return -1;
      auto& reports = h->device->reports;
      if (!reports.empty()) {
        const auto report = std::move(reports.front());
        reports.pop_front();
        const std::size_t n = std::min(length, report.size());
        std::copy_n(report.begin(), n, data);
        return static_cast<int>(n);
      }
    }
    // Nothing queued: wait out the timeout once (outside the lock), as a device would.
    if (round == 0 && milliseconds > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    } else {
      break;
    }
  }
  return 0;
}
