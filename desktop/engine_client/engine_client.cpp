#include "desktop/engine_client/engine_client.h"

#include <thread>
#include <variant>

#include "desktop/components/manifests.h"
#include "desktop/engine_client/error_texts.h"
#include "desktop/engine_client/readers.h"
#include "desktop/records/engine_lines.h"

namespace pivora::desktop::engine_client {

namespace {

constexpr std::size_t kStatusButtons = 26;

// The engine's standard input as the request writer's sink. A refused line writes nothing; a
// write that fails in the pipe is remembered, since part of a line may have gone through.
class InputSink final : public protocol::ByteSink {
 public:
  explicit InputSink(platform::PipeWriter& writer) : writer_(writer) {}
  std::expected<void, codec::Error> write_all(std::string_view bytes) override {
    auto written = writer_.write_all(bytes);
    if (written) return {};
    failed_ = true;
    return std::unexpected(codec::Error(std::move(written.error())));
  }
  bool failed() const { return failed_; }

 private:
  platform::PipeWriter& writer_;
  bool failed_ = false;
};

}  // namespace

std::chrono::milliseconds reply_timeout(const Timing& timing, const protocol::Command& command) {
  if (std::holds_alternative<protocol::Start>(command) ||
      std::holds_alternative<protocol::Apply>(command) ||
      std::holds_alternative<protocol::ApplyCursor>(command)) {
    return timing.long_reply;
  }
  if (std::holds_alternative<protocol::RecoverVisibility>(command)) return timing.visibility_reply;
  return timing.reply;
}

protocol::Status initial_status() {
  protocol::Status status;
  status.state = "idle";
  status.message = kEngineIdleMessage;
  status.buttons.assign(kStatusButtons, false);
  return status;
}

bool engine_active(const protocol::Status& status) {
  if (status.ui_navigation) return false;
  static constexpr std::string_view kBusy[] = {"running",        "observing",        "waiting",
                                               "calibrating",    "preparing_output", "capturing",
                                               "capture_release"};
  for (const auto state : kBusy) {
    if (status.state == state) return true;
  }
  return false;
}

EngineClient::EngineClient(Options options)
    : paths_(std::move(options.paths)),
      timing_(options.timing),
      host_(options.host ? std::move(options.host) : std::make_shared<EngineHost>()),
      clock_(options.clock != nullptr ? options.clock : &platform::system_monotonic_clock()) {
  snapshot_.status = initial_status();
  last_activity_ = clock_->now();
  // Writing to an engine that has died must fail the request, not end this program.
  platform::ignore_broken_pipe_signal();
}

std::shared_ptr<EngineClient> EngineClient::create(Options options) {
  return std::shared_ptr<EngineClient>(new EngineClient(std::move(options)));
}

std::expected<void, std::string> EngineClient::start() {
  if (exiting_) return std::unexpected(kAppExiting);
  if (!paths_.resource_dir) return std::unexpected(kEngineFilesMissing);
  auto resources = paths_.resource_dir();
  if (!resources) return std::unexpected(std::move(resources.error()));
  const auto program = *resources / components::kEngineProgramName;
  const auto sdl = *resources / kSdlLibraryName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec) ||
      !std::filesystem::is_regular_file(sdl, ec)) {
    return std::unexpected(kEngineFilesMissing);
  }
  // Held open until the process has started from it.
  auto verified = components::verify_engine_integrity(program, paths_.manifest);
  if (!verified) return std::unexpected(std::move(verified.error()));

  const std::uint64_t generation = ++generation_;
  auto data_dir = paths_.data_dir ? paths_.data_dir()
                                  : std::expected<std::filesystem::path, std::string>(
                                        std::unexpected(std::string("no data directory")));
  if (!data_dir) return std::unexpected(std::move(data_dir.error()));
  platform::SpawnOptions options;
  options.environment.emplace_back("PIVORA_DATA_DIR", data_dir->string());
  options.working_directory = program.parent_path();
  // Ctrl-C at the terminal reaches only this program, which then ends the engine by closing its
  // input, as at every exit; the engine never dies under the watchdog's eyes on its own.
  options.new_process_group = true;
  auto spawned = engine_spawn_error(
      platform::spawn_piped_from(**verified, program, {"--sdl", sdl.string()}, options));
  if (!spawned) return std::unexpected(std::move(spawned.error()));

  {
    std::lock_guard lock(input_lock_);
    if (stdin_) stdin_->close();
    stdin_ = std::move(spawned->input);
  }
  {
    std::lock_guard lock(process_lock_);
    child_ = std::move(spawned->process);
  }
  touch_activity();
  start_reader_threads(shared_from_this(), std::move(spawned->output), std::move(spawned->errors),
                       generation);
  return {};
}

void EngineClient::stop() {
  {
    std::lock_guard lock(input_lock_);
    if (stdin_) stdin_->close();
    stdin_.reset();
  }
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < timing_.stop_wait) {
    {
      std::lock_guard lock(process_lock_);
      if (!child_ || child_->has_exited()) break;
    }
    std::this_thread::sleep_for(timing_.stop_poll);
  }
  terminate();
}

void EngineClient::terminate() {
  {
    std::lock_guard lock(input_lock_);
    if (stdin_) stdin_->close();
    stdin_.reset();
  }
  std::unique_ptr<platform::ChildHandle> child;
  {
    std::lock_guard lock(process_lock_);
    child = std::move(child_);
  }
  if (child) child->kill_and_wait();
  {
    // Dropping the promises wakes every waiting request at once.
    std::lock_guard lock(request_lock_);
    pending_.clear();
  }
  set_ready(false);
  host_->request_window_refresh();
}

std::expected<void, std::string> EngineClient::restart() {
  if (exiting_) return std::unexpected(kAppExiting);
  terminate();
  {
    std::lock_guard lock(status_lock_);
    ++snapshot_.restart_count;
    snapshot_.status = initial_status();
    snapshot_.status.message = kEngineRecovered;
    snapshot_text_.changed(SnapshotText::restart_count | SnapshotText::status);
    status_received_at_.reset();
  }
  return start();
}

void EngineClient::exit() {
  exiting_ = true;
  std::lock_guard lock(lifecycle_);
  stop();
}

void EngineClient::drop_input() {
  // Called with the input lock held: the engine sees the end of its input and ends; the watchdog
  // then restarts it.
  if (stdin_) stdin_->close();
  stdin_.reset();
}

ReplyOutcome EngineClient::request(protocol::Command command) {
  const auto timeout = reply_timeout(timing_, command);
  const std::uint64_t id = next_request_id_++;
  std::future<ReplyOutcome> answer;
  {
    std::promise<ReplyOutcome> promise;
    answer = promise.get_future();
    std::lock_guard lock(request_lock_);
    pending_.insert_or_assign(id, std::move(promise));
  }
  std::expected<void, std::string> written;
  {
    std::lock_guard lock(input_lock_);
    if (!stdin_) {
      written = std::unexpected(kEngineNotStarted);
    } else {
      InputSink sink(*stdin_);
      written = write_request_line(sink, id, command);
      // Half a line may have reached the pipe: no later line may be joined to it.
      if (!written && sink.failed()) drop_input();
    }
  }
  const auto forget = [&] {
    std::lock_guard lock(request_lock_);
    pending_.erase(id);
  };
  if (!written) {
    forget();
    return std::unexpected(std::move(written.error()));
  }
  ReplyOutcome outcome = std::unexpected(kNoAnswer);
  if (answer.wait_for(timeout) == std::future_status::ready) {
    try {
      outcome = answer.get();
    } catch (const std::future_error&) {
      // The engine was terminated while this request waited.
    }
  }
  forget();
  return outcome;
}

std::expected<void, std::string> EngineClient::send(protocol::Command command) {
  auto outcome = request(std::move(command));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return {};
}

void EngineClient::deliver_reply(const protocol::Reply& reply) {
  std::optional<std::promise<ReplyOutcome>> waiter;
  {
    std::lock_guard lock(request_lock_);
    const auto it = pending_.find(reply.id);
    if (it == pending_.end()) return;
    waiter = std::move(it->second);
    pending_.erase(it);
  }
  if (reply.ok) {
    waiter->set_value(reply.measurement);
  } else {
    waiter->set_value(std::unexpected(reply.error ? *reply.error : std::string(kOperationFailed)));
  }
}

std::size_t EngineClient::pending_requests() const {
  std::lock_guard lock(request_lock_);
  return pending_.size();
}

void EngineClient::push_log(std::string line) {
  // An entry is one line: a line feed inside a text (an engine log message, or a decoder fault
  // quoting the bad line) is written as the two characters \n, so it cannot pass for an entry
  // of its own in the log or in exported diagnostics.
  for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2)) {
    line.replace(at, 1, "\\n");
  }
  std::lock_guard lock(status_lock_);
  snapshot_.logs.push_back(std::move(line));
  if (snapshot_.logs.size() > kLogLimit) snapshot_.logs.erase(snapshot_.logs.begin());
  snapshot_text_.changed(SnapshotText::logs);
}

EngineSnapshot EngineClient::snapshot() const {
  std::lock_guard lock(status_lock_);
  return snapshot_;
}

std::string EngineClient::snapshot_json() const {
  std::lock_guard lock(status_lock_);
  return snapshot_text_.text(snapshot_);
}

std::optional<platform::MonoInstant> EngineClient::status_received_at() const {
  std::lock_guard lock(status_lock_);
  return status_received_at_;
}

void EngineClient::read_snapshot(
    const std::function<void(const EngineSnapshot&, std::optional<platform::MonoInstant>)>& reader)
    const {
  std::lock_guard lock(status_lock_);
  reader(snapshot_, status_received_at_);
}

void EngineClient::update_snapshot(const std::function<void(EngineSnapshot&)>& change,
                                   unsigned changed) {
  std::lock_guard lock(status_lock_);
  change(snapshot_);
  snapshot_text_.changed(changed);
}

bool EngineClient::engine_active() const {
  std::lock_guard lock(status_lock_);
  return engine_client::engine_active(snapshot_.status);
}

void EngineClient::set_status_message(const std::string& message) {
  std::lock_guard lock(status_lock_);
  snapshot_.status.message = message;
  snapshot_text_.changed(SnapshotText::status);
}

bool EngineClient::holds_process() {
  std::lock_guard lock(process_lock_);
  return child_ != nullptr;
}

std::optional<bool> EngineClient::process_ended() {
  std::lock_guard lock(process_lock_);
  if (!child_) return std::nullopt;
  return child_->has_exited();
}

platform::MonoInstant EngineClient::last_activity() const {
  std::lock_guard lock(activity_lock_);
  return last_activity_;
}

void EngineClient::touch_activity() {
  const auto now = clock_->now();
  std::lock_guard lock(activity_lock_);
  last_activity_ = now;
}

void EngineClient::store_status(std::unique_ptr<protocol::Status> status) {
  const auto now = clock_->now();
  std::lock_guard lock(status_lock_);
  snapshot_.status = *status;
  snapshot_text_.changed(SnapshotText::status);
  status_received_at_ = now;
}

void EngineClient::store_devices(std::vector<protocol::Device> devices) {
  std::lock_guard lock(status_lock_);
  snapshot_.devices = std::move(devices);
  snapshot_text_.changed(SnapshotText::devices);
}

void EngineClient::set_ready(bool ready) {
  std::lock_guard lock(status_lock_);
  snapshot_.engine_ready = ready;
  snapshot_text_.changed(SnapshotText::engine_ready);
}

std::expected<void, std::string> start_engine(const std::shared_ptr<EngineClient>& client) {
  return client->start();
}

std::expected<void, std::string> restart_engine(const std::shared_ptr<EngineClient>& client) {
  return client->restart();
}

}  // namespace pivora::desktop::engine_client
