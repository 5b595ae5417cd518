#include "host/engine_main.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace pivora::host {
namespace {

// Records which mode ran with what; each mode's result is set by the test.
struct Recorder {
  std::string ran;
  std::uint32_t parent = 0;
  std::string token;
  std::uint8_t selector = 9;
  std::filesystem::path sdl;
  std::expected<void, Error> result;
  bool throw_in_engine = false;
  bool executable_known = true;

  ModeRunners runners() {
    ModeRunners r;
    r.hidmaestro_helper = [this](std::uint32_t p, const std::string& t, std::uint8_t s) {
      ran = "output_helper", parent = p, token = t, selector = s;
      return result;
    };
    r.hidhide_lease_helper = [this](std::uint32_t p, const std::string& t) {
      ran = "lease_helper", parent = p, token = t;
      return result;
    };
    r.guardian = [this] {
      ran = "guardian";
      return result;
    };
    r.self_test = [this](const std::filesystem::path& p) {
      ran = "self_test", sdl = p;
      return result;
    };
    r.list = [this](const std::filesystem::path& p) {
      ran = "list", sdl = p;
      return result;
    };
    r.engine = [this](const std::filesystem::path& p) -> std::expected<void, Error> {
      ran = "engine", sdl = p;
      if (throw_in_engine) throw std::runtime_error("boom");
      return result;
    };
    r.executable = [this]() -> std::expected<std::filesystem::path, std::string> {
      if (!executable_known) return std::unexpected("No such file or directory");
      return std::filesystem::path("/opt/pivora/tessel");
    };
    return r;
  }
};

// Runs the entry; returns the exit status and what it wrote on standard error.
std::pair<int, std::string> run(Recorder& rec, std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/pivora/tessel");
  std::FILE* err = std::tmpfile();
  const int status = engine_main(args, rec.runners(), err);
  std::rewind(err);
  std::string text;
  for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
  std::fclose(err);
  return {status, text};
}

TEST(EngineMain, ModeTable) {
  const std::string defaults = "/opt/pivora/libSDL3.so.0";
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    std::string sdl;  // for the modes that load SDL
  };
  const Case cases[] = {
      {{}, "engine", defaults},
      {{"--hidmaestro-output", "1234", "tok"}, "output_helper", ""},
      {{"--hidmaestro-install", "+42", "tok"}, "output_helper", ""},
      {{"--hidhide-lease", "7", "tok"}, "lease_helper", ""},
      // A helper switch after position 1 is an ordinary argument.
      {{"x", "--hidmaestro-output", "1", "t"}, "engine", defaults},
      {{"x", "--hidhide-lease", "1", "t"}, "engine", defaults},
      {{"--list", "--guardian"}, "guardian", ""},
      {{"--sdl", "a.so", "--guardian"}, "guardian", ""},
      {{"--list", "--self-test"}, "self_test", defaults},
      {{"--list"}, "list", defaults},
      {{"--list", "--sdl"}, "list", defaults},  // a trailing "--sdl" is ignored
      {{"--sdl", "/a/SDL3.so", "--sdl", "/b/SDL3.so", "--list"}, "list", "/a/SDL3.so"},
      {{"--sdl", "--list"}, "list", "--list"},  // "--list" is also the path
      {{"--self-test", "--sdl", "rel/SDL3.so"}, "self_test", "rel/SDL3.so"},
      {{"--sdl", "/c/SDL3.so"}, "engine", "/c/SDL3.so"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Recorder rec;
    const auto [status, err] = run(rec, c.args);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(rec.ran, c.mode);
    EXPECT_EQ(rec.sdl.string(), c.sdl);
  }

  // Arguments the selected mode gets.
  Recorder rec;
  run(rec, {"--hidmaestro-uninstall", "4294967295", "abc"});
  EXPECT_EQ(rec.parent, 4294967295u);
  EXPECT_EQ(rec.token, "abc");
  EXPECT_EQ(rec.selector, 2);
  run(rec, {"--hidmaestro-output", "+42", "t"});
  EXPECT_EQ(rec.parent, 42u);
  EXPECT_EQ(rec.selector, 0);
}

TEST(EngineMain, HelperArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--hidmaestro-output", "1234"}, "Invalid HIDMaestro helper arguments\n"},
      {{"--hidmaestro-install", "1", "t", "extra"}, "Invalid HIDMaestro helper arguments\n"},
      {{"--hidhide-lease", "1", "t", "extra"}, "Invalid visibility helper arguments\n"},
      {{"--hidhide-lease"}, "Invalid visibility helper arguments\n"},
      {{"--hidmaestro-output", "", "t"}, "cannot parse integer from empty string\n"},
      {{"--hidmaestro-output", "+", "t"}, "invalid digit found in string\n"},
      {{"--hidmaestro-output", "-", "t"}, "invalid digit found in string\n"},
      {{"--hidmaestro-output", "-42", "t"}, "invalid digit found in string\n"},
      {{"--hidmaestro-output", "++1", "t"}, "invalid digit found in string\n"},
      {{"--hidmaestro-output", " 1", "t"}, "invalid digit found in string\n"},
      {{"--hidhide-lease", "4294967296", "t"}, "number too large to fit in target type\n"},
      {{"--hidhide-lease", "99999999999999999999999", "t"},
       "number too large to fit in target type\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Recorder rec;
    const auto [status, err] = run(rec, c.args);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(rec.ran, "") << "no helper starts";
  }
  EXPECT_EQ(parse_parent_process_id("0004294967295"), 4294967295u);
}

TEST(EngineMain, FailuresAndTheFaultGuard) {
  Recorder rec;
  rec.result = std::unexpected(Error("Top", {"middle", "root"}));
  auto [status, err] = run(rec, {"--self-test"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Top: middle: root\n");

  Recorder thrower;
  thrower.throw_in_engine = true;
  std::tie(status, err) = run(thrower, {});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Engine panicked; output guardian will release held keys\n");

  // The default path needs the program's own path; without it no mode runs.
  Recorder lost;
  lost.executable_known = false;
  std::tie(status, err) = run(lost, {"--list"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(lost.ran, "");
  EXPECT_EQ(err, "Cannot find the engine program's own path: No such file or directory\n");
  // With "--sdl" or in a mode that loads no SDL it is not needed.
  std::tie(status, err) = run(lost, {"--guardian"});
  EXPECT_EQ(status, 0);
  std::tie(status, err) = run(lost, {"--list", "--sdl", "x"});
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pivora::host
