// Debian's Chromium as the browser tests drive it: headless, a fresh profile in `dir`, and none
// of the background connections this machine's closed network would refuse.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

export const BROWSER = process.env.PIVORA_CHROMIUM || "/usr/bin/chromium";

// How long a test waits for anything: an event, a file the stand-ins write, and every action and
// wait of the browser. Each action is several round trips through the page's main thread, which
// on a loaded machine shares its core with the program, the engine and the other tests: it must
// not give up sooner than the events that page waits for.
export const WAIT_LIMIT = 90_000;

export async function launchChromium(dir) {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(dir, { executablePath: BROWSER, headless: true, args });
  context.setDefaultTimeout(WAIT_LIMIT);
  return context;
}

// The first line `child` prints on its standard output that matches `pattern`, waited for up to
// a minute: a sanitizer build starting on a loaded machine may take that long.
export function firstLine(child, pattern, what) {
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(what + " printed no matching line")), 60_000);
    lines.on("line", (line) => {
      if (pattern.test(line.trim())) {
        clearTimeout(timer);
        lines.close();
        resolve(line.trim());
      }
    });
  });
}

// Ends a child that still runs with `signal` and resolves with its exit code once it has ended.
export function stopProgram(program, signal = "SIGTERM") {
  if (!program || program.exitCode !== null || program.signalCode !== null) {
    return Promise.resolve(program?.exitCode);
  }
  const ended = new Promise((resolve) => program.once("exit", resolve));
  program.kill(signal);
  return ended;
}

// One test file's `pivora` and Chromium over a scratch folder of their own: `data` for the
// program's data directory (the program makes it, as on a fresh machine), `runtime` for its
// runtime directory, and the browser on a fresh profile inside. With `plugged`, the scripted
// controller is first plugged into the simulated machine by PIVORA_SIM_PLUG.
export class ProgramSession {
  #browser;

  constructor(name, { plugged = false } = {}) {
    assert.ok(process.env.PIVORA_PROGRAM, "PIVORA_PROGRAM names the desktop program");
    this.scratch = mkdtempSync(join(tmpdir(), `pivora-${name}-`));
    this.data = join(this.scratch, "data");
    this.runtime = join(this.scratch, "runtime");
    mkdirSync(this.runtime, { mode: 0o700 });
    this.program = undefined;
    try {
      if (plugged) {
        execFileSync(process.env.PIVORA_SIM_PLUG, [], {
          env: { ...process.env, PIVORA_DATA_DIR: this.data },
        });
      }
    } catch (error) {
      rmSync(this.scratch, { recursive: true, force: true });
      throw error;
    }
  }

  // The browser, launched on first use: where a test starts the program and then opens its
  // page, the program has had the browser's start-up to settle in before the page loads.
  browser() {
    this.#browser ??= launchChromium(join(this.scratch, "profile"));
    return this.#browser;
  }

  // A run of `pivora` (PIVORA_PROGRAM) on the loopback bridge over the session's directories, with
  // a runtime directory of its own (a pivora the user runs holds the single-instance lock of the
  // user's, and this one would end at once beside it), on the scripted controller
  // PIVORA_STUB_SCRIPT; `program` then holds the child. Resolves with the main page's address
  // once the program prints it. `stderr` "pipe" hands the error stream to the caller.
  async start({ stderr = "inherit" } = {}) {
    this.program = spawn(process.env.PIVORA_PROGRAM, [], {
      env: {
        ...process.env,
        PIVORA_SHELL: "bridge",
        PIVORA_DATA_DIR: this.data,
        XDG_RUNTIME_DIR: this.runtime,
        PIVORA_SDL_STUB_SCRIPT: process.env.PIVORA_STUB_SCRIPT,
        ASAN_OPTIONS: "detect_leaks=0",
      },
      stdio: ["ignore", "pipe", stderr],
    });
    return firstLine(this.program, /^http:\/\/127\.0\.0\.1:\d+\//, "the program");
  }

  // A new page on `address`, readied by `prepare` before it loads, once the page global is there.
  async open(address, prepare) {
    const page = await (await this.browser()).newPage();
    await prepare?.(page);
    await page.goto(address);
    await page.waitForFunction(() => window.__PIVORA__ !== undefined);
    return page;
  }

  async close() {
    await (await this.#browser?.catch(() => undefined))?.close();
    await stopProgram(this.program);
    rmSync(this.scratch, { recursive: true, force: true });
  }
}

// Commands of the program called from `page` through its page global, each [command, args] as
// soon as the one before it is answered, with no trip back to the test between them: a reply
// each, {value} or {error}.
export const invokeInTurn = (page, calls) =>
  page.evaluate(async (asked) => {
    const replies = [];
    for (const [command, args] of asked) {
      replies.push(await window.__PIVORA__.invoke(command, args).then(
        (value) => ({ value }), (error) => ({ error })));
    }
    return replies;
  }, calls.map(([command, args]) => [command, args ?? {}]));

// One command of the program called from `page`, as above: {value} or {error}.
export const invoke = async (page, command, args) =>
  (await invokeInTurn(page, [[command, args]]))[0];

// What arrives one by one (a page's events, a stream's records), kept in order, with waits for
// the first item after the `from`th that `check` accepts. A check that throws ends its wait with
// that error; a wait ends with "timed out waiting for `what`" after `limit` ms.
export class Arrivals {
  items = [];
  #waiting = [];

  get length() {
    return this.items.length;
  }

  push(item) {
    this.items.push(item);
    this.#waiting = this.#waiting.filter((look) => !look());
  }

  next(what, check, { from = 0, limit = WAIT_LIMIT } = {}) {
    return new Promise((resolve, reject) => {
      let done = false;
      const finish = (settle, value) => {
        done = true;
        clearTimeout(timer);
        settle(value);
        return true;
      };
      const timer = setTimeout(
        () => finish(reject, new Error("timed out waiting for " + what)), limit);
      const look = () => {
        if (done) return true;
        try {
          const found = this.items.findIndex((item, index) => index >= from && check(item));
          return found >= 0 && finish(resolve, this.items[found]);
        } catch (error) {
          return finish(reject, error);
        }
      };
      if (!look()) this.#waiting.push(look);
    });
  }
}

// The payloads of the program's events `names` that reach `page` from now on, as Arrivals by
// event name. A page loaded again listens no longer.
export async function pageEvents(page, names) {
  const events = Object.fromEntries(names.map((name) => [name, new Arrivals()]));
  await page.exposeFunction("__pivoraEvent", (name, payload) => events[name].push(payload));
  await page.evaluate(async (list) => {
    for (const name of list) {
      await window.__PIVORA__.listen(name, (e) => window.__pivoraEvent(name, e.payload));
    }
  }, names);
  return events;
}

// The bridge's announcements of windows created, shown and destroyed, read from the control
// stream of the main page at `mainAddress` (the stream ends with the program, or by `close`);
// `next` waits up to `limit` ms for the first of `kind` for `label` after the `from`th.
export function controlStream(mainAddress, limit) {
  const announcements = new Arrivals();
  const url = new URL(mainAddress.replace(/index\.html$/, "__pivora/control"));
  const request = http.request(
    { host: url.hostname, port: url.port, path: url.pathname, method: "POST",
      headers: { Origin: url.origin, "Content-Type": "application/json" } },
    (response) => {
      assert.equal(response.statusCode, 200);
      response.on("error", () => {});
      const lines = readline.createInterface({ input: response });
      lines.on("error", () => {});
      lines.on("line", (line) => announcements.push(JSON.parse(line)));
    });
  request.on("error", () => {});
  request.end("{}");
  return {
    get length() {
      return announcements.length;
    },
    next: (kind, label, from = 0) => announcements.next(`${kind} ${label}`,
      (a) => a.kind === kind && a.label === label, { from, limit }),
    close: () => request.destroy(),
  };
}

// Polls `check` (which returns a value when satisfied) every 50 ms for up to `limit` ms, for what
// sends no event (a file the stand-ins write).
export async function until(what, check, limit = WAIT_LIMIT) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    assert.ok(Date.now() < deadline, what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
