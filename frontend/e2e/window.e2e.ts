// The main window's frame in small and scrolled windows: toasts float in view and move nothing,
// the notices under the toolbar cover neither the toolbar nor the page, and at the window's
// smallest size every toolbar control is whole, inside the window and not covered.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { fakeRun, launch, openMainPage, palette, type PageOptions, type Session, screenshot } from "./browser";

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

// The main window's smallest size, and a usual one.
const SMALLEST = { width: 960, height: 640 };
const USUAL = { width: 1280, height: 800 };

const mainPage = (viewport: { width: number; height: number }, options: PageOptions = {}) => openMainPage(session, viewport, options);


interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** Where the page's content is: the page area's box, its scroll position and the page's view. */
const contentPlace = (page: Page) =>
  page.evaluate(() => {
    const area = document.querySelector<HTMLElement>(".page-area")!;
    const view = area.lastElementChild!.getBoundingClientRect();
    return { areaTop: area.getBoundingClientRect().top, scrollTop: area.scrollTop, top: view.top, left: view.left };
  });

const boxOf = (page: Page, selector: string) =>
  page.locator(selector).evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  });

describe("toasts", () => {
  // A success toast on a page at its top, and the error toast of a save refused while the editor
  // is scrolled far down.
  it.each([
    ["at its top", 0, null, "配置已保存"],
    ["scrolled down", 400, "名称不能为空", "名称不能为空"],
  ])("shows a toast in view and moves nothing, on a page %s", async (_, scroll, failure, told) => {
    // The update check stays unanswered, so no notice comes under the toolbar to move the page.
    const { page, problems } = await mainPage(USUAL);
    await palette(page, "动作映射");
    const name = page.getByLabel("配置名称");
    await name.fill(failure ? "" : "射击游戏 2");
    await page.evaluate((top) => document.querySelector(".page-area")!.scrollTo({ top }), scroll);
    await page.waitForFunction((top) => Math.abs(document.querySelector(".page-area")!.scrollTop - top) < 1, scroll);
    const before = await contentPlace(page);
    if (failure) await fakeRun(page, `fake.failNext("save_profile", ${JSON.stringify(failure)})`);
    await page.keyboard.press("Control+s");
    const toast = page.locator(".toast").filter({ hasText: told });
    await toast.waitFor();
    expect(await contentPlace(page)).toEqual(before);
    const area = await boxOf(page, ".page-area");
    const box = await boxOf(page, ".toast");
    expect(box.top).toBeGreaterThanOrEqual(area.top);
    expect(box.bottom).toBeLessThanOrEqual(area.bottom);
    expect(box.left).toBeGreaterThanOrEqual(area.left);
    expect(box.right).toBeLessThanOrEqual(area.right);
    await screenshot(page, `toast-${scroll === 0 ? "top" : "scrolled"}`);
    await toast.waitFor({ state: "detached", timeout: 15_000 });
    expect(await contentPlace(page)).toEqual(before);
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("notices under the toolbar", () => {
  // The update and component notices, and a note in the place the page global puts its own (the
  // program having closed), as it puts it there.
  it.each([
    ["zh-CN", SMALLEST],
    ["en", SMALLEST],
    ["zh-CN", USUAL],
  ])("cover neither the toolbar nor the scrolled page (%s, %o)", async (language, viewport) => {
    const { page, problems } = await mainPage(viewport, { language, updates: true, setup: `fake.componentRecord.hidmaestro = { status: "missing" }` });
    // The component guide opens by itself once; closing it leaves the notice.
    const guide = page.getByRole("dialog", { name: language === "en" ? "Component install guide" : "组件安装指引" });
    await guide.getByRole("button", { name: language === "en" ? "Close" : "关闭窗口", exact: true }).click();
    await guide.waitFor({ state: "detached" });
    await palette(page, language === "en" ? "Settings & components" : "设置与组件");
    await page.locator(".update-notice").waitFor();
    await page.locator(".component-notice").waitFor();
    await page.evaluate(() => document.querySelector(".page-area")!.scrollTo({ top: 300 }));
    await page.waitForFunction(() => document.querySelector(".page-area")!.scrollTop > 100);
    await page.evaluate(() => {
      const note = document.createElement("div");
      note.id = "pivora-closed";
      note.textContent = "Pivora 已关闭。再次运行 Pivora 后，此页面会自动重新连接。";
      note.style.padding = "10px 16px";
      document.querySelector("[data-pivora-notices]")!.prepend(note);
    });
    const toolbar = await boxOf(page, ".toolbar");
    const area = await boxOf(page, ".page-area");
    for (const notice of ["#pivora-closed", ".update-notice", ".component-notice"]) {
      const box = await boxOf(page, notice);
      expect(overlaps(box, toolbar), notice).toBe(false);
      expect(overlaps(box, area), notice).toBe(false);
      expect(box.bottom).toBeLessThanOrEqual(viewport.height);
    }
    await screenshot(page, `notices-${language}-${viewport.width}`);
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("component notice", () => {
  // The window opens with the check running; its answer takes the checking notice's place.
  it.each([
    ["zh-CN", USUAL],
    ["zh-CN", SMALLEST],
    ["en", USUAL],
    ["en", SMALLEST],
  ])("moves nothing below it when the check's answer comes (%s, %o)", async (language, viewport) => {
    const en = language === "en";
    const { page, problems } = await mainPage(viewport, {
      language,
      setup: `fake.componentRecord.hidmaestro = { status: "missing" }; fake.hold("component_status")`,
    });
    const notice = page.locator(".component-notice");
    await notice.getByText(en ? "Checking required components…" : "正在检查所需组件…").waitFor();
    const content = () => contentPlace(page);
    const before = await content();
    await screenshot(page, `component-checking-${language}-${viewport.width}`);
    await fakeRun(page, `fake.release("component_status")`);
    await notice.getByText(en ? "Prepare components before mapping" : "开始映射前，请先准备组件").waitFor();
    await expect(content()).resolves.toEqual(before);
    // The guide the shell opens by itself once lies over the page and leaves it where it was.
    const guide = page.getByRole("dialog", { name: en ? "Component install guide" : "组件安装指引" });
    await guide.getByRole("button", { name: en ? "Close" : "关闭窗口", exact: true }).click();
    await guide.waitFor({ state: "detached" });
    await expect(content()).resolves.toEqual(before);
    await screenshot(page, `component-notice-${language}-${viewport.width}`);
    expect(problems).toEqual([]);
    await page.close();
  });
});

/** Every toolbar control and label that is cut, outside the window or covered by something else. */
const cutControls = (page: Page, selector: string) =>
  page.evaluate((selector) => {
    const faults: string[] = [];
    for (const element of document.querySelectorAll<HTMLElement>(selector)) {
      const name = (element.textContent ?? "").trim() || element.tagName;
      const r = element.getBoundingClientRect();
      if (element.scrollWidth > element.clientWidth) faults.push(`${name}: cut (${element.scrollWidth} > ${element.clientWidth})`);
      if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) faults.push(`${name}: outside the window`);
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      if (!hit || !(element.contains(hit) || hit.contains(element))) faults.push(`${name}: covered`);
    }
    return faults;
  }, selector);

const TOOLBAR_CONTROLS =
  ".toolbar .button, .toolbar summary, .toolbar .page-title, .toolbar-profile > .muted, .toolbar .select-like > span";

describe("toolbar down to the window's smallest size", () => {
  const PAGES: Record<string, string[]> = {
    "zh-CN": ["动作映射", "设备与输入", "配置库", "自动切换", "设置与组件"],
    en: ["Action mapping", "Devices & input", "Profile library", "Auto switching", "Settings & components"],
  };
  // The usual size, the one the window opens at, the width English once cut the page title at,
  // and the smallest; with controller navigation on, which adds its button: the widest the
  // toolbar gets.
  it.each([
    ["en", USUAL],
    ["en", { width: 1120, height: 780 }],
    ["en", { width: 1024, height: 700 }],
    ["en", SMALLEST],
    ["zh-CN", USUAL],
    ["zh-CN", SMALLEST],
  ])("keeps every control whole and within reach on every page (%s, %o)", async (language, viewport) => {
    const { page, problems } = await mainPage(viewport, {
      language,
      setup: `fake.setStatus({ ui_navigation: true, device: fake.snapshot.devices[0] })`,
    });
    await page.locator(".toolbar [aria-pressed=true]").waitFor();
    for (const [i, entry] of PAGES[language]!.entries()) {
      await palette(page, entry);
      await page.locator(".toolbar .page-title").waitFor({ state: "attached" });
      expect(await cutControls(page, TOOLBAR_CONTROLS), entry).toEqual([]);
      await screenshot(page, `toolbar-${language}-${viewport.width}-page-${i + 1}`);
    }
    // The tools menu opens inside the window, its language and theme switches too.
    await page.locator(".toolbar .tools-menu summary").click();
    await page.locator(".tools-list select").waitFor();
    expect(await cutControls(page, ".tools-list .menu-item, .tools-list select")).toEqual([]);
    await screenshot(page, `tools-menu-${language}-${viewport.width}`);
    expect(problems).toEqual([]);
    await page.close();
  });
});
