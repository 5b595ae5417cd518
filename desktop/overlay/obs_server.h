#pragma once

// The streaming-overlay page server: a loopback HTTP/1.1 listener served on its own thread
// "obs-overlay" by a single-threaded run time, at most 16 connections at once, each request head
// due within 8 seconds; and the state that holds the running server. A connection beyond the 16
// closes the one that has waited longest for a complete request head, so sockets that any local
// program (or a web page in the user's browser) leaves idle cannot keep the streaming software
// out; only while all 16 are answering does a new client wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/overlay/obs_protocol.h"

namespace pivora::desktop::overlay {

inline constexpr std::uint16_t kObsPort = 39741;
inline constexpr char kObsPageMissing[] = "缺少 OBS 录制页面，请重新构建或安装 Pivora。";

struct ObsServerOptions {
  // An IPv4 address; port 0 takes any free port (tests).
  std::string address = "127.0.0.1";
  std::uint16_t port = kObsPort;
  std::chrono::milliseconds head_timeout{8000};
  std::size_t max_connections = 16;
};

// The running server. `stop` (also the destructor) cuts every open connection and waits until
// the thread has ended.
class RecordingServer {
 public:
  // The page check, the listener, the run time and the thread; the error text names the port
  // and the system's reason.
  static std::expected<std::unique_ptr<RecordingServer>, std::string> start(
      ObsApp app, const ObsServerOptions& options);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // The bound address as text, "127.0.0.1:39741": the only Host the requests may name.
  const std::string& address() const;
  std::uint16_t port() const;
  // The thread ended on its own (or was stopped).
  bool finished() const;
  void stop();

  struct Impl;

 private:
  explicit RecordingServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Managed state of the shell: the running page server, if any, behind one lock.
struct RecordingSource {
  std::mutex lock;
  std::unique_ptr<RecordingServer> server;
  // Where a server started through this state listens (tests shorten the limits).
  ObsServerOptions options;
};

// Takes the server out of the state and stops it (program exit, the page switched off).
void stop_recording_source(RecordingSource& source);

}  // namespace pivora::desktop::overlay
