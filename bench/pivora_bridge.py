"""What the bench scripts share for driving `pivora` on its loopback bridge: starting it and
reading the page address it prints, calling commands as the main page does, and waiting for a
state."""

import json
import re
import subprocess
import threading
import time
import urllib.request


def start_pivora(program, env):
    """`pivora` started with `env`: (the process, the page address it printed)."""
    process = subprocess.Popen([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
    for line in process.stdout:
        if re.match(r"^http://127\.0\.0\.1:\d+/", line.strip()):
            # Keeps reading, so the program never waits on a full pipe.
            threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
            return process, line.strip()
    process.wait()
    raise RuntimeError("pivora printed no page address")


def end_process(process, seconds):
    """Asks `process` to end, and ends it when it has not within `seconds`."""
    process.terminate()
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Bridge:
    """Calls commands as the main page does: a POST with the bridge's own origin."""

    def __init__(self, address, instance):
        m = re.match(r"(http://127\.0\.0\.1:\d+)/([0-9a-f]+)/", address)
        if not m:
            raise RuntimeError(f"not a bridge address: {address}")
        self.origin, self.token, self.instance = m.group(1), m.group(2), instance

    def invoke(self, command, args=None, timeout=120):
        body = json.dumps({"instance": self.instance, "command": command,
                           "args": args or {}}).encode()
        request = urllib.request.Request(f"{self.origin}/{self.token}/__pivora/invoke", data=body,
                                         method="POST",
                                         headers={"Content-Type": "application/json",
                                                  "Origin": self.origin})
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            answer = json.loads(reply.read())
        if not answer.get("ok"):
            raise RuntimeError(f"{command}: {answer.get('error')}")
        return answer.get("value")


def wait_for(what, check, seconds=60):
    """The first true value of `check`, asked every 0.2 s for at most `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise RuntimeError(f"timed out waiting for {what}")
