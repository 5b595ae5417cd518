// Debian's chromium against the loopback bridge: the shell test host serves the tests' table,
// and each window the host creates is opened as its own page, as a person's browser would.
//
// Environment: PIVORA_SHELL_HOST (the host program), PIVORA_CHROMIUM (the browser).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import http from "node:http";
import readline from "node:readline";
import { controlStream, invoke, launchChromium, until, WAIT_LIMIT } from "./chromium.mjs";

const HOST = process.env.PIVORA_SHELL_HOST;

let host;
let hostLines;
let mainAddress;
let context;
let main;
let scratch;
// The main window's control stream: windows created, shown and destroyed, with their addresses.
let control;

async function closeWindow(page, label) {
  const from = control.length;
  await page.close();
  await invoke(main, "destroy_window", { label });
  await control.next("destroyed", label, from);
}

async function openWindow(label, kind) {
  const from = control.length;
  await invoke(main, "open_window", { label, kind });
  const created = await control.next("created", label, from);
  const page = await context.newPage();
  await page.goto(created.address);
  await page.waitForFunction(() => window.__PIVORA_PLACEHOLDER__ !== undefined);
  return page;
}

before(async () => {
  assert.ok(HOST, "PIVORA_SHELL_HOST names the shell test host");
  scratch = mkdtempSync(join(tmpdir(), "pivora-browser-"));
  mkdirSync(join(scratch, "data", "platform-sim"), { recursive: true });
  host = spawn(HOST, ["--table", "test", "--data-dir", join(scratch, "data")], {
    // Its own runtime directory: the session objects of a pivora the user runs stay apart.
    env: { ...process.env, PIVORA_SHELL: "bridge", XDG_RUNTIME_DIR: scratch },
    stdio: ["ignore", "pipe", "inherit"],
  });
  hostLines = readline.createInterface({ input: host.stdout });
  mainAddress = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the host printed no address")), WAIT_LIMIT);
    hostLines.once("line", (line) => { clearTimeout(timer); resolve(line.trim()); });
  });
  assert.match(mainAddress, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/index\.html$/);
  control = controlStream(mainAddress, WAIT_LIMIT);
  context = await launchChromium(join(scratch, "profile"));
  main = await context.newPage();
  await main.goto(mainAddress);
  await main.waitForFunction(() => window.__PIVORA_PLACEHOLDER__ !== undefined);
});

after(async () => {
  await context?.close();
  control?.close();
  host?.kill();
  rmSync(scratch, { recursive: true, force: true });
});

test("the main page has the page global and its placeholder colour", async () => {
  assert.deepEqual(await main.evaluate(() => window.__PIVORA_PLACEHOLDER__),
    { kind: "main", bridge: true });
  const colour = await main.evaluate(
    () => getComputedStyle(document.getElementById("root")).backgroundColor);
  assert.equal(colour, "rgb(42, 157, 92)");
});

test("commands resolve, reject with their text, and an unknown name is not found", async () => {
  assert.deepEqual(await invoke(main, "echo", { value: { a: [1, "二"] } }),
    { value: { a: [1, "二"] } });
  assert.deepEqual(await invoke(main, "fail", { message: "请先选择配置" }),
    { error: "请先选择配置" });
  assert.deepEqual(await invoke(main, "nope"), { error: "command nope not found" });
  assert.deepEqual(await invoke(main, "whoami"), { value: "main" });
});

test("channel messages arrive in order, all before the command's answer", async () => {
  const result = await main.evaluate(async () => {
    const seen = [];
    const channel = window.__PIVORA__.channel((m) => seen.push(m.n));
    const answer = await window.__PIVORA__.invoke("progress", { channel, count: 50 });
    return { answer, seen };
  });
  assert.equal(result.answer, "done");
  assert.deepEqual(result.seen, Array.from({ length: 50 }, (_, i) => i + 1));
});

test("a new window is announced and its start flag is set before the page's scripts", async () => {
  const overlay = await openWindow("controller-overlay", "overlay");
  assert.deepEqual(await overlay.evaluate(() => window.__PIVORA_PLACEHOLDER__),
    { kind: "controller-overlay", bridge: true });
  assert.deepEqual(await invoke(overlay, "whoami"), { value: "controller-overlay" });
  await closeWindow(overlay, "controller-overlay");
});

test("an event sent to one label reaches only that window", async () => {
  // The overlay's label holds the grant to listen.
  const other = await openWindow("controller-overlay", "overlay");
  const listen = (page) => page.evaluate(async () => {
    window.heard = [];
    await window.__PIVORA__.listen("ping", (e) => window.heard.push(e.payload));
  });
  await listen(main);
  await listen(other);
  await invoke(main, "emit_to", { label: "controller-overlay", event: "ping", payload: "只给你" });
  await other.waitForFunction(() => window.heard.length === 1);
  // A round trip on the main page delivers everything sent to it before the answer.
  await invoke(main, "emit_to", { label: "main", event: "ping", payload: "main" });
  assert.deepEqual(await main.evaluate(() => window.heard), ["main"]);
  assert.deepEqual(await other.evaluate(() => window.heard), ["只给你"]);
  await closeWindow(other, "controller-overlay");
});

test("the binding window reaches commands but no shell operation", async () => {
  const binding = await openWindow("binding-window", "binding");
  assert.equal(await binding.evaluate(() => window.__PIVORA_PLACEHOLDER__.kind), "binding-window");
  assert.deepEqual(await invoke(binding, "whoami"), { value: "binding-window" });
  const refused = await binding.evaluate(() =>
    window.__PIVORA__.listen("ping", () => {}).then(() => "listening", (e) => e));
  assert.equal(refused, "shell operation event.listen is not allowed in this window");
  const dialog = await binding.evaluate(() =>
    window.__PIVORA__.dialog.open({}).then(() => "opened", (e) => e));
  assert.equal(dialog, "shell operation dialog.open is not allowed in this window");
  await closeWindow(binding, "binding-window");
});

test("pages report focus and blur", async () => {
  const page = await openWindow("focus-check", "overlay");
  await page.evaluate(() => {
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("blur"));
  });
  // The host keeps what the windows reported, and tells nobody.
  const seen = await until("the page's focus and blur reach the host", async () => {
    const { value } = await invoke(main, "window_events");
    const mine = value.filter((e) => e.startsWith("focus-check:"));
    return mine.length >= 2 && mine;
  }, WAIT_LIMIT);
  assert.deepEqual(seen, ["focus-check:focused", "focus-check:focus_lost"]);
  await closeWindow(page, "focus-check");
});

test("destroying a window ends it and its token", async () => {
  const from = control.length;
  const page = await openWindow("short-lived", "overlay");
  const { address } = await control.next("created", "short-lived", from);
  await invoke(main, "destroy_window", { label: "short-lived" });
  await control.next("destroyed", "short-lived", from);
  assert.deepEqual(await invoke(page, "whoami"), { error: "bridge: HTTP 403" });
  const response = await fetch(address);
  assert.equal(response.status, 403);
  await page.close();
});

test("the policy runs listed scripts, blocks unlisted inline ones and other local origins",
  async () => {
    const other = http.createServer((req, res) => {
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.end("reachable");
    });
    await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
    try {
      const page = await context.newPage();
      await page.goto(mainAddress.replace(/index\.html$/, "policy.html"));
      await page.waitForFunction(() => window.__FOREIGN_FETCH__ !== undefined);
      assert.equal(await page.evaluate(() => window.__LISTED_RAN__), true);
      assert.equal(await page.evaluate(() => window.__UNLISTED_RAN__), false);
      const port = other.address().port;
      assert.equal(await page.evaluate((u) => window.__FOREIGN_FETCH__(u),
        `http://127.0.0.1:${port}/`), "refused");
      // The same address is reachable outside the page, so the policy refused it.
      assert.equal(await (await fetch(`http://127.0.0.1:${port}/`)).text(), "reachable");
      await page.close();
    } finally {
      other.close();
    }
  });

test("a path counts only when a dialog of its kind gave it", async () => {
  writeFileSync(join(scratch, "data", "platform-sim", "dialog-answers.json"),
    JSON.stringify({ answers: [["/home/u/导入.txt"], null] }));
  const picked = await main.evaluate(() => window.__PIVORA__.dialog.open({ title: "导入" }));
  assert.equal(picked, "/home/u/导入.txt");
  assert.deepEqual(await invoke(main, "require_path", { path: picked, kind: "open" }),
    { value: "/home/u/导入.txt" });
  assert.deepEqual(await invoke(main, "require_path", { path: picked, kind: "save" }),
    { error: "请通过文件对话框选择文件。" });
  assert.deepEqual(await invoke(main, "require_path", { path: "/etc/passwd", kind: "open" }),
    { error: "请通过文件对话框选择文件。" });
  assert.equal(await main.evaluate(() => window.__PIVORA__.dialog.save({})), null);
  assert.equal(await main.evaluate(() => window.__PIVORA__.dialog.open({})), null);
});
