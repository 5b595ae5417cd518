#include "desktop/engine_client/readers.h"

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <variant>

#include "codec/json_text.h"
#include "codec/record_io.h"
#include "desktop/records/engine_lines.h"
#include "protocol/protocol_tables.h"
#include "records/profile_io.h"

namespace pivora::desktop::engine_client {

namespace {

// Validates UTF-8 a piece at a time and keeps the first `limit` characters of a line.
class Utf8Line {
 public:
  explicit Utf8Line(std::size_t limit) : limit_(limit) {}
  // False once the bytes stop being UTF-8.
  bool add(std::string_view bytes) {
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      if (need_ == 0) {
        if (c < 0x80) {
          need_ = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
          need_ = 1, low_ = 0x80, high_ = 0xBF;
        } else if (c >= 0xE0 && c <= 0xEF) {
          need_ = 2;
          low_ = c == 0xE0 ? 0xA0 : 0x80;
          high_ = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
          need_ = 3;
          low_ = c == 0xF0 ? 0x90 : 0x80;
          high_ = c == 0xF4 ? 0x8F : 0xBF;
        } else {
          return false;
        }
        if (kept_ < limit_) text_.push_back(ch);
        if (need_ == 0) ++kept_;
        continue;
      }
      if (c < low_ || c > high_) return false;
      low_ = 0x80, high_ = 0xBF;
      if (kept_ < limit_) text_.push_back(ch);
      if (--need_ == 0) ++kept_;
    }
    return true;
  }
  bool complete() const { return need_ == 0; }
  std::string take() { return std::move(text_); }

 private:
  std::size_t limit_;
  std::size_t kept_ = 0;  // whole characters seen
  int need_ = 0;
  unsigned char low_ = 0x80, high_ = 0xBF;
  std::string text_;
};

// One standard-error line: none at the end of the stream, on a read error or on bytes that are
// not UTF-8. The line feed and a carriage return before it are removed.
std::optional<std::string> next_error_line(protocol::ByteStream& stream) {
  Utf8Line line(kLogLineCharacters);
  // A carriage return at the end of a piece is held back until the next piece shows whether the
  // line feed follows it.
  bool pending_cr = false;
  for (;;) {
    auto filled = stream.fill();
    if (!filled || filled->empty()) return std::nullopt;
    const std::string_view bytes(filled->data(), filled->size());
    const auto newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    std::string_view body = piece;
    if (pending_cr && !body.empty()) {
      if (!line.add("\r")) return std::nullopt;
      pending_cr = false;
    }
    if (!body.empty() && body.back() == '\r') {
      body.remove_suffix(1);
      if (!line.add(body)) return std::nullopt;
      pending_cr = true;
    } else if (!line.add(body)) {
      return std::nullopt;
    }
    if (newline == std::string_view::npos) {
      stream.consume(bytes.size());
      continue;
    }
    stream.consume(newline + 1);
    if (!line.complete()) return std::nullopt;
    return line.take();
  }
}

std::string status_payload(const protocol::Status& status) {
  return codec::RecordIo<protocol::Status>::to_json_text(status);
}

std::string devices_payload(const std::vector<protocol::Device>& devices) {
  std::string out = "[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out += ',';
    codec::RecordIo<protocol::Device>::append_json_text(out, devices[i]);
  }
  out += ']';
  return out;
}

// {"bias":[...],"device_path":...,"sensor":{...}}: members in name order, as in a value tree.
std::string calibration_payload(const protocol::CalibrationEvent& calibration) {
  codec::Node bias = codec::Node::make_array();
  for (const float b : calibration.bias) bias.items.push_back(codec::Node::make_f32(b));
  std::string out = "{\"bias\":";
  codec::append_json_compact(out, bias);
  out += ",\"device_path\":";
  codec::append_json_string(out, calibration.device_path);
  out += ",\"sensor\":";
  codec::RecordIo<records::SensorCalibration>::append_json_text(out, calibration.sensor);
  out += '}';
  return out;
}

}  // namespace

std::expected<std::span<const char>, codec::Error> PipeStream::fill() {
  if (begin_ < end_) return std::span<const char>(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_ = 0;
  auto n = reader_->read(buffer_.data(), buffer_.size());
  if (!n) return std::unexpected(codec::Error(std::move(n.error())));
  end_ = *n;
  return std::span<const char>(buffer_.data(), end_);
}

void read_engine_events(EngineClient& client, protocol::ByteStream& stream,
                        std::uint64_t generation) {
  for (;;) {
    auto line = protocol::read_framed_line(stream);
    if (!line) {
      client.push_log(kLinkBrokenPrefix + line.error().render());
      return;
    }
    if (!*line) return;
    auto event = read_engine_event(**line);
    if (!event) {
      client.push_log(kLinkBrokenPrefix +
                      protocol::invalid_message(event.error(), **line).render());
      return;
    }
    if (client.generation() != generation) return;
    handle_engine_event(client, std::move(*event));
  }
}

void read_engine_stderr(EngineClient& client, protocol::ByteStream& stream,
                        std::uint64_t generation) {
  for (;;) {
    auto line = next_error_line(stream);
    if (!line) return;
    if (client.generation() != generation) return;
    client.push_log(std::move(*line));
  }
}

void handle_engine_event(EngineClient& client, protocol::Event event) {
  client.touch_activity();
  std::visit(
      [&](auto& message) {
        using M = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<M, protocol::Hello>) {
          if (message.protocol == protocol::kProtocolVersion) {
            client.set_ready(true);
          } else {
            client.push_log(kProtocolMismatch);
            client.terminate();
          }
        } else if constexpr (std::is_same_v<M, protocol::Reply>) {
          client.deliver_reply(message);
        } else if constexpr (std::is_same_v<M, protocol::StatusEvent>) {
          if (!message.status) return;
          client.store_status(std::make_unique<protocol::Status>(*message.status));
          client.host().request_window_refresh();
          client.host().emit("engine-status", status_payload(*message.status));
        } else if constexpr (std::is_same_v<M, protocol::DevicesEvent>) {
          client.store_devices(message.devices);
          client.host().emit("engine-devices", devices_payload(message.devices));
        } else if constexpr (std::is_same_v<M, protocol::CalibrationButton>) {
          client.host().calibration_button(message.session_id,
                                           static_cast<std::uint8_t>(message.button));
        } else if constexpr (std::is_same_v<M, protocol::CalibrationEvent>) {
          client.host().emit("device-calibration", calibration_payload(message));
          if (auto failed = client.host().store_calibration(message)) {
            client.push_log(kCalibrationSaveFailedPrefix + *failed);
          }
        } else {
          client.push_log(std::move(message.message));
        }
      },
      event);
}

void start_reader_threads(const std::shared_ptr<EngineClient>& client,
                          std::unique_ptr<platform::PipeReader> output,
                          std::unique_ptr<platform::PipeReader> errors, std::uint64_t generation) {
  // Each thread owns its pipe end and a reference to the client; a thread that fails for any
  // other reason logs one line and ends.
  const auto run = [](std::shared_ptr<EngineClient> owner,
                      std::unique_ptr<platform::PipeReader> end, std::uint64_t gen, bool events) {
    try {
      PipeStream stream(std::move(end));
      if (events) {
        read_engine_events(*owner, stream, gen);
      } else {
        read_engine_stderr(*owner, stream, gen);
      }
    } catch (const std::exception& e) {
      owner->push_log(std::string(kLinkBrokenPrefix) + e.what());
    } catch (...) {
      owner->push_log(std::string(kLinkBrokenPrefix) + "reader failed");
    }
    owner->reader_ended();
  };
  client->reader_started();
  std::thread(run, client, std::move(output), generation, true).detach();
  if (errors) {
    client->reader_started();
    std::thread(run, client, std::move(errors), generation, false).detach();
  }
}

}  // namespace pivora::desktop::engine_client
