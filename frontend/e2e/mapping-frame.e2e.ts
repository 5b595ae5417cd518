// The frame around a running mapping, at the smallest window and a common one, in both languages:
// the toolbar keeps one row whatever it shows, the mapping button keeps saying what the mapping
// is while recorded keys pause its output, and the batch fill keeps its size and its buttons
// clear of its rows while it records.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import table from "../src/i18n/translations.json";
import { callLog, fakeRun, launch, openMainPage, palette, type Session, screenshot, toolbarOnOneLine } from "./browser";

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const SIZES = [
  { width: 1280, height: 800 },
  { width: 960, height: 640 },
] as const;
const LANGUAGES = ["zh-CN", "en"] as const;
type Language = (typeof LANGUAGES)[number];

/** An interface text as the page shows it in `language`. */
function shown(text: string, language: Language): string {
  if (language === "zh-CN") return text;
  const english = (table as Record<string, string>)[text];
  if (english === undefined) throw new Error(`no row for ${text}`);
  return english;
}

// The pictures are taken on the last: the games page, with its title.
const PAGES = ["工作台", "设备与输入", "配置库", "自动切换", "设置与组件", "游戏配置"];

// The longest toolbar there is: a running mapping ("停止映射") and controller navigation on.
const NAVIGATION_ON = `(fake.setStatus({ ui_navigation: true, state: "navigating" }), 0)`;

async function startMapping(page: Page, language: Language) {
  await page.locator(".toolbar").getByRole("button", { name: shown("启动映射", language) }).click();
  await page.locator(".toolbar").getByRole("button", { name: shown("停止映射", language) }).waitFor();
}

/** The toolbar's mapping button, read whether or not a dialog holds the rest of the page inert. */
const mappingButton = (page: Page) => page.locator(".toolbar-actions > .button").last();

/** Opens a page from the palette and waits for the toolbar to show it (its title may give way). */
async function openPageNamed(page: Page, name: string, language: Language) {
  await palette(page, shown(name, language));
  const shownPage = name === "工作台" ? page.locator(".toolbar .home[aria-current=page]") : page.locator(".toolbar .page-title", { hasText: shown(name, language) });
  await shownPage.waitFor({ state: "attached" });
}

describe("toolbar", () => {
  for (const language of LANGUAGES) {
    it.each(SIZES)(`keeps one row on every page with a mapping and controller navigation on (${language}, %o)`, async (size) => {
      const { page, problems } = await openMainPage(session, size, { language });
      await startMapping(page, language);
      for (const navigation of [false, true]) {
        if (navigation) {
          await fakeRun(page, NAVIGATION_ON);
          await page.locator(".toolbar").getByRole("button", { name: shown("手柄操作中", language) }).waitFor();
        }
        for (const name of PAGES) {
          await openPageNamed(page, name, language);
          await toolbarOnOneLine(page);
        }
        await screenshot(page, `fe3-toolbar-${language}-${size.width}${navigation ? "-navigation" : ""}`);
      }
      // A window made wider again gives the parts that gave way their room back.
      await openPageNamed(page, "设置与组件", language);
      await page.setViewportSize({ width: 1600, height: size.height });
      await page.locator(".toolbar .page-title").waitFor();
      await page.locator(".toolbar-profile > .muted").waitFor();
      await toolbarOnOneLine(page);
      expect(problems).toEqual([]);
      await page.close();
    });
  }

  it.each(LANGUAGES)("tells one state in the status bar while mapping (%s)", async (language) => {
    const { page, problems } = await openMainPage(session, SIZES[0], { language });
    await startMapping(page, language);
    const bar = page.locator(".status-bar");
    await bar.locator(".status-message", { hasText: shown("映射运行中 · F12 随时停止", language) }).waitFor();
    // The engine's message names the state the bar shows beside it, in the same words.
    const state = await bar.locator(".output-state").textContent();
    expect(state).toBe(shown("映射运行中", language));
    await expect(bar.locator(".status-message").textContent()).resolves.toMatch(new RegExp(`^${state} · `));
    expect(problems).toEqual([]);
    await page.close();
  });
});

// Enough rows that the fill's table nearly fills the smallest window's dialog.
const ROWS = `fake.workspace.profiles[0].profile.actions = Array.from({ length: 6 }, (_, i) => ({ name: "动作 " + (i + 1), input: "south", output: "key:" + String.fromCharCode(65 + i) }))`;

async function foreground(page: Page) {
  await page.bringToFront();
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForFunction(() => document.hasFocus());
}

/** The dialog's height, and whether its action row covers any of the table's rows. */
function layout(dialog: Locator) {
  return dialog.evaluate((element) => {
    const actions = [...element.querySelectorAll<HTMLElement>(".dialog-actions")].at(-1)!.getBoundingClientRect();
    const body = element.querySelector<HTMLElement>(".dialog-body")!;
    const view = body.getBoundingClientRect();
    // The part of each row that the body shows, scrolled as it is.
    const covered = [...element.querySelectorAll<HTMLElement>(".batch-table tbody tr")]
      .map((row) => row.getBoundingClientRect())
      .map((row) => ({ top: Math.max(row.top, view.top), bottom: Math.min(row.bottom, view.bottom) }))
      .filter((row) => row.bottom > row.top && row.bottom > actions.top && row.top < actions.bottom).length;
    return { height: Math.round(element.getBoundingClientRect().height), covered, scrolls: body.scrollHeight > body.clientHeight };
  });
}

describe("recording keys during a mapping", () => {
  for (const language of LANGUAGES) {
    it.each(SIZES)(`keeps the mapping button and the fill's size while recording (${language}, %o)`, async (size) => {
      const { page, problems } = await openMainPage(session, size, { language, setup: ROWS });
      await startMapping(page, language);
      await palette(page, shown("动作映射", language));
      await page.getByRole("button", { name: shown("批量填键", language) }).click();
      const dialog = page.getByRole("dialog", { name: shown("批量填键", language) });
      await dialog.locator(".batch-prompt").waitFor();
      const idle = await layout(dialog);
      expect(idle.covered).toBe(0);
      await foreground(page);
      await dialog.getByRole("button", { name: shown("开始连续录入", language) }).click();
      await dialog.locator(".record-area").waitFor();
      // The engine holds the output back for the recording; the mapping itself goes on.
      await page.locator(".status-bar .output-state", { hasText: shown("输出已暂停", language) }).waitFor();
      await expect(mappingButton(page).textContent()).resolves.toBe(shown("停止映射", language));
      await expect(layout(dialog)).resolves.toEqual(idle);
      // A held key's preview takes no further room.
      await page.keyboard.down("Shift");
      await dialog.locator(".key-preview", { hasText: "Shift" }).waitFor();
      await expect(layout(dialog)).resolves.toEqual(idle);
      await screenshot(page, `fe3-fill-recording-${language}-${size.width}`);
      await page.keyboard.up("Shift");
      await dialog.getByText("2 / 6").waitFor();
      await dialog.locator(".dialog-body").evaluate((body) => body.scrollTo({ top: body.scrollHeight }));
      await expect(layout(dialog)).resolves.toMatchObject({ covered: 0 });
      await dialog.getByRole("button", { name: shown("暂停录入", language) }).click();
      await dialog.locator(".batch-prompt").waitFor();
      // Once the controller is released the mapping emits again, as it was.
      await page.locator(".status-bar .output-state", { hasText: shown("映射运行中", language) }).waitFor();
      await expect(mappingButton(page).textContent()).resolves.toBe(shown("停止映射", language));
      expect(problems).toEqual([]);
      await page.close();
    });
  }

  // Until the controller is released after a recording, the output stays held: the button stops
  // the mapping then, and starts no second one over it.
  it("stops the mapping from the toolbar while the engine waits for the controller's release", async () => {
    const { page, problems } = await openMainPage(session, SIZES[1]);
    await startMapping(page, "zh-CN");
    await fakeRun(page, `(fake.setStatus({ state: "capture_release", binding_capture: true, emitting: false, message: "录入已结束；松开手柄按键并让摇杆回中后恢复映射" }), 0)`);
    await page.locator(".status-bar .output-state", { hasText: "输出已暂停" }).waitFor();
    const button = page.locator(".toolbar").getByRole("button", { name: "停止映射" });
    await button.click();
    await page.locator(".toolbar").getByRole("button", { name: "启动映射" }).waitFor();
    const calls = (await callLog(page)).filter((c) => c.command === "start_mapping" || c.command === "engine_action");
    expect(calls.map((c) => [c.command, c.args.action ?? c.args.emit])).toEqual([
      ["start_mapping", true],
      ["engine_action", "stop"],
    ]);
    expect(problems).toEqual([]);
    await page.close();
  });
});
