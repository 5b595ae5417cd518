#!/usr/bin/env python3
"""The desktop program's memory at rest: `pivora` on the loopback bridge with its main page open in
headless Chromium (the page polls the snapshot as it does for a player) and its engine observing
a scripted controller that lies still, for a long run. The resident set of `pivora` (and of its
engine child) is read from /proc every --every seconds and printed as it goes; at the end the
growth after the warm-up (--warmup seconds) is reported. Goal: flat after the warm-up (at most
--slack MB of growth, of the resident set and of its anonymous part).

  desktop_at_rest.py --pivora build/release/desktop/program/pivora [--seconds 3600]
      [--warmup 300] [--every 30] [--slack 1.0] [--chromium /usr/bin/chromium]

It runs in its own data and runtime directories (a fresh temporary folder), so it can run beside
another `pivora`.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

from pivora_bridge import Bridge, end_process, start_pivora, wait_for

STILL = '{"t_ms": 0, "accel": [0, 9.80665, 0], "gyro": [0, 0, 0]}\n'


def rss_mb(pid, key="VmRSS:"):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1]) / 1024.0
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0.0


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            rest = f.read().rsplit(")", 1)[1].split()
        return (int(rest[11]) + int(rest[12])) / os.sysconf("SC_CLK_TCK")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return 0.0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except (FileNotFoundError, ProcessLookupError):
        return []


def engine_pid(pid):
    for child in children(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip() == "tessel":
                    return child
        except FileNotFoundError:
            continue
    return None


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--pivora", required=True)
    p.add_argument("--chromium", default=os.environ.get("PIVORA_CHROMIUM", "/usr/bin/chromium"))
    p.add_argument("--seconds", type=float, default=3600)
    p.add_argument("--warmup", type=float, default=300)
    p.add_argument("--every", type=float, default=30)
    p.add_argument("--slack", type=float, default=1.0)
    p.add_argument("--profile", default="gyro", help="the stored profile the engine observes")
    args = p.parse_args()

    with tempfile.TemporaryDirectory(prefix="desktop-at-rest-") as scratch:
        data = os.path.join(scratch, "data")
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(os.path.join(data, "platform-sim"))
        os.makedirs(runtime, mode=0o700)
        script = os.path.join(scratch, "still.jsonl")
        with open(script, "w") as f:
            f.write(STILL)
        env = dict(os.environ, PIVORA_SHELL="bridge", PIVORA_DATA_DIR=data,
                   PIVORA_SDL_STUB_SCRIPT=script, XDG_RUNTIME_DIR=runtime)
        try:
            program, address = start_pivora(args.pivora, env)
        except RuntimeError as e:
            sys.exit(str(e))

        browser_args = [args.chromium, "--headless", "--disable-gpu", "--disable-quic",
                        "--no-first-run", "--disable-background-networking",
                        "--disable-component-update", "--disable-sync",
                        "--remote-debugging-port=0", f"--user-data-dir={scratch}/browser"]
        if os.getuid() == 0:
            browser_args.append("--no-sandbox")
        browser = subprocess.Popen(browser_args + [address], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bridge = Bridge(address, "desktop-at-rest")
        try:
            bridge.invoke("engine_action", {"action": "scan"})
            snapshot = wait_for("a controller", lambda: (
                (s := bridge.invoke("snapshot")) and s.get("devices") and s))
            device = snapshot["devices"][0]["path"]
            bridge.invoke("start_mapping", {"id": args.profile, "devicePath": device,
                                            "emit": False, "remember": None})
            wait_for("observing", lambda: (
                bridge.invoke("snapshot").get("status") or {}).get("state") == "observing")

            print(f"pivora at rest with a page open and its engine observing; load "
                  f"{os.getloadavg()[0]:.2f} on {os.cpu_count()} cores", flush=True)
            print(f"{'seconds':>8} {'pivora MB':>10} {'anon MB':>8} {'tessel MB':>10} "
                  f"{'pivora CPU %':>13}", flush=True)
            start = time.monotonic()
            rows = []
            while True:
                elapsed = time.monotonic() - start
                if program.poll() is not None:
                    sys.exit(f"pivora ended after {elapsed:.0f} s (exit {program.returncode})")
                engine = engine_pid(program.pid)
                cpu = cpu_seconds(program.pid)
                share = 100.0 * (cpu - rows[-1][3]) / (elapsed - rows[-1][0]) if rows else 0.0
                row = (elapsed, rss_mb(program.pid), rss_mb(engine) if engine else 0.0, cpu,
                       rss_mb(program.pid, "RssAnon:"))
                rows.append(row)
                print(f"{row[0]:8.0f} {row[1]:10.1f} {row[4]:8.1f} {row[2]:10.1f} {share:13.2f}",
                      flush=True)
                if elapsed >= args.seconds:
                    break
                time.sleep(min(args.every, max(args.seconds - elapsed, 0.1)))
        finally:
            end_process(browser, 10)
            end_process(program, 20)

    after = [r for r in rows if r[0] >= args.warmup]
    if len(after) < 2:
        print("too short a run to judge the growth after the warm-up")
        return 0
    # The resident set also loses the program's file pages when the machine is short of memory;
    # the anonymous part is what a leak grows.
    ok = True
    for name, at in (("resident", 1), ("anonymous", 4)):
        growth = after[-1][at] - after[0][at]
        peak = max(r[at] for r in after) - after[0][at]
        flat = growth <= args.slack and peak <= args.slack
        ok &= flat
        print(f"pivora {name}: {after[0][at]:.1f} MB at {after[0][0]:.0f} s, {after[-1][at]:.1f} MB"
              f" at {after[-1][0]:.0f} s: growth {growth:+.1f} MB, peak {peak:+.1f} MB "
              f"({'flat' if flat else 'growing'}, slack {args.slack:g} MB)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
