# Entry points: `make test` (sanitizer build, every test), `make bench` (Release benchmarks),
# `make run` (the desktop program with its engine on a scripted controller) and `make run-engine`
# (the engine alone).
.PHONY: test bench profile run run-engine fuzz fuzz-smoke deps clean

GENERATOR := -G Ninja
JOBS ?= $(shell nproc)
# Tests run four more at once than there are cores: the browser files and the process tests spend
# much of their time waiting for pages and children, so a core would otherwise sit idle. Three of
# the places go to the browser files' lanes, which start first; with two more than the cores, the
# rest of a 2-core machine's tests ran one at a time beside them, with a third of the CPU idle.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) + 4 )))
FUZZ_SMOKE_JOBS ?= $(shell echo $$(( ($$(nproc) + 3) / 4 )))
# One compile more than there are cores keeps them busy while another job links or writes.
BUILD_JOBS ?= $(shell echo $$(( $$(nproc) + 1 )))

deps:
	@scripts/install-deps

build/asan/build.ninja: | deps
	cmake -S . -B build/asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DPIVORA_SANITIZE=ON -DPIVORA_BENCH=OFF

# Prints the wall time of the build and of the tests at its end, pass or fail, so a slow step
# shows before it reaches CI's limit.
# use_tls=0: the leak checker's walk of the SDL library's dynamic thread-local blocks can crash at
# exit (it depends on the binary's layout). Thread-locals then hold no roots, which can only report
# more leaks; the one glibc keeps there (dlerror's text) is suppressed.
# With FUZZ_SMOKE=1 (CI) the fuzz smoke run (see fuzz-smoke) runs beside the tests, a target at a
# time for every four cores: the tests leave about a third of the machine idle while they wait for
# pages and children, and with one target at a time on 8 cores the smoke run outlasted them.
# Its output follows the tests', and its failure fails the run.
test: deps build/asan/build.ninja
	@start=$$(date +%s); cmake --build build/asan -j $(BUILD_JOBS); rc=$$?; built=$$(date +%s); \
	smoke=; \
	if [ $$rc -eq 0 ]; then \
	  if [ -n "$(FUZZ_SMOKE)" ]; then \
	    fuzz/run build/asan $(FUZZ_SMOKE_SECONDS) $(FUZZ_SMOKE_JOBS) >build/asan/fuzz-smoke.log 2>&1 & smoke=$$!; \
	  fi; \
	  (cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=use_tls=0:suppressions=$(CURDIR)/cmake/lsan.supp \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure -j $(TEST_JOBS)); rc=$$?; \
	  if [ -n "$$smoke" ]; then \
	    wait $$smoke; smoke_rc=$$?; cat build/asan/fuzz-smoke.log; \
	    if [ $$rc -eq 0 ]; then rc=$$smoke_rc; fi; \
	  fi; \
	fi; done=$$(date +%s); \
	echo "make test: build $$((built - start)) s, tests $$((done - built)) s$${smoke:+ (the fuzz smoke run beside them)}"; \
	exit $$rc

# The Release programs are laid out and inlined by a profile of the engine's own run: an
# instrumented build (build/profile) of the engine, the SDL3 stand-in and the engine's benchmarks
# plays a still controller and one in hand, then runs those benchmarks briefly
# (bench/profile_engine.py), and build/release compiles by its counts. The engine in
# hand then costs about a quarter less CPU than without them (bench/engine_at_rest.py --together);
# it is the same code, so a Release folder built without a profile behaves alike, only slower.
# The counts are used only beside the stamp a finished run writes last (build/profile-data/
# profile.stamp). The compiler cache serves neither folder's objects, so a first `make bench`
# is two full builds.
PROFILE_DIR := $(CURDIR)/build/profile-data
build/profile/build.ninja: | deps
	cmake -S . -B build/profile $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DPIVORA_TESTS=OFF \
	  -DPIVORA_PROFILE=generate -DPIVORA_PROFILE_DIR=$(PROFILE_DIR)

PROFILE_BENCHES := engine_bench engine_events_bench actions_bench graph_tick_bench runtime_bench \
  protocol_bench
profile: deps build/profile/build.ninja
	cmake --build build/profile -j $(JOBS) --target tessel pivora_sdl3_stub $(PROFILE_BENCHES)
	bench/profile_engine.py build/profile $(PROFILE_DIR) $(PROFILE_BENCHES)

build/release/build.ninja: | deps
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DPIVORA_TESTS=OFF \
	  -DPIVORA_PROFILE=use -DPIVORA_PROFILE_DIR=$(PROFILE_DIR)

# Configured again, so that a folder configured before the profile was first taken uses it.
bench: deps profile build/release/build.ninja
	cmake -S . -B build/release -DPIVORA_PROFILE=use -DPIVORA_PROFILE_DIR=$(PROFILE_DIR) >/dev/null
	cmake --build build/release -j $(JOBS)
	@set -e; for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

# The desktop program with its engine on the SDL3 stand-in playing the demo's scripted controller:
# a window on a desktop, else the address of the page for a browser. Ctrl-C ends both programs.
# PIVORA_DATA_DIR and PIVORA_SDL_STUB_SCRIPT from the environment win.
RUN_DATA_DIR := $(CURDIR)/build/run/data
RUN_STUB_SCRIPT := $(CURDIR)/host/demo/desktop_session.jsonl
# The scripted controller is plugged into the simulated machine first, as Windows lists a plugged
# controller, so that automatic hiding finds it; the drivers come from the program's guide.
run: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target pivora pivora_sim_plug
	PIVORA_DATA_DIR="$${PIVORA_DATA_DIR:-$(RUN_DATA_DIR)}" build/release/platform/pivora_sim_plug
	PIVORA_DATA_DIR="$${PIVORA_DATA_DIR:-$(RUN_DATA_DIR)}" \
	  PIVORA_SDL_STUB_SCRIPT="$${PIVORA_SDL_STUB_SCRIPT:-$(RUN_STUB_SCRIPT)}" \
	  exec build/release/desktop/program/pivora

# Watch the engine alone map a scripted controller (host/demo/).
run-engine: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target tessel_demo
	build/release/host/demo/tessel_demo

FUZZ_SECONDS ?= 60
# -O2: the sanitizers find the same faults at either level, and against -O1 a parser target runs
# an eighth to a quarter more inputs a second (fewer blocks, so fewer coverage calls, per input).
build/fuzz/build.ninja: | deps
	cmake -S . -B build/fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O2 -g1" -DPIVORA_SANITIZE=ON -DPIVORA_FUZZ=ON -DPIVORA_BENCH=OFF -DPIVORA_TESTS=OFF

# Runs every fuzz target for FUZZ_SECONDS, JOBS at once, from its seed corpus; new inputs land
# in build/fuzz/corpus.
FUZZ_SMOKE_SECONDS ?= 3
fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target fuzz_programs
	fuzz/run build/fuzz $(FUZZ_SECONDS) $(JOBS)

# CI's smoke run takes the fuzz programs of the test build (make test builds them to replay their
# seeds): not instrumented, so its mutations are blind, but it costs no second build of the tree.
fuzz-smoke: build/asan/build.ninja
	cmake --build build/asan -j $(JOBS) --target fuzz_programs
	fuzz/run build/asan $(FUZZ_SMOKE_SECONDS) $(JOBS)

clean:
	rm -rf build
