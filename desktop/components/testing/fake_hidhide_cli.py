#!/usr/bin/env python3
"""A stand-in for HidHide's command-line client, installed as "HidHideCLI.exe" in a fake
program-files tree under a data directory's platform-sim/ folder.

It applies its command line, option by option, to platform-sim/hidhide.json, the state the
HidHide driver stand-in answers from, so the client and the driver are one world; it takes the
driver's lock (hidhide.json.lock) as the real client opens the device, and refuses with exit code
5 while another process holds it. Query options print the report lines in order; "--dev-gaming"
prints the game-controller inventory kept in platform-sim/hidhide-cli.json:

  {"inventory": [{"friendlyName": "...", "devices": [...]}],
   "mode": "normal", "exit_code": 0, "stderr": "", "flood": {"stream": "stdout", "bytes": 0}}

"mode" makes the client misbehave:
  "utf16"             the output in UTF-16LE with its byte-order mark
  "utf16_no_bom"      the output in UTF-16LE without one
  "utf8_bom"          the output in UTF-8 after a byte-order mark
  "no_gaming"         "--dev-gaming" is an unknown option and ignored (exit 0)
  "no_gaming_refused" "--dev-gaming" is refused: "stderr" on standard error, exit 2
  "fail"              nothing is done: "stderr" on standard error, exit "exit_code"
  "hang"              never ends
  "flood"             writes "bytes" bytes of "x" on "stream" and ends with 0
Each run is appended to platform-sim/hidhide-cli-log.jsonl with its arguments and folder.

Application paths travel in DOS form on the command line and in the report and are kept in the
driver's NT form: a path that starts with a backslash gains "\\Device" in front.
"""
import fcntl
import json
import os
import sys
import time


def sim_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    while True:
        if os.path.basename(here) == "platform-sim":
            return here
        parent = os.path.dirname(here)
        if parent == here:
            sys.exit("fake HidHideCLI: not installed under a platform-sim folder")
        here = parent


def load(path, default):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return default


def save(path, doc):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2)
        f.write("\n")
    os.replace(tmp, path)


def same(a, b):
    return a.lower() == b.lower()


def to_nt(path):
    if path.startswith("\\") and not path.lower().startswith("\\device\\"):
        return "\\Device" + path
    return path


def to_dos(path):
    if path.lower().startswith("\\device\\"):
        return path[len("\\Device"):]
    return path


def main():
    sim = sim_dir()
    config = load(os.path.join(sim, "hidhide-cli.json"), {})
    mode = config.get("mode", "normal")
    args = sys.argv[1:]
    with open(os.path.join(sim, "hidhide-cli-log.jsonl"), "a", encoding="utf-8") as log:
        log.write(json.dumps({"arguments": args, "cwd": os.getcwd()}) + "\n")

    if mode == "hang":
        while True:
            time.sleep(60)
    if mode == "flood":
        flood = config.get("flood", {})
        stream = sys.stdout if flood.get("stream", "stdout") == "stdout" else sys.stderr
        stream.buffer.write(b"x" * int(flood.get("bytes", 0)))
        stream.buffer.flush()
        return 0
    if mode == "fail" or (mode == "no_gaming_refused" and "--dev-gaming" in args):
        sys.stderr.write(config.get("stderr", ""))
        return int(config.get("exit_code", 2))

    state_path = os.path.join(sim, "hidhide.json")
    lock = open(state_path + ".lock", "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        sys.stderr.write("HidHide is in use by another program\n")
        return 5
    state = load(state_path, {})
    if not state.get("installed", False):
        sys.stderr.write("HidHide driver is not installed\n")
        return 3
    hidden = state.setdefault("hidden_devices", [])
    apps = state.setdefault("allowed_applications", [])

    out = []
    changed = False
    i = 0
    while i < len(args):
        arg = args[i]
        value = args[i + 1] if i + 1 < len(args) else None
        if arg in ("--app-reg", "--dev-hide", "--dev-unhide"):
            if value is None:
                sys.stderr.write(arg + " needs a value\n")
                return 1
            i += 1
        if arg == "--cloak-state":
            out.append("--cloak-on" if state.get("active", False) else "--cloak-off")
        elif arg == "--inv-state":
            out.append("--inv-on" if state.get("inverse", False) else "--inv-off")
        elif arg == "--dev-list":
            out.extend('--dev-hide "%s"' % d for d in hidden)
        elif arg == "--app-list":
            out.extend('--app-reg "%s"' % to_dos(a) for a in apps)
        elif arg == "--dev-gaming":
            if mode != "no_gaming":
                out.append(json.dumps(config.get("inventory", []), indent=2))
        elif arg == "--app-reg":
            if not any(same(a, to_nt(value)) for a in apps):
                apps.append(to_nt(value))
                changed = True
        elif arg == "--dev-hide":
            if not any(same(d, value) for d in hidden):
                hidden.append(value)
                changed = True
        elif arg == "--dev-unhide":
            state["hidden_devices"] = hidden = [d for d in hidden if not same(d, value)]
            changed = True
        elif arg == "--cloak-on":
            state["active"] = True
            changed = True
        else:
            sys.stderr.write("unknown option " + arg + "\n")
            return 1
        i += 1
    if changed:
        save(state_path, state)

    text = "".join(line + "\r\n" for line in out)
    if mode in ("utf16", "utf16_no_bom"):
        data = text.encode("utf-16-le")
        if mode == "utf16":
            data = b"\xff\xfe" + data
    elif mode == "utf8_bom":
        data = b"\xef\xbb\xbf" + text.encode("utf-8")
    else:
        data = text.encode("utf-8")
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
