// Debian's chromium against `pivora` itself on the loopback bridge, with the real `tessel` beside
// it on the SDL3 stand-in's scripted controller: a page loads the workspace, starts observing
// (mapping without outputs, as this machine has no output driver) and polls the snapshot until
// the engine does, switches the profile, is refused a save with the guard's own text, stops the
// engine, and imports a profile file picked through the dialog stand-in into a new game, which
// the workspace then lists; the binding window is opened from the main page, filled and
// finished from its own page, and the main page reads the outcome.
//
// Environment: PIVORA_PROGRAM (the desktop program), PIVORA_CHROMIUM (the browser),
// PIVORA_STUB_SCRIPT (the scripted controller).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  controlStream, invoke as invokeFrom, invokeInTurn, pageEvents, ProgramSession, until,
  WAIT_LIMIT,
} from "./chromium.mjs";


let session;
let data;
let page;
let mainAddress;
// The engine's status and controllers as the main page receives them.
let statuses;
let devicesListed;

const invoke = (command, args) => invokeFrom(page, command, args);

// The first engine status after the `from`th whose members are those of `want`.
const statusOf = (want, from = 0) => statuses.next("the status " + JSON.stringify(want),
  (status) => Object.entries(want).every(([key, value]) => status[key] === value),
  { from, limit: WAIT_LIMIT });
// Polls `snapshot`, as the windows do, until its engine status matches `want` (as above).
const snapshotUntil = (want) =>
  until("the snapshot never showed " + JSON.stringify(want), async () => {
    const { value, error } = await invoke("snapshot");
    assert.equal(error, undefined);
    return Object.entries(want).every(([key, expected]) => value.status[key] === expected) && value;
  }, WAIT_LIMIT);

before(async () => {
  session = new ProgramSession("program");
  data = session.data;
  mkdirSync(join(data, "platform-sim"), { recursive: true });
  // The file the open dialog will give: a profile text headed by the game it belongs to.
  const picked = join(session.scratch, "picked.toml");
  writeFileSync(picked, "# Pivora game: \"双人游戏\"\nschema_version = 1\nname = \"Picked\"\n");
  writeFileSync(join(data, "platform-sim", "dialog-answers.json"),
    JSON.stringify({ answers: [[picked]] }));
  mainAddress = await session.start();
  page = await session.open(mainAddress);
  ({ "engine-status": statuses, "engine-devices": devicesListed } =
    await pageEvents(page, ["engine-status", "engine-devices"]));
});

after(() => session?.close());

test("a mapping session from start to stop", async () => {
  const workspace = await invoke("workspace");
  assert.equal(workspace.error, undefined);
  const ids = workspace.value.profiles.map((entry) => entry.id);
  for (const id of ["gyro", "keyboard"]) assert.ok(ids.includes(id), id);

  // The engine lists its controllers again for the page that now listens.
  assert.deepEqual(await invoke("engine_action", { action: "scan" }), { value: null });
  const devices = await devicesListed.next("the controllers are listed",
    (listed) => listed.length > 0, { limit: WAIT_LIMIT });
  const devicePath = devices[0].path;

  const started = await invoke("start_mapping",
    { id: "gyro", devicePath, emit: false, remember: null });
  assert.equal(started.error, undefined);
  assert.equal(started.value.selected_profile, "gyro");
  assert.equal(started.value.device_path, devicePath);
  const snapshot = await snapshotUntil({ state: "observing", profile_id: "gyro" });
  assert.deepEqual(Object.keys(snapshot).slice(0, 2), ["status", "devices"]);

  assert.deepEqual(await invoke("activate_profile", { id: "keyboard" }), { value: null });
  await statusOf({ state: "observing", profile_id: "keyboard" });

  // While the engine captures a binding, a save is refused with the guard's text alone. A capture
  // ends by itself after five seconds, so the page asks for the save as soon as the capture is
  // answered: on two loaded cores one of this test's own trips to the page took longer than that.
  const before = readFileSync(join(data, "profiles", "keyboard.toml"), "utf8");
  const [captured, saved] = await invokeInTurn(page, [
    ["set_binding_capture", { active: true }],
    ["save_profile", { entry: { id: "keyboard", profile: { schema_version: 1, name: "Edited" } } }],
  ]);
  assert.deepEqual(captured, { value: null });
  assert.deepEqual(saved, { error: "请先结束映射录入，再保存配置" });
  await statusOf({ binding_capture: true });
  assert.equal(readFileSync(join(data, "profiles", "keyboard.toml"), "utf8"), before);
  let from = statuses.length;
  assert.deepEqual(await invoke("set_binding_capture", { active: false }), { value: null });
  await statusOf({ state: "observing", binding_capture: false }, from);

  from = statuses.length;
  assert.deepEqual(await invoke("engine_action", { action: "stop" }), { value: null });
  await statuses.next("the engine stops observing",
    (status) => status.state !== "observing" && status.binding_capture === false,
    { from, limit: WAIT_LIMIT });

  // An argument that does not read is refused before any work, naming the command and key.
  const refused = await invoke("start_mapping", { id: "gyro", devicePath });
  assert.match(refused.error, /start_mapping.*emit/);
});

test("a picked file is read, previewed and imported into a new game", async () => {
  const path = await page.evaluate(() => window.__PIVORA__.dialog.open({
    filters: [{ name: "Profile", extensions: ["toml"] }] }));
  assert.match(path, /picked\.toml$/);
  const file = await invoke("read_import_file", { path });
  assert.equal(file.value.name, "picked.toml");
  const content = Buffer.from(file.value.bytes).toString("utf8");
  assert.match(content, /^# Pivora game: "双人游戏"\n/);

  assert.deepEqual(await invoke("preview_profile_import", { content }),
    { value: { game_name: "双人游戏", name: "Picked" } });

  const imported = await invoke("import_profile",
    { content, gameId: null, newGameName: "双人游戏" });
  assert.equal(imported.error, undefined);
  assert.deepEqual(Object.keys(imported.value), ["id", "profile"]);
  assert.equal(imported.value.profile.name, "Picked");

  const workspace = await invoke("workspace");
  assert.equal(workspace.error, undefined);
  const game = workspace.value.settings.games.find((g) => g.name === "双人游戏");
  assert.ok(game, "the new game is in the library");
  assert.deepEqual(game.profile_ids, [imported.value.id]);
  assert.ok(workspace.value.profiles.some((entry) => entry.id === imported.value.id));
});

test("the binding window is opened, filled and finished from two pages", async () => {
  const windows = controlStream(mainAddress, WAIT_LIMIT);
  try {
    const opened = await invoke("open_binding_window", {
      scope: { profileId: "keyboard", profileName: "Keyboard", layerId: "", layerName: null,
        actions: [{ name: "跳", input: "", output: "" }], maxActions: 4 },
      progress: { cursor: 0, values: [null] },
      split: false,
      theme: "dark",
    });
    assert.equal(opened.error, undefined);
    const id = opened.value;
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(await invoke("open_binding_window", {
      scope: { profileId: "keyboard", profileName: "Keyboard", layerId: "", actions: [],
        maxActions: 4 },
      progress: { cursor: 0, values: [] }, split: false, theme: "dark" }),
    { error: "录入悬浮窗已打开。" });

    const created = await windows.next("created", "binding-window");
    const binding = await (await session.browser()).newPage();
    await binding.goto(created.address);
    await binding.waitForFunction(() => window.__PIVORA__ !== undefined);
    const call = (command, args) => binding.evaluate(([c, a]) => window.__PIVORA__.invoke(c, a)
      .then((value) => ({ value }), (error) => ({ error })), [command, args ?? {}]);

    // The binding window reads its session without the id and records a key.
    const state = await call("binding_window_state");
    assert.equal(state.error, undefined);
    assert.deepEqual(Object.keys(state.value),
      ["id", "scope", "progress", "split", "language", "theme", "outcome"]);
    assert.equal(state.value.id, id);
    assert.equal(state.value.outcome, null);
    assert.deepEqual(await call("update_binding_window",
      { id, progress: { cursor: 0, values: ["key:SPACE"] } }), { value: null });
    // The main window may only return the session, and without progress.
    assert.deepEqual(await invoke("update_binding_window", { id, finish: "keep" }),
      { error: "请在录入悬浮窗中操作。" });

    assert.deepEqual(await call("update_binding_window", { id, finish: "keep" }), { value: null });
    await windows.next("destroyed", "binding-window");
    await binding.close();

    const ended = await invoke("binding_window_state", { id });
    assert.equal(ended.error, undefined);
    assert.equal(ended.value.outcome, "keep");
    assert.deepEqual(ended.value.progress.values, ["key:SPACE"]);
    assert.deepEqual(await invoke("show_binding_window", { id }), { error: "录入悬浮窗已关闭。" });
  } finally {
    windows.close();
  }
});
