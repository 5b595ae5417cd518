#!/usr/bin/env python3
"""How long the page's calls take beside a flood of connections: `pivora` on its loopback bridge
(a fresh data and runtime directory, the demo's scripted controller) answers the main page's
calls, a snapshot and every eighth a settings save, first alone, then while thousands of peers
hold connections that never finish a request (half send nothing, half stop in the middle of one),
opening again those the program closes, as the end-to-end test's flood does. Prints the median,
99th percentile and longest time of the snapshots and of the saves, calm and flooded; --load runs
one busy loop per core it may use beside them (taskset narrows the cores).

  bridge_flood.py --pivora build/release/desktop/program/pivora [--calls 400] [--peers 2000]
      [--interval 0.02] [--soft-limit 1024] [--load]

The program starts under --soft-limit as its descriptor limit (a desktop session's 1024, or one
far below what the flood needs); it lifts its own limit at start. Exit status 0 when every call
was answered.
"""

import argparse
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from pivora_bridge import Bridge, end_process, start_pivora

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "host", "demo", "demo_session.jsonl")


class Flood:
    """`count` connections held open by a thread; each round opens again at most 100 of those the
    program closed, a peer that keeps coming back rather than a storm of connects."""

    REOPEN = 100

    def __init__(self, port, count):
        self.port, self.socks, self.opened = port, [None] * count, 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def connect(self, index):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return None
        if index % 2 == 1:
            half = (f"POST /{'a' * 64}/__pivora/invoke HTTP/1.1\r\nHost: 127.0.0.1:{self.port}"
                    "\r\nContent-Le").encode()
            sel = selectors.DefaultSelector()
            sel.register(s, selectors.EVENT_WRITE)
            sel.select(1)
            sel.close()
            try:
                s.send(half)
            except OSError:
                pass
        return s

    def run(self):
        first = True
        while not self.stop.is_set():
            reopened = 0
            for i, s in enumerate(self.socks):
                if self.stop.is_set() or (not first and reopened >= self.REOPEN):
                    break
                if s is not None:
                    continue
                self.socks[i] = self.connect(i)
                if self.socks[i] is not None:
                    self.opened += 1
                reopened += 1
            first = False
            sel = selectors.DefaultSelector()
            for i, s in enumerate(self.socks):
                if s is not None:
                    sel.register(s, selectors.EVENT_READ, i)
            for key, _ in sel.select(0.1):
                try:
                    if key.fileobj.recv(256):
                        continue
                except OSError:
                    pass
                key.fileobj.close()
                self.socks[key.data] = None
            sel.close()
            time.sleep(0.1)

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.socks:
            if s is not None:
                s.close()


def timed_calls(bridge, calls, interval):
    """The times of the snapshots and of the saves in milliseconds, and how many calls were
    answered."""
    times, answered = {"snapshot": [], "save": []}, 0
    for n in range(calls):
        time.sleep(interval)
        kind = "save" if n % 8 == 7 else "snapshot"
        start = time.perf_counter()
        try:
            if kind == "save":
                bridge.invoke("save_settings",
                              {"settings": {"controller_overlay": {"width": 200 + n % 100}}})
            else:
                bridge.invoke("snapshot")
            answered += 1
        except Exception as e:  # an unanswered call is counted, not timed
            print(f"call {n + 1}: {e}", flush=True)
            continue
        times[kind].append((time.perf_counter() - start) * 1000)
    return times, answered


def report(name, times, answered, calls):
    print(f"{name}: {answered}/{calls} answered", flush=True)
    for kind, taken in times.items():
        taken = sorted(taken)
        if not taken:
            continue
        p99 = taken[min(len(taken) - 1, int(len(taken) * 0.99))]
        print(f"  {kind:8} ({len(taken)}): median {statistics.median(taken):.2f} ms, "
              f"p99 {p99:.2f} ms, max {taken[-1]:.2f} ms", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--pivora", required=True)
    p.add_argument("--calls", type=int, default=400)
    p.add_argument("--peers", type=int, default=2000)
    p.add_argument("--interval", type=float, default=0.02,
                   help="seconds between calls: the default spans the program's closing of peers "
                        "that sent no whole request in time")
    p.add_argument("--soft-limit", type=int, default=1024)
    p.add_argument("--load", action="store_true", help="one busy loop per core beside the calls")
    args = p.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    needed = args.peers + 256
    if hard != resource.RLIM_INFINITY and hard < needed:
        print(f"the flood needs {needed} descriptors; the hard limit is {hard}")
        return 1
    # The cores this run may use (taskset narrows them).
    cores = len(os.sched_getaffinity(0))
    loops = []
    if args.load:
        for _ in range(cores):
            loops.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))
    ok = True
    try:
        with tempfile.TemporaryDirectory(prefix="bridge-flood-") as scratch:
            runtime = os.path.join(scratch, "runtime")
            os.makedirs(runtime, mode=0o700)
            env = dict(os.environ, PIVORA_SHELL="bridge", PIVORA_DATA_DIR=os.path.join(scratch, "data"),
                       PIVORA_SDL_STUB_SCRIPT=os.path.abspath(SCRIPT), XDG_RUNTIME_DIR=runtime)
            # The program starts under a desktop session's limit; the flood gets its own.
            resource.setrlimit(resource.RLIMIT_NOFILE, (args.soft_limit, hard))
            try:
                program, address = start_pivora(args.pivora, env)
            finally:
                resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, needed), hard))
            try:
                bridge = Bridge(address, "bridge-flood")
                port = int(address.split(":")[2].split("/")[0])
                print(f"{args.calls} calls, every eighth a save; {args.peers} flooding peers; "
                      f"soft limit {args.soft_limit}; {len(loops)} busy loops; "
                      f"{cores} cores", flush=True)
                times, answered = timed_calls(bridge, args.calls, args.interval)
                report("calm", times, answered, args.calls)
                ok = ok and answered == args.calls
                flood = Flood(port, args.peers)
                try:
                    while flood.opened < args.peers:
                        time.sleep(0.05)
                    times, answered = timed_calls(bridge, args.calls, args.interval)
                    report("flooded", times, answered, args.calls)
                    print(f"flood: {flood.opened} connections opened", flush=True)
                    ok = ok and answered == args.calls
                finally:
                    flood.close()
            finally:
                end_process(program, 30)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
