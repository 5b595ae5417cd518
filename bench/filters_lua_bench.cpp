// The filter scripts beside Lua 5.4 doing the same work in one process: the smoothing template
// and a 200-iteration loop, per sample, each with its host side (filling the sample, calling
// process, taking the three numbers back). The filter side runs under its operation allowance and
// its CPU-time deadline; Lua runs without a hook. Built when Lua 5.4's development files exist.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/filter_runs.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

using pivora::bench::make_config;
using pivora::bench::next_sample;
using pivora::bench::template_source;
using pivora::filters::FilterSample;

constexpr const char* kLoopScript =
    "fn process(s, p) { let i = 0; let x = 0.0; while i < 200 { x += s.x * 0.5; i += 1; } "
    "[x, 0, 0] }";

constexpr const char* kLuaSmoothing = R"(
function process(sample, params, this)
  local tau_ms = params.tau_ms or 12.0
  if tau_ms <= 0.0 then
    return {sample.x, sample.y, sample.z}
  end
  if this.x == nil then
    this.x = sample.x
    this.y = sample.y
    this.z = sample.z
  else
    local alpha = 1.0 - math.exp(-sample.dt / (tau_ms / 1000.0))
    this.x = this.x + alpha * (sample.x - this.x)
    this.y = this.y + alpha * (sample.y - this.y)
    this.z = this.z + alpha * (sample.z - this.z)
  end
  return {this.x, this.y, this.z}
end
)";

constexpr const char* kLuaLoop = R"(
function process(s, p, this)
  local i = 0
  local x = 0.0
  while i < 200 do
    x = x + s.x * 0.5
    i = i + 1
  end
  return {x, 0, 0}
end
)";

void set_number(lua_State* L, const char* key, double v) {
  lua_pushnumber(L, v);
  lua_setfield(L, -2, key);
}

void set_integer(lua_State* L, const char* key, lua_Integer v) {
  lua_pushinteger(L, v);
  lua_setfield(L, -2, key);
}

// The same host side as a filter run: one sample table written afresh for every call, the
// parameters, a state table kept between calls, and three numbers checked on the way back.
void run_lua(benchmark::State& state, const char* source, double tau_ms) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, source) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  lua_newtable(L);  // the sample, at index 1
  lua_pushstring(L, "raw_gyro");
  lua_setfield(L, 1, "stage");
  set_integer(L, "components", 3);
  lua_newtable(L);  // the parameters, at index 2
  set_number(L, "tau_ms", tau_ms);
  lua_newtable(L);  // the state, at index 3
  std::uint64_t i = 0, failures = 0;
  for (auto _ : state) {
    const FilterSample s = next_sample(i++);
    lua_pushvalue(L, 1);
    set_number(L, "x", s.x);
    set_number(L, "y", s.y);
    set_number(L, "z", s.z);
    set_number(L, "raw_x", s.raw_x);
    set_number(L, "raw_y", s.raw_y);
    set_number(L, "raw_z", s.raw_z);
    set_number(L, "accel_x", 0);
    set_number(L, "accel_y", 0);
    set_number(L, "accel_z", 0);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "accel_fresh");
    set_number(L, "dt", s.dt);
    set_integer(L, "host_ns", static_cast<lua_Integer>(s.host_ns));
    set_integer(L, "sensor_ns", static_cast<lua_Integer>(s.sensor_ns));
    lua_pop(L, 1);
    lua_getglobal(L, "process");
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    if (lua_pcall(L, 3, 1, 0) != LUA_OK || !lua_istable(L, -1)) {
      ++failures;
      lua_settop(L, 3);
      continue;
    }
    double out[3];
    for (int k = 0; k < 3; ++k) {
      lua_rawgeti(L, -1 - k, k + 1);
      int is_number = 0;
      out[k] = lua_tonumberx(L, -1, &is_number);
      failures += !is_number;
    }
    benchmark::DoNotOptimize(out);
    lua_settop(L, 3);
  }
  state.counters["failed_runs"] = static_cast<double>(failures);
  lua_close(L);
}

void BM_Smoothing_Filter(benchmark::State& state) {
  pivora::bench::run_filter(state,
                            make_config(template_source("smoothing.rhai"), {{"tau_ms", 12}}));
}
void BM_Smoothing_Lua(benchmark::State& state) {
  run_lua(state, kLuaSmoothing, 12);
}
void BM_Loop200_Filter(benchmark::State& state) {
  pivora::bench::run_filter(state, make_config(kLoopScript, {}));
}
void BM_Loop200_Lua(benchmark::State& state) {
  run_lua(state, kLuaLoop, 12);
}

}  // namespace

BENCHMARK(BM_Smoothing_Filter);
BENCHMARK(BM_Smoothing_Lua);
BENCHMARK(BM_Loop200_Filter);
BENCHMARK(BM_Loop200_Lua);
