// A stand-in for `tessel` that plays a script, for the engine client's tests. It reads
// $PIVORA_DATA_DIR/fake-engine.script, one step a line:
//   hello [N]            a greeting with protocol N (33 when left out)
//   out TEXT             TEXT on standard output as it is, after \n, \r, \\ and \xHH escapes
//   err TEXT             the same on standard error
//   status STATE         a status message with that state
//   devices N            a device list of N devices
//   log TEXT             a log message
//   read                 reads one request line (recorded in requests.log)
//   reply TEXT           TEXT with "{id}" replaced by the last request's id, and a line feed
//   serve                answers every request with an ok reply until standard input ends
//   answer TYPE FIELDS   from now on `serve` answers requests of that "type" with
//                        {"type":"reply","id":ID,FIELDS} instead (the last rule for a type counts)
//   listen               records requests without answering until standard input ends
//   sleep MS             pauses
//   exit N               ends with status N
//   hang                 pauses for good, whatever its input does
// Each start appends its arguments, working directory and data directory to starts.log.
// With "--hidmaestro-install PID TOKEN" or "--hidmaestro-uninstall PID TOKEN" it plays the
// maintenance helper instead and answers as $PIVORA_FAKE_HELPER_REPLY says: "ok", "ready",
// "error:TEXT", or "none" (it ends without answering).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "helper_pipe/helper_pipe.h"
#include "hidmaestro_output/messages.h"
#include "protocol/events.h"
#include "protocol/status.h"

namespace {

namespace hm = pivora::hidmaestro_output;
namespace protocol = pivora::protocol;

std::filesystem::path data_dir() {
  const char* dir = std::getenv("PIVORA_DATA_DIR");
  return dir != nullptr ? dir : ".";
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == 'x' && i + 2 < text.size() + 1) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += next;
    }
  }
  return out;
}

void write_out(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void write_event(const protocol::Event& event) {
  std::string line;
  protocol::write_ipc_message(line, event);
  write_out(line + "\n");
}

// The "type" of a request line; empty when it has none.
std::string request_type(const std::string& line) {
  const std::string key = "\"type\":\"";
  const auto at = line.find(key);
  if (at == std::string::npos) return {};
  const auto start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

std::string last_request_type;

// One request line, recorded; its id, or none at the end of input.
std::optional<std::string> read_request() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  last_request_type = request_type(line);
  std::ofstream(data_dir() / "requests.log", std::ios::app) << line << "\n";
  const auto at = line.find("\"id\":");
  if (at == std::string::npos) return std::string("0");
  const auto end = line.find_first_not_of("0123456789", at + 5);
  return line.substr(at + 5, end - at - 5);
}

int run_helper(const std::string& parent, const std::string& token) {
  auto client = pivora::helper_pipe::connect_parent_pipe(
      token, static_cast<std::uint32_t>(std::stoul(parent)));
  if (!client) return 2;
  pivora::helper_pipe::HelperPipe pipe(std::move(*client));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto got = pipe.try_receive<hm::Control>();
    if (!got) return 3;
    if (*got) break;
    if (std::chrono::steady_clock::now() > deadline) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const char* answer = std::getenv("PIVORA_FAKE_HELPER_REPLY");
  const std::string kind = answer != nullptr ? answer : "ok";
  if (kind == "none") return 5;
  if (kind == "ready") {
    (void)pipe.send(hm::Reply{hm::Ready{}});
  } else if (kind.rfind("error:", 0) == 0) {
    (void)pipe.send(hm::Reply{hm::Error{kind.substr(6)}});
  } else {
    (void)pipe.send(hm::Reply{hm::Ok{}});
  }
  // Ends once the other side closes its end.
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = pipe.try_receive<hm::Control>();
    if (!got) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && (std::string(argv[1]) == "--hidmaestro-install" ||
                    std::string(argv[1]) == "--hidmaestro-uninstall")) {
    return run_helper(argv[2], argv[3]);
  }
  {
    std::ofstream starts(data_dir() / "starts.log", std::ios::app);
    for (int i = 1; i < argc; ++i) starts << argv[i] << " ";
    starts << "| " << std::filesystem::current_path().string() << " | " << data_dir().string()
           << "\n";
  }
  std::ifstream script(data_dir() / "fake-engine.script");
  std::string step;
  std::string last_id = "0";
  std::map<std::string, std::string> answers;
  while (std::getline(script, step)) {
    const auto space = step.find(' ');
    const std::string word = step.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
    if (word == "hello") {
      write_event(protocol::Hello{
          rest.empty() ? protocol::kProtocolVersion : static_cast<std::uint32_t>(std::stoul(rest)),
          "0.0.0-fake"});
    } else if (word == "out") {
      write_out(unescape(rest));
    } else if (word == "err") {
      const std::string bytes = unescape(rest);
      std::fwrite(bytes.data(), 1, bytes.size(), stderr);
      std::fflush(stderr);
    } else if (word == "status") {
      auto status = std::make_unique<protocol::Status>();
      status->state = rest;
      status->buttons.assign(26, false);
      write_event(protocol::StatusEvent{std::move(status)});
    } else if (word == "devices") {
      write_event(protocol::DevicesEvent{std::vector<protocol::Device>(std::stoul(rest))});
    } else if (word == "log") {
      write_event(protocol::Log{rest});
    } else if (word == "read") {
      if (auto id = read_request()) last_id = *id;
    } else if (word == "reply") {
      std::string text = rest;
      if (const auto at = text.find("{id}"); at != std::string::npos) text.replace(at, 4, last_id);
      write_out(text + "\n");
    } else if (word == "answer") {
      const auto gap = rest.find(' ');
      answers[rest.substr(0, gap)] = gap == std::string::npos ? "" : rest.substr(gap + 1);
    } else if (word == "serve" || word == "listen") {
      while (auto id = read_request()) {
        if (word != "serve") continue;
        const auto rule = answers.find(last_request_type);
        const std::string fields = rule != answers.end() ? rule->second : R"("ok":true)";
        write_out(R"({"type":"reply","id":)" + *id + "," + fields + "}\n");
      }
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(rest)));
    } else if (word == "exit") {
      return std::stoi(rest);
    } else if (word == "hang") {
      for (;;) ::pause();
    }
  }
  return 0;
}
