// Debian's chromium against `pivora` itself in English, with the real `tessel` on the SDL3
// stand-in's scripted controller: the messages the program and the engine send (the engine's
// status lines while observing and after stopping) reach the page in English, and no Chinese is
// left on it but the user's data (profile, game, action and device names).
//
// Environment: PIVORA_PROGRAM (the desktop program), PIVORA_CHROMIUM (the browser),
// PIVORA_STUB_SCRIPT (the scripted controller), PIVORA_SCREENSHOTS (where pictures go, optional).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { firstLine, launchChromium } from "./chromium.mjs";

const PROGRAM = process.env.PIVORA_PROGRAM;
const SHOTS = process.env.PIVORA_SCREENSHOTS;
const LIMIT = 60_000;
const table = JSON.parse(readFileSync(fileURLToPath(
  new URL("../../../frontend/src/i18n/translations.json", import.meta.url)), "utf8"));
const en = (text) => {
  assert.ok(text in table, `no row for ${text}`);
  return table[text];
};

let program;
let context;
let page;
let scratch;

const invoke = (command, args) =>
  page.evaluate(([c, a]) => window.__PIVORA__.invoke(c, a).then(
    (value) => ({ value }), (error) => ({ error })), [command, args ?? {}]);

// The names the user owns: every profile's, game's and action's name, and the devices' names.
async function userData() {
  const { value } = await invoke("workspace");
  const names = [];
  for (const { profile } of value.profiles) {
    names.push(profile.name, ...(profile.actions ?? []).map((a) => a.name));
    for (const layer of profile.layers ?? []) names.push(layer.name, ...(layer.actions ?? []).map((a) => a.name));
  }
  for (const game of value.settings.games ?? []) names.push(game.name);
  const { value: snapshot } = await invoke("snapshot");
  names.push(...snapshot.devices.map((d) => d.name));
  // Each language is offered under its own name.
  names.push("简体中文");
  return names.filter(Boolean).sort((a, b) => b.length - a.length);
}

async function chineseLeft() {
  return page.evaluate((data) => {
    // Han, and the full-width punctuation that goes with it.
    const han = /[\p{Script=Han}、，。：；！？「」（）]/u;
    const strip = (text) => data.reduce((rest, name) => rest.split(name).join(""), text);
    const shown = (el) => el && (el instanceof HTMLOptionElement ? shown(el.closest("select"))
      : el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden");
    const found = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (han.test(strip(node.textContent)) && shown(node.parentElement) && !node.parentElement.closest("textarea")) {
        found.add(node.textContent.trim());
      }
    }
    for (const el of document.body.querySelectorAll("*")) {
      for (const name of ["aria-label", "title", "placeholder", "alt"]) {
        const value = el.getAttribute(name);
        if (value && shown(el) && han.test(strip(value))) found.add(`${name}: ${value}`);
      }
    }
    return [...found];
  }, await userData());
}

async function looked(name) {
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `program-english-${name}.png`) });
  }
  assert.deepEqual(await chineseLeft(), [], name);
}

before(async () => {
  assert.ok(PROGRAM, "PIVORA_PROGRAM names the desktop program");
  scratch = mkdtempSync(join(tmpdir(), "pivora-english-"));
  const data = join(scratch, "data");
  mkdirSync(data, { recursive: true });
  program = spawn(PROGRAM, [], {
    env: {
      ...process.env,
      PIVORA_SHELL: "bridge",
      PIVORA_DATA_DIR: data,
      XDG_RUNTIME_DIR: scratch,
      PIVORA_SDL_STUB_SCRIPT: process.env.PIVORA_STUB_SCRIPT,
      ASAN_OPTIONS: "detect_leaks=0",
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const address = await firstLine(program, /^http:\/\/127\.0\.0\.1:\d+\//, "the program");
  context = await launchChromium(join(scratch, "profile"));
  page = await context.newPage();
  await page.goto(address);
  await page.waitForFunction(() => window.__PIVORA__ !== undefined);
  const { value: workspace } = await invoke("workspace");
  const saved = await invoke("save_settings", { settings: { ...workspace.settings, language: "en" } });
  assert.equal(saved.error, undefined);
  await page.reload();
  await page.getByText(/^Devices: \d+/).waitFor({ timeout: LIMIT });
});

after(async () => {
  await context?.close();
  if (program && program.exitCode === null) {
    const ended = new Promise((resolve) => program.once("exit", resolve));
    program.kill();
    await ended;
  }
  rmSync(scratch, { recursive: true, force: true });
});

test("the program's own texts and the engine's status lines read in English", async () => {
  await page.getByRole("button", { name: en("启动映射") }).first().waitFor({ timeout: LIMIT });
  // The fresh machine has none of the Windows drivers, so the component guide opens by itself
  // once the components are checked, which may be a moment after the workbench shows.
  const later = page.getByRole("button", { name: en("稍后设置") });
  await later.waitFor({ timeout: LIMIT });
  await looked("component-guide");
  await later.click();
  await looked("workbench");
  await page.keyboard.press("Control+k");
  await page.getByRole("dialog").locator("input").fill(en("设备与输入"));
  await page.keyboard.press("Enter");
  const chooser = page.getByLabel(en("映射使用的手柄"));
  await chooser.locator("option[value]:not([value=''])").first().waitFor({ state: "attached", timeout: LIMIT });
  const device = await chooser.locator("option[value]:not([value=''])").first().getAttribute("value");
  await chooser.selectOption(device);
  await looked("devices");
  await page.getByRole("button", { name: en("开始观察输入") }).click();
  await page.getByText(en("正在观察输入，不发送键鼠或手柄信号")).first().waitFor({ timeout: LIMIT });
  await looked("observing");
  await page.getByRole("button", { name: en("停止观察") }).first().click();
  await page.getByText(en("映射已停止，输出已释放")).first().waitFor({ timeout: LIMIT });
  await looked("stopped");
});

test("every page and tab reads in English over the program's own records", async () => {
  for (const [entry, name] of [["配置库", "library"], ["自动切换", "switching"], ["设置与组件", "settings"]]) {
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog").locator("input").fill(en(entry));
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: en(entry) }).first().waitFor({ timeout: LIMIT });
    await looked(name);
  }
  await page.keyboard.press("Control+k");
  await page.getByRole("dialog").locator("input").fill(en("动作映射"));
  await page.keyboard.press("Enter");
  await page.getByRole("tab", { name: new RegExp(`^${en("动作映射")}`) }).waitFor({ timeout: LIMIT });
  await looked("game-actions");
  for (const [tab, name] of [["体感", "game-gyro"], ["摇杆", "game-sticks"], ["扳机", "game-triggers"], ["触控", "game-touch"]]) {
    await page.getByRole("tab", { name: new RegExp(`^${en(tab)}`) }).click();
    await looked(name);
  }
});
