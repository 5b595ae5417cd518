// JoyShockMapper tabs: the input is split at NUL bytes into the active tab's text, the texts of
// other tabs (named t1, t2, ...) and, when a part starts with "@", a macro port ("@Name=pin").
// Every line gets exactly one result, compiling twice gives the same program, and the program
// then runs a few binding ticks on presses taken from the input's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/engine/eval/modules/jsm/bind.h"
#include "tavix/engine/eval/modules/jsm/parse.h"

namespace {

using namespace tavix::engine::eval::jsm;

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return text.back() == '\n' ? n : n + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = input.find('\0', start);
    parts.push_back(input.substr(start, nul == std::string_view::npos ? input.npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  const std::string_view active = parts[0];
  std::vector<JsmTab> tabs{{"main", std::string(active)}};
  std::vector<JsmPortRef> ports;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view p = parts[i];
    if (p.starts_with('@')) {
      const std::size_t eq = p.find('=');
      ports.push_back(
          JsmPortRef{std::string(p.substr(1, eq == p.npos ? p.npos : eq - 1)),
                     eq == p.npos ? std::string("macro:00000001") : std::string(p.substr(eq + 1))});
    } else {
      tabs.push_back(JsmTab{"t" + std::to_string(i), std::string(p)});
    }
  }
  const JsmProgram program = compile_jsm_tab(active, tabs, ports);
  if (program.lines.size() != line_count(active)) std::abort();
  const JsmProgram again = compile_jsm_tab(active, tabs, ports);
  if (!(again == program) && program.settings == program.settings) std::abort();

  const JsmBindProgram bind = prepare_jsm_bind_program(program);
  JsmBindState state = JsmBindState::new_for_program(bind, {}, {});
  for (std::size_t tick = 0; tick < 16; ++tick) {
    auto pressed = [&](const JsmTarget& t) {
      const std::size_t i = (tick * 7 + t.code) % (size == 0 ? 1 : size);
      return size > 0 && (data[i] & 1u) != 0;
    };
    auto pad = [&](const JsmTarget& t) { return size > 0 && (data[t.code % size] & 0x80u) != 0; };
    const JsmBindOutput& out =
        jsm_bind_tick(state, bind, pressed, program.settings.timing, 1.0f / 128.0f, pad);
    if (out.active.size() != bind.outputs.size()) std::abort();
  }
  return 0;
}
