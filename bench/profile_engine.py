#!/usr/bin/env python3
"""Takes the run profile that the Release build is optimised by: the instrumented `tessel` of
BUILD (configured with PIVORA_PROFILE=generate) on its SDL3 stand-in, observing a controller that
lies still and then one in hand, each at 1000 Hz, as engine_at_rest.py measures them; then the
engine's benchmark programs briefly, for the paths a default profile does not take (many actions,
chords, module banks, layer switches, trial turns, the full status). The counts land in
PROFILE_DIR.

  profile_engine.py BUILD PROFILE_DIR [BENCH ...]

BENCH names a benchmark program of BUILD/bench to run after the engine (the Makefile's
PROFILE_BENCHES, which it also builds).

A profile newer than BUILD's programs is kept: the optimised build recompiles only what changed,
and the counts of what did not change would only be taken again. Counts left by an older build
are removed first, since they no longer match its code, and with them PROFILE_DIR/profile.stamp,
which is written again, last, only when every run succeeded: the optimised build uses the counts
only where it finds the stamp.
"""

import os
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_at_rest  # noqa: E402

# Long enough for the rest path's and the moving path's every step to be counted many times over.
RUNS = [(False, 8.0), (True, 20.0)]
STAMP = "profile.stamp"


def run_programs(tessel, sdl, benches):
    """The engine's runs and then the benchmarks; exits at the first that fails."""
    args = types.SimpleNamespace(sdl=sdl, emit=None, cpu=None)
    for moving, seconds in RUNS:
        with tempfile.TemporaryDirectory(prefix="profile-engine-") as data_dir:
            script = os.path.join(data_dir, "run.jsonl")
            engine_at_rest.write_script(script, moving, seconds + engine_at_rest.SCRIPT_MARGIN_S)
            device = engine_at_rest.list_device(args, tessel, sdl, data_dir, script)
            engine = engine_at_rest.Engine(args, tessel, data_dir, script, device, 1000)
            try:
                if not engine.ready.wait(60):
                    sys.exit(f"tessel did not start the session (state {engine.state})")
                time.sleep(seconds)
            finally:
                # The counts are written as the engine exits, so it is shut down, not killed.
                engine.stop()
            if engine.proc.returncode != 0:
                sys.exit(f"tessel exited with {engine.proc.returncode}: the profile is incomplete")
    # Each benchmark runs about 50 ms: enough to count its path, and the run stays short.
    for program in benches:
        done = subprocess.run([program, "--benchmark_min_time=0.05"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            sys.exit(f"{program} exited with {done.returncode}: the profile is incomplete")


def take_profile(profile_dir, tessel, run):
    """Takes the counts anew by `run`. The stamp tells the optimised build that the counts are
    whole: it goes before the old counts do and is written only once `run` has returned, so a run
    that fails or is stopped halfway leaves none, and the build then compiles as without a
    profile instead of by the part of one. It is written whole under another name and then
    renamed, so that no build sees it half written."""
    stamp = os.path.join(profile_dir, STAMP)
    os.makedirs(profile_dir, exist_ok=True)
    try:
        os.remove(stamp)
    except FileNotFoundError:
        pass
    for root, _, files in os.walk(profile_dir):
        for name in files:
            if name.endswith(".gcda"):
                os.remove(os.path.join(root, name))
    run()
    partial = stamp + ".new"
    with open(partial, "w") as f:
        f.write(f"{tessel}\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(partial, stamp)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: profile_engine.py BUILD PROFILE_DIR [BENCH ...]")
    build, profile_dir, bench_names = sys.argv[1], sys.argv[2], sys.argv[3:]
    tessel = os.path.join(build, "host", "tessel")
    sdl = os.path.join(build, "platform", "sdl3", "libSDL3.so.0")
    for path in (tessel, sdl):
        if not os.path.exists(path):
            sys.exit(f"{path}: not built (make profile builds it)")
    benches = [os.path.join(build, "bench", name) for name in bench_names]
    for program in benches:
        if not os.path.exists(program):
            sys.exit(f"{program}: not built (make profile builds it)")
    stamp = os.path.join(profile_dir, STAMP)
    newest = max(os.path.getmtime(p) for p in [tessel, sdl] + benches)
    if os.path.exists(stamp) and os.path.getmtime(stamp) >= newest:
        print(f"the profile in {profile_dir} is as new as the programs of {build}: kept")
        return 0
    take_profile(profile_dir, tessel, lambda: run_programs(tessel, sdl, benches))
    print(f"profile of {tessel} taken into {profile_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
