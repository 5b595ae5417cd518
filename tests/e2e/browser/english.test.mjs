// Debian's chromium against `pivora` itself in English, with the real `tessel` on the SDL3
// stand-in's scripted controller: the messages the program and the engine send (the engine's
// status lines while observing and after stopping) reach the page in English, and no Chinese is
// left on it but the user's data (profile, game, action and device names).
//
// Environment: PIVORA_PROGRAM (the desktop program), PIVORA_CHROMIUM (the browser),
// PIVORA_STUB_SCRIPT (the scripted controller), PIVORA_SCREENSHOTS (where pictures go, optional).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { invoke as invokeFrom, ProgramSession, WAIT_LIMIT } from "./chromium.mjs";

const SHOTS = process.env.PIVORA_SCREENSHOTS;
const table = JSON.parse(readFileSync(fileURLToPath(
  new URL("../../../frontend/src/i18n/translations.json", import.meta.url)), "utf8"));
const en = (text) => {
  assert.ok(text in table, `no row for ${text}`);
  return table[text];
};

let session;
let page;

const invoke = (command, args) => invokeFrom(page, command, args);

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

// Waits, once the returned function is called, for `text` to have been drawn on the page since
// this call. The stop's status line gives way to controller navigation's a moment later, sooner
// than a locator's polling may look, so an observer in the page notes it as it is drawn.
async function drawn(text) {
  await page.evaluate((t) => {
    const seen = (window.__pivoraDrawn ??= {});
    const note = () => {
      if (document.body.innerText.includes(t)) seen[t] = true;
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, text);
  return () => page.waitForFunction((t) => window.__pivoraDrawn?.[t] === true, text, { timeout: WAIT_LIMIT });
}

async function looked(name) {
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `program-english-${name}.png`) });
  }
  assert.deepEqual(await chineseLeft(), [], name);
}

before(async () => {
  session = new ProgramSession("english");
  page = await session.open(await session.start());
  const { value: workspace } = await invoke("workspace");
  const saved = await invoke("save_settings", { settings: { ...workspace.settings, language: "en" } });
  assert.equal(saved.error, undefined);
  await page.reload();
  await page.getByText(/^Devices: \d+/).waitFor({ timeout: WAIT_LIMIT });
});

after(() => session?.close());

test("the program's own texts and the engine's status lines read in English", async () => {
  await page.getByRole("button", { name: en("启动映射") }).first().waitFor({ timeout: WAIT_LIMIT });
  // The fresh machine has none of the Windows drivers, so the component guide opens by itself
  // once the components are checked, which may be a moment after the workbench shows.
  const later = page.getByRole("button", { name: en("稍后设置") });
  await later.waitFor({ timeout: WAIT_LIMIT });
  await looked("component-guide");
  await later.click();
  await looked("workbench");
  await page.keyboard.press("Control+k");
  await page.getByRole("dialog").locator("input").fill(en("设备与输入"));
  await page.keyboard.press("Enter");
  const chooser = page.getByLabel(en("映射使用的手柄"));
  await chooser.locator("option[value]:not([value=''])").first().waitFor({ state: "attached", timeout: WAIT_LIMIT });
  const device = await chooser.locator("option[value]:not([value=''])").first().getAttribute("value");
  await chooser.selectOption(device);
  await looked("devices");
  await page.getByRole("button", { name: en("开始观察输入") }).click();
  await page.getByText(en("正在观察输入，不发送键鼠或手柄信号")).first().waitFor({ timeout: WAIT_LIMIT });
  await looked("observing");
  const stopped = await drawn(en("映射已停止，输出已释放"));
  await page.getByRole("button", { name: en("停止观察") }).first().click();
  await stopped();
  await looked("stopped");
});

test("every page and tab reads in English over the program's own records", async () => {
  for (const [entry, name] of [["配置库", "library"], ["自动切换", "switching"], ["设置与组件", "settings"]]) {
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog").locator("input").fill(en(entry));
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: en(entry) }).first().waitFor({ timeout: WAIT_LIMIT });
    await looked(name);
  }
  await page.keyboard.press("Control+k");
  await page.getByRole("dialog").locator("input").fill(en("动作映射"));
  await page.keyboard.press("Enter");
  await page.getByRole("tab", { name: new RegExp(`^${en("动作映射")}`) }).waitFor({ timeout: WAIT_LIMIT });
  await looked("game-actions");
  for (const [tab, name] of [["体感", "game-gyro"], ["摇杆", "game-sticks"], ["扳机", "game-triggers"], ["触控", "game-touch"]]) {
    await page.getByRole("tab", { name: new RegExp(`^${en(tab)}`) }).click();
    await looked(name);
  }
});
