/*
 * Carries requests, events and profile contents between the pipes or the disk and the runtime's
 * queues. The reader and the watcher feed the inbound queue and the writer drains the event queue,
 * so the threads share no session state. When the writer ends, it closes its queue and sets the
 * stop flag, which the watcher checks before each poll. The pipe classes at the end adapt platform
 * pipes to the byte interfaces the reader and writer use.
 */
#include "host/streams.h"

#include <thread>

#include "engine/engine.h"
#include "pivora/platform/pipes.h"
#include "records/profile_file.h"

namespace pivora::host {

std::expected<void, codec::Error> queue_event(EventSender& events, protocol::Event event) {
  if (events.try_send(std::move(event)) != TrySend::sent) {
    return std::unexpected(codec::Error(kEventQueueUnavailable));
  }
  return {};
}

void ipc_reader_thread(std::shared_ptr<protocol::ByteStream> input, InboundSender inbound) {
  try {
    for (;;) {
      auto request = protocol::read_ipc_command(*input);
      // Stops both on a read error and on a successful read that holds no request.
      if (!request || !request->has_value()) break;
      // A refused send means the receiver has gone, so there is nobody left to tell about the
      // closed desktop.
      if (!inbound.send(Inbound{std::move(**request)})) return;
    }
  } catch (...) {
    // A fault while reading counts as an unreadable line: the desktop is taken to have gone.
  }
  // Has its own handler because an exception leaving a thread's function would terminate the
  // process.
  try {
    inbound.send(Inbound{DesktopClosed{}});
  } catch (...) {
  }
}

std::unique_ptr<protocol::Status> StatusBoxes::take() {
  std::lock_guard lock(mutex_);
  // Moving out leaves the slot null, so a second take before the next give returns null.
  return std::move(spare_);
}

void StatusBoxes::give(std::unique_ptr<protocol::Status> box) {
  // Declared before the lock so that it is destroyed after it: a surplus record is freed once the
  // mutex is released, and take() need not wait for that.
  std::unique_ptr<protocol::Status> freed;
  std::lock_guard lock(mutex_);
  if (spare_) {
    freed = std::move(box);
  } else {
    spare_ = std::move(box);
  }
}

void ipc_writer_thread(std::shared_ptr<protocol::ByteSink> output, EventReceiver events,
                       std::shared_ptr<std::atomic<bool>> stop_flag,
                       std::shared_ptr<StatusBoxes> boxes) {
  try {
    std::string line;
    line.reserve(8192);
    protocol::StatusWriter statuses;
    while (auto event = events.receive()) {
      // Clearing keeps the string's storage for the next event.
      line.clear();
      protocol::write_ipc_message(line, *event, statuses);
      line.push_back('\n');
      // One write per event: the line leaves whole, nothing waits in a buffer.
      if (!output->write_all(line)) break;
      // The record is given away only after its line has been written, as the line is built from
      // it. Without a box store it is freed with the event.
      if (auto* status = std::get_if<protocol::StatusEvent>(&*event); status && boxes) {
        boxes->give(std::move(status->status));
      }
    }
  } catch (...) {
    // Treated as a failed write: the engine stops.
  }
  // The receiver goes first, so whoever sees the stop flag set finds the queue already closed.
  events.reset();
  stop_flag->store(true);
}

namespace {

// What a poll saw, kept to recognise an unchanged file. For a failed read, `text` holds the error
// message.
struct Snapshot {
  std::filesystem::path path;
  std::uint64_t generation = 0;  // of the target, so a target set afresh is read afresh
  bool failed = false;
  std::string text;
};

}  // namespace

void profile_watcher_thread(InboundSender inbound, std::shared_ptr<std::atomic<bool>> stop_flag,
                            std::shared_ptr<ProfileWatchTarget> target,
                            std::chrono::milliseconds period) {
  std::optional<Snapshot> memory;
  while (!stop_flag->load()) {
    try {
      if (auto [path, generation] = target->watched(); path) {
        Snapshot poll{*path, generation, false, {}};
        if (auto text = records::read_text_file(*path)) {
          poll.text = std::move(*text);
        } else {
          poll.failed = true;
          poll.text = text.error().message;
        }
        // `failed` is compared as well, so a file whose contents happen to equal an error message
        // still counts as a change.
        const bool same = memory && memory->path == poll.path &&
                          memory->generation == poll.generation && memory->failed == poll.failed &&
                          memory->text == poll.text;
        if (!same) {
          // Starts as a failure carrying the poll's text, which is already the final answer when
          // the read failed; otherwise the parsed profile or its error replaces it.
          auto result = std::make_unique<std::expected<records::Profile, std::string>>(
              std::unexpected(poll.text));
          if (!poll.failed) {
            auto profile = engine::parse_and_check_profile(poll.text);
            if (profile) {
              *result = std::move(*profile);
            } else {
              *result = std::unexpected(profile.error().render());
            }
          }
          // Remembered only once delivered: after a refused send the next poll sees the content as
          // new and tries again.
          if (inbound.send(Inbound{ProfileChanged{poll.path, std::move(result)}})) {
            memory = std::move(poll);
          }
        }
      } else {
        memory.reset();
      }
    } catch (...) {
      // A failed poll is forgotten; the next one starts afresh.
      memory.reset();
    }
    // Closing the target ends the pause early; setting the stop flag alone is noticed only after
    // the pause has run out.
    if (!target->pause(period)) break;
  }
}

PipeByteStream::PipeByteStream(std::unique_ptr<platform::PipeReader> reader)
    : reader_(std::move(reader)), buffer_(65536) {}
// Defined here because the header only forward-declares the pipe classes, and a unique_ptr needs
// the complete type to delete its object.
PipeByteStream::~PipeByteStream() = default;

// Reads only when the buffer is used up; until then it returns the unconsumed bytes again. The
// span points into the buffer, so a later read overwrites what it shows.
std::expected<std::span<const char>, codec::Error> PipeByteStream::fill() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    auto n = reader_->read(buffer_.data(), buffer_.size());
    if (!n) return std::unexpected(codec::Error(std::move(n.error())));
    end_ = *n;
  }
  return std::span<const char>(buffer_.data() + begin_, end_ - begin_);
}

void PipeByteStream::consume(std::size_t count) {
  // Limited to the filled part: with 10 of 100 bytes consumed, consuming 200 more stops at 100.
  begin_ = std::min(end_, begin_ + count);
}

PipeByteSink::PipeByteSink(std::unique_ptr<platform::PipeWriter> writer)
    : writer_(std::move(writer)) {}
PipeByteSink::~PipeByteSink() = default;

std::expected<void, codec::Error> PipeByteSink::write_all(std::string_view bytes) {
  auto written = writer_->write_all(bytes);
  if (!written) return std::unexpected(codec::Error(std::move(written.error())));
  return {};
}

}  // namespace pivora::host
