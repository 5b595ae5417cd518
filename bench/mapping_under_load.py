#!/usr/bin/env python3
"""Mapping runs beside a loaded machine: `pivora` as `make run` starts it (the scripted DualSense
plugged in, host/demo/desktop_session.jsonl playing, a fresh data directory) installs HidHide and
HIDMaestro as the component guide does, imports a JoyShockMapper profile whose gyro is always on
(mouse motion on every tick of the moving script), starts mapping on it and lets it run. A run
counts as paused when the status leaves "running" before its end (its message is printed). With
--load, one busy loop per core (nice 0) runs beside the runs for as long as they last.

  mapping_under_load.py --pivora build/release/desktop/program/pivora
      --plug build/release/platform/pivora_sim_plug [--runs 20] [--parallel 4]
      [--seconds 60] [--load]

Each run has its own data and runtime directories, so runs go side by side. Exit status 0 when no
run paused and each run's mouse reached the stand-in desktop.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from pivora_bridge import Bridge, end_process, start_pivora, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "host", "demo", "desktop_session.jsonl")

# Gyro always on (no GYRO_OFF or GYRO_ON), turning the mouse; a few buttons for keys and clicks.
JSM_PROFILE = """# gyro aim, always on
RESET_MAPPINGS
REAL_WORLD_CALIBRATION = 5.3333
IN_GAME_SENS = 1.2
MIN_GYRO_SENS = 2
MAX_GYRO_SENS = 4
MIN_GYRO_THRESHOLD = 0
MAX_GYRO_THRESHOLD = 75
GYRO_SMOOTH_THRESHOLD = 0
RIGHT_STICK_MODE = FLICK
LEFT_STICK_MODE = NO_MOUSE
S = SPACE
E = C
W = R
ZL = RMOUSE
ZR = LMOUSE
L = LSHIFT
R = F
UP = 1
DOWN = 2
"""


def mouse_lines(data):
    try:
        with open(os.path.join(data, "platform-sim", "input-log.jsonl"), "rb") as f:
            return sum(1 for line in f if b'"mouse"' in line)
    except FileNotFoundError:
        return 0


def one_run(n, args):
    """The outcome of one run: (paused after seconds or None, message, mouse records, the
    longest write of a report, acknowledgement included, in microseconds)."""
    with tempfile.TemporaryDirectory(prefix=f"mapping-under-load-{n}-") as scratch:
        data = os.path.join(scratch, "data")
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, PIVORA_SHELL="bridge", PIVORA_DATA_DIR=data,
                   PIVORA_SDL_STUB_SCRIPT=os.path.abspath(SCRIPT), XDG_RUNTIME_DIR=runtime)
        subprocess.run([args.plug], env=env, check=True, stdout=subprocess.DEVNULL)
        program, address = start_pivora(args.pivora, env)
        try:
            bridge = Bridge(address, "mapping-under-load")
            for kind in ("hidhide", "hidmaestro"):
                bridge.invoke("install_component", {"kind": kind})
            entry = bridge.invoke("import_jsm", {
                "files": [{"name": "gyro-always.txt", "text": JSM_PROFILE}],
                "name": f"gyro always {n}"})
            bridge.invoke("engine_action", {"action": "scan"})
            device = wait_for("the controller", lambda: next(
                (d["path"] for d in bridge.invoke("snapshot").get("devices", [])
                 if "VID_054C&PID_0CE6" in d["path"]), None), seconds=120)
            bridge.invoke("start_mapping", {"id": entry["id"], "devicePath": device,
                                            "emit": True, "remember": None})
            def running():
                status = bridge.invoke("snapshot")["status"]
                if status["state"] == "faulted":
                    raise RuntimeError(f"mapping did not start: {status.get('message')}")
                return status["state"] == "running"
            wait_for("mapping", running, seconds=120)
            start = time.monotonic()
            paused, message, wait_max = None, "", 0
            while (elapsed := time.monotonic() - start) < args.seconds:
                status = bridge.invoke("snapshot")["status"]
                output = (status.get("stats") or {}).get("output") or {}
                wait_max = max(wait_max, output.get("wait_max_us") or 0)
                if status["state"] != "running":
                    paused, message = elapsed, status.get("message") or status["state"]
                    break
                time.sleep(0.25)
            moved = mouse_lines(data)
            bridge.invoke("engine_action", {"action": "stop"})
            return paused, message, moved, wait_max
        finally:
            end_process(program, 30)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--pivora", required=True)
    p.add_argument("--plug", required=True, help="the stand-in's pivora_sim_plug")
    p.add_argument("--runs", type=int, default=20)
    p.add_argument("--parallel", type=int, default=4)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--load", action="store_true", help="one busy loop per core beside the runs")
    args = p.parse_args()

    loops = []
    if args.load:
        for _ in range(os.cpu_count()):
            loops.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))
    try:
        time.sleep(2 if loops else 0)
        print(f"{args.runs} runs of {args.seconds:g} s, {args.parallel} at a time, "
              f"{len(loops)} busy loops; load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores",
              flush=True)
        results = []
        with ThreadPoolExecutor(max_workers=args.parallel) as pool:
            futures = [pool.submit(one_run, n, args) for n in range(args.runs)]
            for n, future in enumerate(futures):
                try:
                    paused, message, moved, wait_max = future.result()
                except Exception as e:  # a run that could not be made is a failed run
                    paused, message, moved, wait_max = 0.0, f"run failed: {e}", 0, 0
                results.append((paused, message, moved))
                state = "ran through" if paused is None else f"PAUSED after {paused:.1f} s"
                print(f"run {n + 1:2}: {state}; {moved} mouse records; longest report write "
                      f"{wait_max / 1000:.1f} ms; load {os.getloadavg()[0]:.1f}"
                      f"{'; ' + message if message else ''}", flush=True)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    pauses = sum(1 for r in results if r[0] is not None)
    still = sum(1 for r in results if r[0] is None and r[2] == 0)
    print(f"{len(results) - pauses} of {len(results)} runs ran {args.seconds:g} s without a pause"
          f"{f'; {still} moved no mouse' if still else ''}")
    return 0 if pauses == 0 and still == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
