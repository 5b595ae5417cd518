// A walk through every page and every tab of the main window and its dialogs, in Chinese and in
// English, at the window's usual size and at its smallest: the pages log no error or warning of
// their own and ask for nothing that fails or is refused, no choice is cut short, and a dialog
// stands inside the window with its buttons. With PIVORA_SCREENSHOTS set, every view is saved
// there, one picture per screenful of the page area, for a look.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import table from "../src/i18n/translations.json";
import { cutChoices, fakeRun, launch, openPage, palette, type Session, SHOTS_ASKED } from "./browser";

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

type Language = "zh-CN" | "en";

function say(language: Language, text: string): string {
  if (language === "zh-CN") return text;
  const english = (table as Record<string, string>)[text];
  if (english === undefined) throw new Error(`no row for ${text}`);
  return english;
}

// The main window opens at 1120 × 780 and is never smaller than 960 × 640; 1280 × 800 is a
// common laptop screen.
const SIZES = [
  { width: 1280, height: 800 },
  { width: 960, height: 640 },
] as const;

// Each page by its palette entry, which is also its title in the toolbar; the games page by tab.
const PAGES: [string, string][] = [
  ["devices", "设备与输入"],
  ["library", "配置库"],
  ["switching", "自动切换"],
  ["settings", "设置与组件"],
];
const TABS: [string, string][] = [
  ["actions", "动作映射"],
  ["motion", "体感"],
  ["sticks", "摇杆"],
  ["triggers", "扳机"],
  ["touch", "触控"],
];

// Each language at each size.
const VIEWS = SIZES.flatMap((size) => (["zh-CN", "en"] as const).map((language) => [language, size] as const));

/** The main window in `language` at `size`, loaded, with the name its pictures start with. */
async function mainWindow(language: Language, size: { width: number; height: number }) {
  const opened = await openPage(session, { language, strict: true });
  await opened.page.setViewportSize(size);
  await opened.page.getByText(language === "en" ? "Devices: 1" : "1 台设备").waitFor();
  return { ...opened, at: `${language}-${size.width}x${size.height}` };
}

/** Waits until the page's on-demand parts are in and nothing moves any more. */
async function settled(page: Page) {
  await page.waitForFunction(() => !document.querySelector(".loading") && document.fonts.status === "loaded");
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

/** Checks what every view must hold, and takes one picture per screenful of the page area when
 *  pictures were asked for. */
async function looked(page: Page, name: string) {
  expect(await cutChoices(page, ".page-area"), `${name}: choices cut`).toEqual([]);
  if (!SHOTS_ASKED) return;
  mkdirSync(SHOTS_ASKED, { recursive: true });
  const area = page.locator(".page-area");
  const { scroll, client } = await area.evaluate((a) => ({ scroll: a.scrollHeight, client: a.clientHeight }));
  const screens = Math.min(16, Math.max(1, Math.ceil((scroll - 4) / Math.max(1, client))));
  for (let i = 0; i < screens; i++) {
    await area.evaluate((a, top) => a.scrollTo({ top, behavior: "instant" }), i * client);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.screenshot({ path: join(SHOTS_ASKED, `${name}${screens > 1 ? `-${i + 1}` : ""}.png`), animations: "disabled" });
  }
  await area.evaluate((a) => a.scrollTo({ top: 0, behavior: "instant" }));
}


describe("every page and tab", () => {
  it.each(VIEWS)(
    "shows every page and tab in %s at %o without an error, a warning or a failed request",
    async (language, size) => {
      const { page, problems, at } = await mainWindow(language, size);
      await settled(page);
      await looked(page, `${at}-workbench`);

      await palette(page, say(language, "游戏配置"));
      for (const [name, tab] of TABS) {
        await page.getByRole("tab", { name: say(language, tab), exact: true }).click();
        await page.getByRole("tab", { name: say(language, tab), exact: true, selected: true }).waitFor();
        await settled(page);
        await looked(page, `${at}-games-${name}`);
      }
      for (const [name, title] of PAGES) {
        await palette(page, say(language, title));
        await page.locator(".toolbar .page-title", { hasText: say(language, title) }).waitFor({ state: "attached" });
        await settled(page);
        await looked(page, `${at}-${name}`);
      }
      await page.getByRole("button", { name: say(language, "工作台"), exact: true }).click();
      await page.locator(".toolbar .page-title").waitFor({ state: "detached" });
      expect(problems).toEqual([]);
      await page.close();
    },
  );
});

async function tool(page: Page, language: Language, entry: string) {
  await page.locator(".toolbar .tools-menu summary").click();
  await page.locator(".toolbar .tools-list").getByRole("button", { name: say(language, entry), exact: true }).click();
}

/** Presses the buttons named, on the page of the palette's `entry` when one is given. */
function pressing(entry: string | undefined, ...buttons: string[]) {
  return async (page: Page, language: Language) => {
    if (entry) await palette(page, say(language, entry));
    for (const name of buttons) await page.getByRole("button", { name: say(language, name), exact: true }).click();
  };
}

// Each dialog by its name and how it opens; each opens from the workbench.
const DIALOGS: [string, (page: Page, language: Language) => Promise<unknown>][] = [
  ["palette", (page) => page.keyboard.press("Control+k")],
  ["profile-picker", (page) => page.locator(".toolbar-profile .select-like").click()],
  ["new-profile", (page, language) => tool(page, language, "新建配置")],
  ["text-import", (page, language) => tool(page, language, "导入文本配置")],
  ["help", (page, language) => tool(page, language, "帮助与快捷键")],
  ["support", pressing(undefined, "支持开发")],
  ["quick-start", pressing(undefined, "快速上手")],
  ["batch-fill", pressing("动作映射", "批量填键")],
  ["action-editor", pressing("动作映射", "添加动作")],
  ["layers", pressing("动作映射", "配置层")],
  [
    "feedback",
    async (page, language) => {
      await palette(page, say(language, "动作映射"));
      await page.locator("summary", { hasText: say(language, "配置工具") }).click();
      await page.getByRole("button", { name: say(language, "震动与灯光"), exact: true }).click();
    },
  ],
  ["switching-rule", pressing("自动切换", "添加切换规则")],
];

describe("every dialog", () => {
  it.each(VIEWS)(
    "shows every dialog in %s at %o inside the window, its buttons in view",
    async (language, size) => {
      const { page, problems, at } = await mainWindow(language, size);
      for (const [name, opening] of DIALOGS) {
        await opening(page, language);
        const dialog = page.locator("dialog[open]");
        await dialog.waitFor();
        await settled(page);
        const boxes = await dialog.evaluate((d) =>
          [d, ...d.querySelectorAll(".dialog-actions .button")].map((e) => {
            const box = e.getBoundingClientRect();
            return { text: e === d ? "dialog" : (e.textContent ?? ""), top: box.top, bottom: box.bottom };
          }),
        );
        for (const box of boxes) {
          expect(box.top, `${name}: ${box.text}`).toBeGreaterThanOrEqual(0);
          expect(box.bottom, `${name}: ${box.text}`).toBeLessThanOrEqual(size.height);
        }
        expect(await cutChoices(page, "dialog[open]"), `${name}: choices cut`).toEqual([]);
        if (SHOTS_ASKED) await page.screenshot({ path: join(SHOTS_ASKED, `${at}-dialog-${name}.png`), animations: "disabled" });
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        await page.getByRole("button", { name: say(language, "工作台"), exact: true }).click();
      }
      expect(problems).toEqual([]);
      await page.close();
    },
  );
});

async function picture(page: Page, name: string) {
  if (SHOTS_ASKED) await page.screenshot({ path: join(SHOTS_ASKED, `${name}.png`), animations: "disabled" });
}

describe("the other windows", () => {
  it.each(["zh-CN", "en"] as const)("shows the binding window, the controller overlay and the streaming page in %s", async (language) => {
    const main = await mainWindow(language, SIZES[0]);
    await pressing("动作映射", "悬浮窗录入")(main.page, language);
    await main.page.getByRole("dialog", { name: say(language, "正在悬浮窗中填键") }).waitFor();
    const binding = await openPage(session, { window: "binding-window", origin: main.origin, language, strict: true });
    await binding.page.setViewportSize({ width: 420, height: 560 });
    await binding.page.getByRole("button", { name: say(language, "新增动作") }).waitFor();
    await settled(binding.page);
    await picture(binding.page, `${language}-binding-window`);

    const overlay = await openPage(session, { window: "controller-overlay", language, strict: true });
    await overlay.page.setViewportSize({ width: 360, height: 380 });
    await fakeRun(
      overlay.page,
      `(fake.workspace.settings.language = ${JSON.stringify(language)}, fake.workspace.settings.controller_overlay = { enabled: true, obs_enabled: false, content: "both", width: 320, opacity: 90, position: "bottom_left", monitor: null, follow_motion: false }, fake.setStatus({ state: "running", emitting: true, device: fake.snapshot.devices[0], output_preview: { key_mouse: { held: ["key:SHIFT", "mouse:left"], recent: [] }, mouse: [] } }), 0)`,
    );
    await overlay.page.locator(".overlay-surface").waitFor();
    await settled(overlay.page);
    await picture(overlay.page, `${language}-controller-overlay`);

    const obs = await openPage(session, { path: "obs.html", bridge: false, strict: true });
    await obs.page.setViewportSize({ width: 480, height: 300 });
    const status = { state: "running", emitting: true, buttons: [], axes: [0, 0, 0, 0, 0, 0], touches: [], motion: {}, output_preview: { key_mouse: { held: ["key:W"], recent: [] }, mouse: [] } };
    const device = { name: "DualSense", vendor: 1356, product: 3302, gyro: true, buttons: [] };
    const frame = { language, size: [480, 300], content: "key_mouse", opacity: 100, follow_motion: false, device, status, status_age_ms: 0, restart_count: 0 };
    await obs.page.route("**/overlay/frame", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(frame) }));
    await obs.page.getByText(say(language, "键鼠输出")).first().waitFor();
    await settled(obs.page);
    await picture(obs.page, `${language}-obs`);

    for (const opened of [main, binding, overlay, obs]) {
      expect(opened.problems).toEqual([]);
      await opened.page.close();
    }
  });
});

describe("page icons", () => {
  // A browser asks for an icon at the site's root unless the page names one, and the program
  // serves each window's pages below a path of its own: the root refuses.
  it.each([
    ["the windows' page", "", true],
    ["the streaming overlay's page", "obs.html", false],
  ])("%s names its icon, and what it names is served", async (_, path, served) => {
    const { page, problems } = await openPage(session, { path, strict: true, bridge: path === "" });
    await page.waitForLoadState("load");
    const icon = await page.evaluate(async () => {
      const link = document.querySelector<HTMLLinkElement>("link[rel~='icon']");
      if (!link) return undefined;
      const href = link.getAttribute("href") ?? "";
      if (href.startsWith("data:")) return { href, status: 200, type: "data" };
      const answer = await fetch(link.href);
      return { href, status: answer.status, type: answer.headers.get("content-type") };
    });
    expect(icon).toBeDefined();
    if (served) expect(icon).toMatchObject({ status: 200, type: "image/svg+xml" });
    else expect(icon?.href).toBe("data:,");
    expect(problems).toEqual([]);
    await page.close();
  });
});
