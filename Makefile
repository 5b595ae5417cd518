# Entry points: `make test` (sanitizer build, every test) and `make bench` (Release benchmarks).
.PHONY: test bench deps clean

GENERATOR := -G Ninja
JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build/asan/build.ninja: | deps
	cmake -S . -B build/asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DPIVORA_SANITIZE=ON -DPIVORA_BENCH=OFF

test: deps build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

build/release/build.ninja: | deps
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DPIVORA_TESTS=OFF

bench: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS)
	@set -e; for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build
