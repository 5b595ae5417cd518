// Compiles the input as a filter script and runs it under the filter limits: the top-level
// statements, then process(sample, params) a few times with a state bound as `this`. Any
// crash, sanitizer report or hang is a fault; script errors are expected outcomes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filters/script/interpreter.h"

namespace script = pivora::filters::script;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 32768) return 0;  // filter sources are refused above 32 KiB before compiling
  std::string_view source(reinterpret_cast<const char*>(data), size);
  script::Limits limits;  // the defaults are the filter limits
  auto compiled = script::compile(source, limits);
  if (!compiled) {
    (void)compiled.error().to_string();
    return 0;
  }
  const script::Script& s = **compiled;
  script::Interpreter engine(limits);
  script::Globals globals;
  auto top = engine.run(s, globals);
  if (!top) (void)top.error().to_string();
  for (const auto& v : globals.variables()) (void)script::display(*v.value);

  auto process = s.find_function("process", 2);
  if (!process) return 0;
  script::Map sample;
  sample.set("x", script::Value::from_float(1.5));
  sample.set("y", script::Value::from_float(-2.0));
  sample.set("z", script::Value::from_float(0.0));
  sample.set("dt", script::Value::from_float(0.001));
  sample.set("host_ns", script::Value::from_int(1000));
  sample.set("stage", script::Value::from_string("raw_gyro"));
  script::Map params;
  params.set("tau_ms", script::Value::from_float(12));
  params.set("window", script::Value::from_float(5));
  script::Value args[2] = {script::Value::from_map(sample), script::Value::from_map(params)};
  script::Value state = script::Value::from_map({});
  for (int i = 0; i < 3; ++i) {
    auto r = engine.call(s, *process, args, &state);
    if (r) {
      (void)script::display(*r);
    } else {
      (void)r.error().to_string();
    }
  }
  (void)script::display(state);
  return 0;
}
