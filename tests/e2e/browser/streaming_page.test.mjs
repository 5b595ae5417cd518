// Debian's chromium against `pivora` itself as a streamer uses it: the overlay set to "桌面和 OBS"
// with the keyboard and mouse shown, a key-and-mouse mapping running on the scripted controller
// through HIDMaestro, and the streaming page opened from the program's own page server on
// 127.0.0.1:39741 as a browser source would. The page draws the live output; the program ended
// and started again at once, with the page still open (its connections lingering in TIME_WAIT on
// the port), serves the page again and the page draws again.
//
// Environment: PIVORA_PROGRAM (the desktop program), PIVORA_CHROMIUM (the browser),
// PIVORA_STUB_SCRIPT (the scripted controller), PIVORA_SIM_PLUG (the stand-in's plug tool);
// PIVORA_SCREENSHOTS, when set, a folder for pictures of the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { join } from "node:path";
import readline from "node:readline";
import { invoke as invokeFrom, pageEvents, ProgramSession, stopProgram, WAIT_LIMIT } from "./chromium.mjs";

const OVERLAY = "http://127.0.0.1:39741/overlay";

let session;
let main;
// The engine's status and controllers as this run's main page receives them.
let events;
let log = [];

// One run of the program over the same data and runtime directories, its main page open.
async function run() {
  log = [];
  const address = await session.start({ stderr: "pipe" });
  readline.createInterface({ input: session.program.stderr }).on("line", (line) => {
    log.push(line);
    process.stderr.write(line + "\n");
  });
  main = await session.open(address);
  events = await pageEvents(main, ["engine-status", "engine-devices"]);
}

async function end() {
  await main.close();
  assert.equal(await stopProgram(session.program), 0);
}

const invoke = (command, args) => invokeFrom(main, command, args);

// The streaming page draws the mapping's live keyboard and mouse output: the panel's dot is lit
// and says "实际输出", both read from one drawing (a status stays live for only 600 ms, so on a
// loaded machine a second look may already find a later drawing, dark for a late frame).
async function drawsLiveOutput(page) {
  let state;
  try {
    const lit = await page.waitForFunction(() => {
      const head = document.querySelector('.overlay-surface[data-content="key_mouse"] .km-head');
      return head?.querySelector(".km-dot.on") ? head.querySelector(".km-state")?.textContent : false;
    }, null, { timeout: WAIT_LIMIT, polling: 50 });
    state = await lit.jsonValue();
  } catch (error) {
    error.message += "\n" + await whyDark();
    throw error;
  }
  assert.equal(state, "实际输出");
}

// What of an engine status tells why a wait on it did not end.
function brief(status) {
  if (!status) return status;
  const { state, message, emitting, binding_capture, ui_navigation, output_backend, output_preview,
    stats } = status;
  return { state, message, emitting, binding_capture, ui_navigation, output_backend,
    preview: output_preview != null, stats };
}

// The next engine status from `from` on that `check` accepts; a wait that fails says how many
// came meanwhile and what the last one said.
async function nextStatus(what, check, { from = 0, fallback } = {}) {
  const statuses = events["engine-status"];
  try {
    return await statuses.next(what, check, { from, limit: WAIT_LIMIT });
  } catch (error) {
    const last = statuses.items.at(-1) ?? fallback;
    error.message += `\n${statuses.length - from} statuses meanwhile; the last: ` +
      JSON.stringify(brief(last));
    throw error;
  }
}

// What the engine last said and what the page server hands the page, for a page that stays dark.
async function whyDark() {
  let frame;
  try {
    const response = await fetch(`${OVERLAY}/frame`,
      { headers: { "X-Pivora-Overlay": "1" }, signal: AbortSignal.timeout(10_000) });
    const body = await response.json();
    frame = { http: response.status, content: body.content, age_ms: body.status_age_ms,
      status: brief(body.status) };
  } catch (error) {
    frame = String(error);
  }
  return "the engine's last status: " + JSON.stringify(brief(events["engine-status"].items.at(-1))) +
    "\nthe page's frame: " + JSON.stringify(frame);
}

// Pictures of the page at the main window's usual and smallest sizes, when a folder is named,
// each with a key on show (the scripted controller presses some within its loop).
async function pictures(page, language) {
  if (!process.env.PIVORA_SCREENSHOTS) return;
  await page.locator(".km-cap").first().waitFor({ timeout: WAIT_LIMIT });
  for (const size of [{ width: 1280, height: 800 }, { width: 960, height: 640 }]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: join(process.env.PIVORA_SCREENSHOTS,
      `streaming-page-key-mouse-${language}-${size.width}.png`) });
  }
}

// Waits for the page server's port to be free, as long as a run of this test holds it; false if
// it stays held. The port is fixed, so another pivora with its streaming page on (the user's own,
// or another test run's on this machine) may hold it. A connection to the holder stays open until
// that program goes (or its server lets an idle peer go), so the wait is for its close, then the
// port is tried again.
async function portFree() {
  const deadline = Date.now() + WAIT_LIMIT;
  for (;;) {
    const socket = connect({ host: "127.0.0.1", port: 39741 });
    const held = await new Promise((resolve) => {
      socket.once("connect", () => resolve(true));
      socket.once("error", () => resolve(false));
    });
    if (!held) return true;
    socket.resume();  // whatever the holder sends is dropped, so that its close is seen
    const left = deadline - Date.now();
    const closed = left > 0 && await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), left);
      socket.once("close", () => { clearTimeout(timer); resolve(true); });
    });
    socket.destroy();
    if (!closed) return false;
  }
}

// The main page, once it finds the engine idle with a controller at hand, takes that controller
// for its own interface by itself (the engine navigates). A mapping started before then is
// overtaken: the page's request waits behind the start and replaces the mapping with the
// navigation, so the mapping never runs or the streaming page goes dark after its first draw.
// The test starts its mapping once the page has the controller, as a player does from the window.
async function pageNavigates() {
  const navigating = (status) => status.ui_navigation === true && status.state === "navigating";
  const { value: snapshot } = await invoke("snapshot");
  if (navigating(snapshot.status)) return;
  await nextStatus("the main page takes the controller", navigating,
    { fallback: snapshot.status });
}

async function startKeyMouseMapping() {
  await pageNavigates();
  // The engine may have listed the controller before the page listened.
  const isPad = (d) => /VID_054C/.test(d.path);
  const { value: snapshot } = await invoke("snapshot");
  const pad = snapshot.devices.find(isPad) ?? (await events["engine-devices"].next(
    "the controller is listed", (devices) => devices.some(isPad), { limit: WAIT_LIMIT })).find(isPad);
  const from = events["engine-status"].length;
  const started = await invoke("start_mapping",
    { id: "keyboard", devicePath: pad.path, emit: true, remember: null });
  assert.equal(started.error, undefined);
  await nextStatus("the keyboard profile maps", (status) => {
    assert.notEqual(status.state, "faulted", status.message);
    return status.state === "running" && status.emitting && status.output_backend === "hid_maestro";
  }, { from });
}

before(async () => {
  session = new ProgramSession("streaming", { plugged: true });
  await session.browser();
});

after(() => session?.close());

test("the streaming page draws a key-and-mouse mapping, and again after a restart at once", async (t) => {
  if (!(await portFree())) {
    t.skip("another program keeps 127.0.0.1:39741, the page server's fixed port");
    return;
  }
  await run();
  for (const kind of ["hidhide", "hidmaestro"]) {
    assert.equal((await invoke("install_component", { kind })).error, undefined, kind);
  }
  const { value: workspace } = await invoke("workspace");
  const overlay = { ...workspace.settings.controller_overlay, enabled: true, obs_enabled: true,
    content: "key_mouse" };
  assert.equal((await invoke("save_settings",
    { settings: { ...workspace.settings, controller_overlay: overlay } })).error, undefined);
  const source = await invoke("obs_source_info", { copy: false });
  assert.equal(source.error, undefined);
  assert.equal(source.value.url, OVERLAY);
  await startKeyMouseMapping();

  const obs = await (await session.browser()).newPage();
  const problems = [];
  obs.on("pageerror", (error) => problems.push(String(error)));
  await obs.setViewportSize({ width: 1280, height: 800 });
  assert.equal((await obs.goto(OVERLAY)).status(), 200);
  await drawsLiveOutput(obs);
  await pictures(obs, "zh");

  // Ended with the page open and asking: its connections are cut from the server's side.
  await end();
  await obs.locator(".overlay-surface").waitFor({ state: "detached", timeout: WAIT_LIMIT });
  await run();
  const again = await invoke("obs_source_info", { copy: false });
  assert.equal(again.error, undefined);
  assert.equal(again.value.url, OVERLAY);
  assert.deepEqual(log.filter((line) => line.includes("无法启动 OBS 录制源")), []);
  await startKeyMouseMapping();
  await drawsLiveOutput(obs);
  // A fresh load is served too, in English once the program's language says so.
  const { value: settings } = await invoke("workspace");
  assert.equal((await invoke("save_settings",
    { settings: { ...settings.settings, language: "en" } })).error, undefined);
  assert.equal((await obs.reload()).status(), 200);
  await obs.getByText("Keyboard and mouse output").first().waitFor({ timeout: WAIT_LIMIT });
  await obs.locator(".km-dot.on").waitFor({ timeout: WAIT_LIMIT });
  await pictures(obs, "en");
  assert.deepEqual(problems, []);
  await obs.close();
  await end();
});
