#!/usr/bin/env python3
"""The engine's cost at rest: `tessel` on the SDL3 stand-in, observing a scripted controller that
lies still, against a bare loop sleeping to absolute deadlines at the same rate, in interleaved
rounds of one run. Both are read from /proc: CPU time (all threads, from each thread's schedstat,
split into user and system from /proc/PID/stat), wake-ups (voluntary context switches of all
threads) and the resident set. Goals: at most 1.5 x the bare loop's CPU, at most 16 MB resident.

  engine_at_rest.py --tessel build/release/host/tessel \\
      --sdl build/release/platform/sdl3/libSDL3.so.0 \\
      --bare build/release/bench/tick_pacing_bench [--rates 1000,4000] [--rounds 3] [--seconds 5]
      [--emit legacy] [--moving] [--cpu N] [--together]

--emit legacy sends the output through the legacy backend (the stand-in desktop) instead of
observing; the goals are stated for observing. --moving plays a controller in hand instead of one
lying still: gyroscope, accelerometer and both sticks change every millisecond (goal: at most
2 x the bare loop). --tessel may be given more than once, as
LABEL=PATH, to compare builds in the same rounds, each round starting with the next build; the
goals are checked for the last one. An
entry LABEL=PATH,SDL runs that build on its own SDL3 (a stand-in built with it) instead of --sdl,
so that builds of the engine and of the stand-in are compared together. --cpu N runs every
program measured on core N alone, so that a machine whose cores run at different speeds compares
them on the same one.

--together (with --cpu) runs every build and the bare loop at once on that core and measures them
over the same window, instead of one after another. On a shared machine the CPU time of one and
the same work moves by a half from one second to the next and from core to core; what moves it
then reaches every program measured alike, so the ratios are taken round by round (medians of
those) and a build compared with another reads within a few per cent. The ratios to the bare loop
read somewhat higher than in turns, as the programs share the core's caches.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")
GOAL_RATIO_STILL = 1.5
GOAL_RATIO_MOVING = 2.0
GOAL_RSS_MB = 16.0
# Seconds of a moving script beyond settling and measuring, for the engine's start.
SCRIPT_MARGIN_S = 10.0


def pinned(args):
    """What starts a measured program on the chosen core, when one was chosen."""
    cpu = getattr(args, "cpu", None)
    if cpu is None:
        return None
    return lambda: os.sched_setaffinity(0, {cpu})


def tasks(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return []


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        return ""


def sample(pid):
    """CPU ns, user and system ticks, voluntary switches, RSS kB of the whole process."""
    cpu_ns = 0
    wakeups = 0
    for tid in tasks(pid):
        fields = read(f"/proc/{pid}/task/{tid}/schedstat").split()
        if fields:
            cpu_ns += int(fields[0])
        for line in read(f"/proc/{pid}/task/{tid}/status").splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                wakeups += int(line.split()[1])
    stat = read(f"/proc/{pid}/stat")
    rest = stat[stat.rfind(")") + 2:].split()
    user, system = int(rest[11]), int(rest[12])
    rss = 0
    for line in read(f"/proc/{pid}/status").splitlines():
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
    return {"cpu_ns": cpu_ns, "user": user, "system": system, "wakeups": wakeups, "rss_kb": rss}


def measure(pid, seconds):
    a = sample(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    b = sample(pid)
    return difference(a, b, time.monotonic() - t0)


def difference(a, b, wall):
    return {
        "cpu": 100.0 * (b["cpu_ns"] - a["cpu_ns"]) / 1e9 / wall,
        "user": 100.0 * (b["user"] - a["user"]) / TICKS / wall,
        "system": 100.0 * (b["system"] - a["system"]) / TICKS / wall,
        "wakeups": (b["wakeups"] - a["wakeups"]) / wall,
        "rss_mb": b["rss_kb"] / 1024.0,
    }


class Engine:
    """One `tessel` with a mapping session observing (or emitting) at the given rate."""

    def __init__(self, args, program, data_dir, script, device_path, rate, sdl=None):
        env = dict(os.environ, PIVORA_DATA_DIR=data_dir, PIVORA_SDL_STUB_SCRIPT=script,
                   XDG_RUNTIME_DIR=data_dir)
        self.proc = subprocess.Popen([program, "--sdl", sdl or args.sdl], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                     text=True, bufsize=1, preexec_fn=pinned(args))
        self.state = None
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        config = {
            "profile_id": "rest",
            "profile": {"schema_version": 1, "name": "rest"},
            "profile_file": os.path.join(data_dir, "rest.toml"),
            "device_path": device_path,
            "emit": args.emit is not None,
            "io_rates": {"polling_hz": rate, "output_hz": 0},
        }
        if args.emit:
            config["output_backend"] = args.emit
        self.send({"id": 1, "type": "start", "config": config})

    def _read(self):
        # Drains every message, so the engine never waits on a full pipe.
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            status = message.get("status", message)
            state = status.get("state") if isinstance(status, dict) else None
            if state:
                self.state = state
                if state in ("observing", "running"):
                    self.ready.set()

    def send(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()

    def stop(self):
        try:
            self.send({"id": 2, "type": "shutdown"})
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def list_device(args, program, sdl, data_dir, script):
    env = dict(os.environ, PIVORA_DATA_DIR=data_dir, PIVORA_SDL_STUB_SCRIPT=script)
    out = subprocess.run([program, "--list", "--sdl", sdl], env=env, capture_output=True,
                         text=True, timeout=30, check=True).stdout
    devices = json.loads(out)
    if not devices:
        sys.exit("the stand-in lists no controller")
    return devices[0]["path"]


def engine_round(args, program, sdl, rate, device_path, data_dir, script):
    started = time.monotonic()
    engine = Engine(args, program, data_dir, script, device_path, rate, sdl)
    try:
        if not engine.ready.wait(30):
            sys.exit(f"tessel did not start the session at {rate} Hz (state {engine.state})")
        time.sleep(args.settle)
        result = measure(engine.proc.pid, args.seconds)
        if args.script_seconds and time.monotonic() - started > args.script_seconds:
            sys.exit("the moving script ended before the measurement: raise SCRIPT_MARGIN_S")
        return result
    finally:
        engine.stop()


def bare_round(args, rate):
    proc = subprocess.Popen([args.bare, "--sleep-loop", str(rate), str(args.seconds + 2)],
                            preexec_fn=pinned(args))
    try:
        time.sleep(1)
        return measure(proc.pid, args.seconds)
    finally:
        proc.wait()


def together_round(args, programs, rate, device_path, data_dir, script):
    """Every build and the bare loop at once, measured over one window: {label: result}. The
    builds start in the order given."""
    engines = {}
    bare = None
    try:
        for label, program, sdl in programs:
            # Each engine its own data and runtime folder, as two users' engines would have.
            own = os.path.join(data_dir, label)
            os.makedirs(own, exist_ok=True)
            engines[label] = Engine(args, program, own, script, device_path, rate, sdl)
        for label, engine in engines.items():
            if not engine.ready.wait(30):
                sys.exit(f"{label} did not start the session at {rate} Hz (state {engine.state})")
        bare = subprocess.Popen([args.bare, "--sleep-loop", str(rate),
                                 str(args.settle + args.seconds + 2)], preexec_fn=pinned(args))
        time.sleep(args.settle)
        pids = {label: engine.proc.pid for label, engine in engines.items()}
        pids["bare"] = bare.pid
        before = {who: sample(pid) for who, pid in pids.items()}
        t0 = time.monotonic()
        time.sleep(args.seconds)
        after = {who: sample(pid) for who, pid in pids.items()}
        return {who: difference(before[who], after[who], time.monotonic() - t0) for who in pids}
    finally:
        for engine in engines.values():
            engine.stop()
        if bare is not None:
            bare.wait()


def write_script(path, moving, seconds):
    """A still controller (one line), or one in hand: every millisecond a new gyroscope and
    accelerometer sample and both sticks moved, as a hand holding it never keeps them still."""
    with open(path, "w") as f:
        f.write('{"t_ms": 0, "accel": [0, 9.80665, 0], "gyro": [0, 0, 0]}\n')
        if not moving:
            return
        for ms in range(1, int(seconds * 1000) + 1):
            t = ms / 1000.0
            wobble = math.sin(2 * math.pi * 0.7 * t)
            sway = math.cos(2 * math.pi * 1.3 * t)
            gyro = [0.05 * wobble, 0.08 * sway, 0.02 * wobble * sway]
            accel = [0.3 * sway, 9.80665 + 0.2 * wobble, 0.25 * wobble]
            axes = {"left_x": int(3000 * wobble), "left_y": int(2500 * sway),
                    "right_x": int(12000 * sway), "right_y": int(9000 * wobble)}
            f.write(json.dumps({"t_ms": ms, "gyro": [round(v, 5) for v in gyro],
                                "accel": [round(v, 5) for v in accel], "axes": axes}) + "\n")


def round_ratio(results, who, to, rate):
    """The median of the rounds' ratios of `who`'s CPU to `to`'s, each taken in one window."""
    pairs = zip(results[(who, rate)], results[(to, rate)])
    return statistics.median(a["cpu"] / b["cpu"] if b["cpu"] > 0 else 0.0 for a, b in pairs)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--tessel", required=True, action="append",
                   help="PATH, LABEL=PATH or LABEL=PATH,SDL")
    p.add_argument("--sdl", required=True)
    p.add_argument("--bare", required=True, help="tick_pacing_bench, for its --sleep-loop")
    p.add_argument("--rates", default="1000,4000")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--seconds", type=float, default=5.0)
    p.add_argument("--settle", type=float, default=1.0)
    p.add_argument("--emit", choices=["legacy"], default=None)
    p.add_argument("--cpu", type=int, default=None,
                   help="run every measured program on this core alone")
    p.add_argument("--together", action="store_true",
                   help="run the builds and the bare loop at once on the --cpu core")
    p.add_argument("--moving", action="store_true",
                   help="a controller in hand: gyroscope, accelerometer and sticks at 1 kHz")
    args = p.parse_args()
    if args.together and args.cpu is None:
        sys.exit("--together needs --cpu: programs that share no core see different loads")
    if args.cpu is not None and args.cpu not in os.sched_getaffinity(0):
        sys.exit(f"--cpu {args.cpu}: not a core this script may run on "
                 f"({', '.join(str(c) for c in sorted(os.sched_getaffinity(0)))})")
    goal_ratio = GOAL_RATIO_MOVING if args.moving else GOAL_RATIO_STILL
    rates = [int(r) for r in args.rates.split(",")]
    programs = []
    for i, t in enumerate(args.tessel):
        label, _, entry = t.partition("=") if "=" in t else ("", "", t)
        path, _, sdl = entry.partition(",")
        label = label or ("tessel" if len(args.tessel) == 1 else f"tessel{i + 1}")
        programs.append((label, path, sdl or args.sdl))
    who_all = [label for label, _, _ in programs] + ["bare"]

    with tempfile.TemporaryDirectory(prefix="engine-at-rest-") as data_dir:
        script = os.path.join(data_dir, "rest.jsonl")
        # Long enough for a round's start, settling and measurement: each round starts a new
        # engine, whose controller replays the script from its beginning. No longer than that:
        # the stand-in holds the whole script in memory, which counts in the engine's resident
        # set (about 0.2 MB a second of it).
        script_seconds = args.settle + args.seconds + SCRIPT_MARGIN_S
        write_script(script, args.moving, script_seconds)
        args.script_seconds = script_seconds if args.moving else None
        device_path = list_device(args, programs[-1][1], programs[-1][2], data_dir, script)
        results = {(who, rate): [] for who in who_all for rate in rates}
        for round_index in range(args.rounds):
            for rate in rates:
                # Each round starts with the next build, in both modes: the build measured first in
                # a round has read lower than the others whichever it was, and of builds started
                # together the order moved one against another by up to 15 %, so a fixed order
                # favours one.
                shift = round_index % len(programs)
                ordered = programs[shift:] + programs[:shift]
                if args.together:
                    measured = together_round(args, ordered, rate, device_path, data_dir, script)
                    for who in who_all:
                        results[(who, rate)].append(measured[who])
                    continue
                for label, program, sdl in ordered:
                    results[(label, rate)].append(
                        engine_round(args, program, sdl, rate, device_path, data_dir, script))
                results[("bare", rate)].append(bare_round(args, rate))

    mode = f"emitting ({args.emit})" if args.emit else "observing"
    hand = "a controller in hand" if args.moving else "at rest"
    print(f"tessel {mode} {hand}, {args.rounds} rounds of {args.seconds:g} s, medians; "
          f"load {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores"
          + (f", measured on core {args.cpu}" if args.cpu is not None else "")
          + (", all at once" if args.together else ""))
    print(f"{'':>20} {'CPU %':>7} {'user %':>7} {'sys %':>7} {'wake/s':>8} {'RSS MB':>7}")
    failed = False
    for rate in rates:
        rows = {}
        for who in who_all:
            runs = results[(who, rate)]
            rows[who] = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
            r = rows[who]
            print(f"{who + ' ' + str(rate) + ' Hz':>20} {r['cpu']:7.2f} {r['user']:7.2f} "
                  f"{r['system']:7.2f} {r['wakeups']:8.0f} {r['rss_mb']:7.1f}")
        first = programs[0][0]
        for label, _, _ in programs:
            if args.together:
                ratio = round_ratio(results, label, "bare", rate)
                if label != first:
                    print(f"{'':>20} {label} / {first} CPU = "
                          f"{round_ratio(results, label, first, rate):.2f}, round by round")
            else:
                ratio = rows[label]["cpu"] / rows["bare"]["cpu"] if rows["bare"]["cpu"] > 0 else 0.0
            rss_ok = rows[label]["rss_mb"] <= GOAL_RSS_MB
            print(f"{'':>20} {label} / bare CPU = {ratio:.2f} (goal <= {goal_ratio:g}); "
                  f"RSS {'within' if rss_ok else 'over'} {GOAL_RSS_MB:g} MB")
        failed |= not args.emit and (ratio > goal_ratio or not rss_ok)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
