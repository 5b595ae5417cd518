// Debian's chromium against `pivora` on a fresh data directory, as a new user meets it: the
// scripted controller is plugged into the simulated machine and nothing else is there. The
// component guide opens by itself, its one-click install installs what the default profile
// needs through the delivered setup programs and the engine's elevated helper, the other drivers
// install from the component commands, and every component is then ready (a removal and a new
// installation find the drivers too, and the HidHide repair registers the engine). "启动映射"
// then maps the controller chosen by itself, without the devices page ever being shown, with
// automatic hiding; the stand-in desktop receives the mapped keys and the mouse, and after the
// stop nothing is held and the controller is visible again. The controller plays make run's
// desktop session, which leaves the page's controller navigation alone.
//
// Environment: PIVORA_PROGRAM (the desktop program), PIVORA_CHROMIUM (the browser),
// PIVORA_STUB_SCRIPT (the scripted controller), PIVORA_SIM_PLUG (the stand-in's plug tool).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { invoke as invokeFrom, pageEvents, ProgramSession, until } from "./chromium.mjs";

let session;
let page;
// The engine's status as the page receives it.
let statuses;
// The page titles shown, in order, read as the title changes.
const shownPages = [];

const invoke = (command, args) => invokeFrom(page, command, args);
const sim = (file) => join(session.data, "platform-sim", file);
const readJson = (file, fallback) =>
  existsSync(sim(file)) ? JSON.parse(readFileSync(sim(file), "utf8")) : fallback;
const inputLog = () => existsSync(sim("input-log.jsonl"))
  ? readFileSync(sim("input-log.jsonl"), "utf8").split("\n").filter((l) => l).map(JSON.parse)
  : [];

async function status() {
  const { value, error } = await invoke("component_status");
  assert.equal(error, undefined);
  return value;
}

before(async () => {
  session = new ProgramSession("components", { plugged: true });
  page = await session.open(await session.start(), async (fresh) => {
    await fresh.exposeFunction("__pageShown", (title) => shownPages.push(title));
    await fresh.addInitScript(() => {
      new MutationObserver(() => {
        const title = document.querySelector("h1.page-title")?.getAttribute("title");
        if (title && title !== window.__lastTitle) {
          window.__lastTitle = title;
          window.__pageShown(title);
        }
      }).observe(document, { subtree: true, childList: true, attributes: true });
    });
  });
  ({ "engine-status": statuses } = await pageEvents(page, ["engine-status"]));
});

after(() => session?.close());

test("the guide installs the components and mapping runs on the default output", async () => {
  // The guide opens by itself on a machine without the components.
  const guide = page.locator(".guide");
  await guide.waitFor();
  const before = await status();
  for (const kind of ["hidhide", "vigem", "hidmaestro", "usbip"]) {
    assert.equal(before[kind].status, "missing", kind);
  }

  await page.getByRole("button", { name: "一键安装所需组件" }).click();
  await guide.getByText("所需组件已就绪").waitFor();
  const guided = await status();
  assert.deepEqual(guided.hidmaestro, { status: "running", error: null });
  assert.deepEqual(guided.hidhide, { status: "running", error: null });
  assert.equal(guided.controlAvailable, true);

  // The drivers the default profile does not need come from the component commands.
  for (const kind of ["vigem", "usbip"]) {
    assert.deepEqual(await invoke("install_component", { kind }),
      { value: { cancelled: false, rebootRequired: false, exitCode: 0 } }, kind);
  }
  const ready = await status();
  for (const kind of ["hidhide", "vigem", "hidmaestro", "usbip"]) {
    assert.deepEqual(ready[kind], { status: "running", error: null }, kind);
  }
  assert.deepEqual(ready.uninstallMethods,
    { hidhide: "direct", vigem: "direct", hidmaestro: "direct", usbip: "windows" });
  // Each installer was the delivered one, started elevated in its folder with its log.
  const starts = readFileSync(sim("elevated-starts.jsonl"), "utf8").split("\n")
    .filter((l) => l).map(JSON.parse).filter((s) => s.verb === "runas");
  assert.deepEqual(starts.map((s) => s.program.split("/").pop()),
    ["HidHide_1.5.230_x64.exe", "ViGEmBus_1.22.0_x64_x86_arm64.exe", "USBip-0.9.8.1-x64.exe"]);
  for (const kind of ["hidhide", "vigem", "usbip"]) {
    assert.match(readFileSync(join(session.data, `driver-install-${kind}.log`), "utf8"), /Installed/, kind);
  }

  // Removal finds the installed driver, and it can be installed again.
  assert.deepEqual(await invoke("uninstall_component", { kind: "vigem", method: "direct" }),
    { value: { cancelled: false, rebootRequired: false, exitCode: 0 } });
  assert.equal((await status()).vigem.status, "missing");
  assert.equal((await invoke("install_component", { kind: "vigem" })).error, undefined);
  assert.equal((await status()).vigem.status, "running");

  // The repair finds HidHide running and registers the engine with it.
  assert.deepEqual(await invoke("repair_hidhide"),
    { value: { message: "HidHide 已就绪，引擎读取权限已确认。", rebootRequired: false } });
  assert.equal((await status()).engineAllowed, true);

  await page.getByRole("button", { name: "完成" }).click();

  // Mapping on the default settings from the toolbar: the profile's output on the only
  // physical pad, automatic hiding on.
  await guide.waitFor({ state: "detached" });
  const workspace = await invoke("workspace");
  assert.equal(workspace.error, undefined);
  assert.equal(workspace.value.settings.auto_hide, true);
  let from = statuses.length;
  await page.getByRole("button", { name: "启动映射" }).click();
  const asked = page.getByText("请先选择一个手柄接口").first()
    .waitFor().then(() => "asked", () => new Promise(() => {}));
  const running = await Promise.race([asked, statuses.next("mapping runs", (status) => {
    assert.notEqual(status.state, "faulted", status.message);
    return status.state === "running" && status.emitting;
  }, { from })]);
  assert.notEqual(running, "asked", "the start asked for a controller");
  assert.match(running.device?.path ?? "", /VID_054C&PID_0CE6/);
  assert.equal(running.visibility.active, true);
  // The default profile aims with the gyro: the mouse moves on the stand-in desktop.
  await until("the mouse moves on the desktop", () => inputLog().some((r) => r.type === "mouse"));
  if (process.env.PIVORA_SCREENSHOTS) {
    await page.screenshot({ path: join(process.env.PIVORA_SCREENSHOTS, "components-mapping-running.png") });
  }
  assert.ok(!shownPages.includes("设备与输入"), "the devices page was shown: " + shownPages.join(", "));
  await page.getByRole("button", { name: "停止映射" }).click();
  await page.getByRole("button", { name: "启动映射" }).waitFor();

  // The keyboard profile on the same controller writes keys too.
  from = statuses.length;
  const started = await invoke("start_mapping",
    { id: "keyboard", devicePath: running.device.path, emit: true, remember: null });
  assert.equal(started.error, undefined);
  await statuses.next("the keyboard profile maps",
    (status) => status.state === "running" && status.profile_id === "keyboard",
    { from });
  assert.ok(readJson("hidhide.json", {}).hidden_devices.some((d) => d.includes("VID_054C")));

  // The scripted presses reach the stand-in desktop as keys and mouse input.
  await until("keys and mouse input reach the desktop", () => {
    const log = inputLog();
    return log.some((r) => r.type === "keyboard") && log.some((r) => r.type === "mouse");
  });

  from = statuses.length;
  assert.deepEqual(await invoke("engine_action", { action: "stop" }), { value: null });
  await statuses.next("mapping stops",
    (status) => status.state !== "running" && !status.visibility.active, { from });
  const held = readJson("input-held.json", { keys: [], buttons: [] });
  assert.deepEqual(held.keys ?? [], []);
  assert.deepEqual(held.buttons ?? [], []);
  await until("the controller is visible again", () =>
    !readJson("hidhide.json", {}).hidden_devices.some((d) => d.includes("VID_054C")));

  // HidHide's setup installed its client too: the settings page lists the controller and its
  // manual controls hide it and give it back.
  const listed = await status();
  assert.equal(listed.cliAvailable, true);
  assert.ok(listed.devices.some((d) => d.id.includes("VID_054C")), JSON.stringify(listed.devices));
  await page.keyboard.press("Control+k");
  await page.getByRole("dialog").locator("input").fill("设置与组件");
  await page.keyboard.press("Enter");
  await page.getByText("手动管理隐藏规则").click();
  const rule = page.locator(".device-rules li").first();
  await rule.getByRole("button", { name: "隐藏游戏接口" }).click();
  await rule.getByText("本应用管理").waitFor();
  assert.ok(readJson("hidhide.json", {}).hidden_devices.some((d) => d.includes("VID_054C")));
  if (process.env.PIVORA_SCREENSHOTS) {
    await page.screenshot({ path: join(process.env.PIVORA_SCREENSHOTS, "components-manual-hide.png"), fullPage: true });
  }
  await rule.getByRole("button", { name: "恢复可见" }).click();
  await rule.getByText("当前可见").waitFor();
  assert.ok(!readJson("hidhide.json", {}).hidden_devices.some((d) => d.includes("VID_054C")));
});
