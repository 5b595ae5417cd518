// The program's entry and set-up on the fake shell: the single instance, the set-up's order and
// warnings, the engine it starts, the main window's end, the exit and the pending installer.
#include "desktop/app/entry.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <future>
#include <sstream>
#include <thread>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/context/chosen_paths.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "desktop/store/pending_import.h"
#include "desktop/store/test_support.h"

namespace pivora::desktop::assets {
const AssetTable& test_asset_table();
}  // namespace pivora::desktop::assets

namespace pivora::desktop::app {
namespace {

using platform::testing::eventually;
using store::testing::get;
using store::testing::put;
using testing::FakeShell;
using testing::Journal;

// Records which hooks ran, in order, and keeps what the entry hands them.
class RecordingHooks final : public AppHooks {
 public:
  explicit RecordingHooks(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void register_entry_states(platform::Shell&, std::shared_ptr<PendingInstaller> p) override {
    journal_->add("entry states");
    pending = std::move(p);
  }
  void stop_recording_source(platform::Shell&) override { journal_->add("recording stopped"); }
  void start_notice_thread(const AppState&) override { journal_->add("notice thread"); }
  void register_binding_windows(platform::Shell& shell) override {
    journal_->add(std::string("binding windows, state ") +
                  (shell.state<AppState>() ? "registered" : "missing"));
  }
  void start_policy_thread(AppState) override { journal_->add("policy thread"); }
  std::optional<std::string> apply_overlay_settings(const AppState& state,
                                                    const ControllerOverlaySettings&) override {
    const bool held = !state.control_lock->try_lock();
    if (!held) state.control_lock->unlock();
    journal_->add(std::string("overlay, control lock ") + (held ? "held" : "free"));
    return overlay_failure;
  }
  std::shared_ptr<PendingInstaller> pending;
  std::optional<std::string> overlay_failure;

 private:
  std::shared_ptr<Journal> journal_;
};

class NamedMutex final : public platform::NamedMutexHandle {
 public:
  explicit NamedMutex(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~NamedMutex() override { journal_->add("mutex closed"); }

 private:
  std::shared_ptr<Journal> journal_;
};

class EntryTest : public engine_client::testing::EngineFixture {
 protected:
  SetupOptions setup_options() {
    SetupOptions o;
    o.data_dir = [this] { return std::expected<std::filesystem::path, std::string>(data()); };
    o.resource_dir = [this] {
      return std::expected<std::filesystem::path, std::string>(resources());
    };
    o.engine_manifest = manifest();
    o.hooks = hooks_;
    return o;
  }

  // The entry over a fake shell, a mutex that reports its end and a launcher that records.
  EntryOptions entry_options(bool already_running = false) {
    EntryOptions o;
    o.create_mutex = [this, already_running](std::string_view name) {
      journal_->add("mutex " + std::string(name));
      return std::expected<platform::CreatedMutex, std::string>(
          platform::CreatedMutex{std::make_unique<NamedMutex>(journal_), already_running});
    };
    o.open_shell = [this](platform::ShellSpec spec) {
      auto shell = std::make_unique<FakeShell>(std::move(spec), journal_);
      shell_ = shell.get();
      return std::expected<std::unique_ptr<platform::Shell>, std::string>(std::move(shell));
    };
    o.assets = &assets::test_asset_table();
    o.setup = setup_options();
    o.launch = [this](const std::filesystem::path& program) -> std::expected<void, std::string> {
      journal_->add("launch " + program.string());
      if (launch_fails_) return std::unexpected(std::string("no such file"));
      return {};
    };
    return o;
  }

  // Runs the entry on a thread of its own until set-up has registered the state.
  std::future<int> start_entry(EntryOptions options) {
    auto done = std::async(std::launch::async, [options = std::move(options)]() mutable {
      return run_entry(std::move(options));
    });
    EXPECT_TRUE(
        eventually([&] { return shell_.load() != nullptr && shell_.load()->state<AppState>(); }));
    // The paths the dialogs give are there for the commands that read or write a picked file.
    EXPECT_TRUE(shell_.load()->state<context::ChosenPaths>());
    return done;
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<RecordingHooks> hooks_ = std::make_shared<RecordingHooks>(journal_);
  std::atomic<FakeShell*> shell_{nullptr};
  bool launch_fails_ = false;
};

TEST_F(EntryTest, ASecondInstanceEndsAtOnceWithoutAShellSayingWhyInOneLine) {
  std::ostringstream second_errors;
  auto second = entry_options(true);
  second.errors = &second_errors;
  EXPECT_EQ(run_entry(std::move(second)), 0);
  EXPECT_EQ(shell_.load(), nullptr);
  EXPECT_EQ(journal_->lines(), (std::vector<std::string>{"mutex Local\\PivoraUI", "mutex closed"}));
  EXPECT_EQ(second_errors.str(), std::string(kAlreadyRunning) + "\n");

  std::ostringstream failing_errors;
  auto failing = entry_options();
  failing.errors = &failing_errors;
  failing.create_mutex = [](std::string_view) {
    return std::expected<platform::CreatedMutex, std::string>(std::unexpected("refused"));
  };
  EXPECT_EQ(run_entry(std::move(failing)), 0);
  EXPECT_EQ(shell_.load(), nullptr);
  EXPECT_EQ(failing_errors.str(), "pivora: the single-instance lock cannot be taken: refused\n");
}

// A context that cannot be made ends the program with status 101 and one line, before any
// window or set-up; the instance lock is let go on the way out.
TEST_F(EntryTest, AFailedContextEndsWithStatus101AndOneLine) {
  std::ostringstream errors;
  auto options = entry_options();
  options.errors = &errors;
  options.create_context = [](assets::EmbeddedAssets, context::ContextSources) {
    return std::expected<context::AppContext, std::string>(std::unexpected(
        std::string("the generated application context failed during creation: no icon")));
  };
  EXPECT_EQ(run_entry(std::move(options)), kContextFailedStatus);
  EXPECT_EQ(kContextFailedStatus, 101);
  EXPECT_EQ(shell_.load(), nullptr);
  EXPECT_EQ(errors.str(),
            "pivora: the generated application context failed during creation: no icon\n");
  EXPECT_EQ(journal_->lines(), (std::vector<std::string>{"mutex Local\\PivoraUI", "mutex closed"}));
}

TEST_F(EntryTest, AFirstRunLaysOutTheStoreAndStartsTheEngineWithItsDataDirectory) {
  // Empty but for the script the fake engine reads from the data directory it is handed.
  FakeShell shell(platform::ShellSpec{}, journal_);
  script("hello\nstatus idle\nlisten\n");
  Started started;
  ASSERT_TRUE(setup_app(shell, setup_options(), started));
  const auto state = shell.state<AppState>();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->warnings.empty());
  EXPECT_EQ(state->settings_copy(), Settings::default_record());
  EXPECT_TRUE(std::filesystem::exists(data() / "profiles" / "gyro.toml"));
  EXPECT_TRUE(std::filesystem::exists(data() / "initialized"));
  EXPECT_EQ(state->data_dir(), data());

  ASSERT_TRUE(eventually([&] { return recorded("starts.log").size() == 1; }));
  EXPECT_EQ(recorded("starts.log")[0], "--sdl " + (resources() / "libSDL3.so.0").string() + " | " +
                                           resources().string() + " | " + data().string());
  ASSERT_TRUE(eventually([&] {
    for (const auto& [event, payload] : shell.emitted()) {
      if (event == "engine-status") return true;
    }
    return false;
  }));
  EXPECT_TRUE(eventually([&] { return started.engine->snapshot().engine_ready; }));
  EXPECT_TRUE(eventually([&] { return journal_->lines().size() == 4; }));
  // The overlay task runs on a worker of its own, so it may finish before or after the policy
  // thread is started; the set-up steps themselves come in order.
  auto lines = journal_->lines();
  const auto overlay = std::ranges::find(lines, "overlay, control lock held");
  ASSERT_NE(overlay, lines.end());
  lines.erase(overlay);
  EXPECT_EQ(lines, (std::vector<std::string>{"notice thread", "binding windows, state registered",
                                             "policy thread"}));

  on_exit(shell, started);
  EXPECT_TRUE(started.engine->exiting());
  EXPECT_FALSE(started.engine->holds_process());
  EXPECT_TRUE(state->notice->closing);
  EXPECT_EQ(journal_->lines().back(), "recording stopped");
  client_ = started.engine;  // the fixture waits for its readers
}

TEST_F(EntryTest, ImportAndSettingsFailuresBecomeWarningsInThatOrder) {
  put(data() / "pending-game-import.json", "{ not json");
  put(data() / "settings.json", "[1, 2");
  FakeShell shell(platform::ShellSpec{});
  Started started;
  ASSERT_TRUE(setup_app(shell, setup_options(), started));
  client_ = started.engine;
  const auto state = shell.state<AppState>();
  ASSERT_EQ(state->warnings.size(), 2u);
  EXPECT_EQ(state->warnings[0],
            store::read_pending_game_import(store::Store(data())).error().render());
  EXPECT_TRUE(
      state->warnings[1].starts_with("设置文件损坏，原文件已保留。请在运行与恢复中恢复设置备份："))
      << state->warnings[1];
  EXPECT_EQ(state->settings_copy(), Settings::default_record());
  EXPECT_EQ(get(data() / "settings.json"), "[1, 2");  // left as it was
  on_exit(shell, started);
}

TEST_F(EntryTest, MissingEngineFilesLeaveTheProgramRunningWithTheMessage) {
  const auto options = setup_options();
  std::filesystem::remove(program());
  FakeShell shell(platform::ShellSpec{});
  Started started;
  ASSERT_TRUE(setup_app(shell, options, started));
  client_ = started.engine;
  const auto snapshot = started.engine->snapshot();
  EXPECT_EQ(snapshot.status.message, engine_client::kEngineFilesMissing);
  EXPECT_EQ(snapshot.status.state, "idle");
  EXPECT_EQ(snapshot.logs, std::vector<std::string>{engine_client::kEngineFilesMissing});
  EXPECT_FALSE(started.engine->holds_process());
  on_exit(shell, started);
}

TEST_F(EntryTest, SetUpStopsOnlyWithoutDataDirectoryOrStore) {
  struct Case {
    const char* what;
    std::function<void(SetupOptions&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no data directory",
       [](SetupOptions& o) {
         o.data_dir = [] {
           return std::expected<std::filesystem::path, std::string>(
               std::unexpected("PIVORA_DATA_DIR \"x\" is not an absolute path"));
         };
       },
       "PIVORA_DATA_DIR \"x\" is not an absolute path"},
      {"a profiles folder that cannot be made",
       [this](SetupOptions&) { put(data() / "profiles", "a file in the way"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeShell shell(platform::ShellSpec{});
    auto options = setup_options();
    c.change(options);
    Started started;
    const auto done = setup_app(shell, options, started);
    ASSERT_FALSE(done);
    if (!c.error.empty()) {
      EXPECT_EQ(done.error(), c.error);
    }
    EXPECT_FALSE(shell.state<AppState>());
  }
}

TEST_F(EntryTest, ClosingTheMainWindowClosesTheToolWindowsAndEndsTheProgram) {
  auto running = start_entry(entry_options());
  FakeShell& shell = *shell_.load();
  shell.run_on_loop([&shell] {
    for (const char* label : {"controller-overlay", "other", "binding-window"}) {
      platform::WebViewWindowSpec spec;
      spec.label = label;
      (void)shell.create_window(spec);
    }
    platform::NativeWindowSpec native;
    native.label = "game-calibration";
    (void)shell.create_native_window(native);
  });
  ASSERT_TRUE(eventually([&] { return shell.labels().size() == 5; }));
  shell.end_window("main");
  ASSERT_TRUE(eventually([&] { return shell.labels() == std::vector<std::string>{"other"}; }));
  shell.end_window("other");
  EXPECT_EQ(running.get(), 0);
  std::vector<std::string> destroyed;
  for (const auto& line : journal_->lines()) {
    if (line.starts_with("destroyed ")) destroyed.push_back(line);
  }
  EXPECT_EQ(destroyed,
            (std::vector<std::string>{"destroyed main", "destroyed binding-window",
                                      "destroyed game-calibration", "destroyed controller-overlay",
                                      "destroyed other"}));
}

TEST_F(EntryTest, APendingInstallerStartsAfterTheLoopAndTheMutex) {
  struct Case {
    const char* what;
    bool fails;
    std::filesystem::path installer;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {"it starts",
       false,
       "/downloads/pivora-setup.exe",
       {"loop ended", "mutex closed", "launch /downloads/pivora-setup.exe"}},
      {"it cannot start: its folder is opened",
       true,
       "/downloads/pivora-setup.exe",
       {"loop ended", "mutex closed", "launch /downloads/pivora-setup.exe", "opened /downloads"}},
      {"a bare name: the current folder",
       true,
       "setup.exe",
       {"loop ended", "mutex closed", "launch setup.exe", "opened ."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal_ = std::make_shared<Journal>();
    hooks_ = std::make_shared<RecordingHooks>(journal_);
    shell_ = nullptr;
    launch_fails_ = c.fails;
    auto running = start_entry(entry_options());
    {
      std::lock_guard hold(hooks_->pending->lock);
      hooks_->pending->path = c.installer;
    }
    shell_.load()->exit(0);
    EXPECT_EQ(running.get(), 0);
    const auto lines = journal_->lines();
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.tail.size(), lines.end()), c.tail);
    // The exit handler ran inside the loop, before its end.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "recording stopped"), lines.end());
  }
}

TEST_F(EntryTest, ARequestToEndStopsTheLoopTheOrdinaryWay) {
  auto options = entry_options();
  auto stop = std::make_shared<StopRelay>();
  options.stop = stop;
  auto running = start_entry(std::move(options));
  stop->request();
  EXPECT_EQ(running.get(), 0);
  const auto lines = journal_->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "recording stopped"), lines.end());

  // A request before the shell runs: no loop, no set-up.
  journal_ = std::make_shared<Journal>();
  hooks_ = std::make_shared<RecordingHooks>(journal_);
  auto early = entry_options();
  auto stopped = std::make_shared<StopRelay>();
  stopped->request();
  early.stop = stopped;
  EXPECT_EQ(run_entry(std::move(early)), 0);
  EXPECT_EQ(journal_->lines(),
            (std::vector<std::string>{"mutex Local\\PivoraUI", "entry states", "mutex closed"}));
}

}  // namespace
}  // namespace pivora::desktop::app
