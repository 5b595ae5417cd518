#!/usr/bin/env python3
"""Two or more builds of one Google Benchmark program compared in one run: rounds in which each
build runs the chosen benchmarks once, the order turning from round to round, on one core. On a
shared machine the time of one and the same work moves by a half from minute to minute; what
moves it reaches the builds of a round alike, so each benchmark's ratio to the first build is
taken round by round and the median of those is reported, beside each build's median time.

  side_by_side.py LABEL=PROGRAM LABEL=PROGRAM ... [--filter REGEX] [--rounds 7] [--cpu N]
      [--min-time 0.2]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys


def run_once(program, args):
    command = [program, "--benchmark_format=json", f"--benchmark_min_time={args.min_time}"]
    if args.filter:
        command.append(f"--benchmark_filter={args.filter}")
    pin = (lambda: os.sched_setaffinity(0, {args.cpu})) if args.cpu is not None else None
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True,
                          preexec_fn=pin)
    report = json.loads(done.stdout)
    return {b["name"]: b["cpu_time"] for b in report["benchmarks"] if b.get("run_type") != "aggregate"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="+", help="LABEL=PROGRAM, the first one the reference")
    parser.add_argument("--filter")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--min-time", default="0.2")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    if any(len(b) != 2 for b in builds) or len(builds) < 2:
        sys.exit("give at least two builds as LABEL=PROGRAM")
    times = {label: [] for label, _ in builds}
    for r in range(args.rounds):
        for i in range(len(builds)):
            label, program = builds[(r + i) % len(builds)]
            times[label].append(run_once(program, args))
        print(f"round {r + 1} of {args.rounds}", file=sys.stderr)
    reference = builds[0][0]
    names = list(times[reference][0])
    header = f"{'benchmark':<32}" + "".join(f"{label + ' ns':>14}" for label, _ in builds)
    header += "".join(f"{label + ' / ' + reference:>18}" for label, _ in builds[1:])
    print(header)
    for name in names:
        line = f"{name:<32}"
        for label, _ in builds:
            line += f"{statistics.median(t[name] for t in times[label]):>14.1f}"
        for label, _ in builds[1:]:
            ratios = [b[name] / a[name] for a, b in zip(times[reference], times[label])]
            line += f"{statistics.median(ratios):>17.3f}x"
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
