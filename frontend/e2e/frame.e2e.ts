// The main window's frame at the window's own opening size: the toolbar, the tools menu, the update
// notice, the empty games page, and page styles that must not reach another page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { cutChoices, fakeRun, launch, openMainPage, palette, type PageOptions, type Session, screenshot, toolbarOnOneLine } from "./browser";

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

// The size the main window opens at.
const WINDOW = { width: 1120, height: 780 };

const mainPage = (options: PageOptions = {}) => openMainPage(session, WINDOW, options);


/** The boxes of the motion tab's first setting fields, label and control. */
async function gyroFields(page: Page) {
  await page.locator('[data-setting-paths="gyro.enabled"]').first().waitFor();
  return page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>(".editor .field")].slice(0, 4).map((field) => {
      const box = field.getBoundingClientRect();
      return { width: Math.round(box.width), display: getComputedStyle(field).display };
    }),
  );
}

describe("page styles", () => {
  it.each(["zh-CN", "en"])("keeps the motion tab's fields as they were after the devices page was shown (%s)", async (language) => {
    const { page, problems } = await mainPage({ language });
    const zh = language === "zh-CN";
    await palette(page, zh ? "体感调校" : "Gyro tuning");
    const before = await gyroFields(page);
    expect(before.every((f) => f.display === "grid")).toBe(true);
    await palette(page, zh ? "设备与输入" : "Devices");
    await page.locator(".devices-page").waitFor();
    await palette(page, zh ? "体感调校" : "Gyro tuning");
    await expect(gyroFields(page)).resolves.toEqual(before);
    await screenshot(page, `gyro-after-devices-${language}`);
    expect(problems).toEqual([]);
    await page.close();
  });
});

const PAGES = {
  "zh-CN": ["游戏配置", "设备与输入", "配置库", "自动切换", "设置与组件"],
  en: ["Game profiles", "Devices & input", "Profile library", "Auto switching", "Settings & components"],
} as const;

describe("toolbar", () => {
  /** Opens every page from the palette and checks the toolbar on each. */
  async function everyPage(page: Page, language: keyof typeof PAGES) {
    await toolbarOnOneLine(page);
    for (const title of PAGES[language]) {
      await palette(page, title);
      await page.locator(".toolbar .page-title", { hasText: title }).waitFor();
      await toolbarOnOneLine(page);
    }
  }

  /** Where the toolbar's controls stand. */
  const controlBoxes = (page: Page) =>
    page.evaluate(() => [...document.querySelectorAll<HTMLElement>(".toolbar .button, .toolbar .page-title")].map((e) => e.getBoundingClientRect().toJSON()));

  // The toolbar is drawn before some of what it shows arrives: the update check's answer (held
  // until the test lets it go) puts a dot on the tools menu, an edit a dot beside the profile.
  // Neither moves a control, and whichever comes first, the controls stay on one row.
  it.each(["zh-CN", "en"] as const)("keeps one line on every page at the window's opening width (%s)", async (language) => {
    const { page, problems } = await mainPage({ language });
    await everyPage(page, language);
    const before = await controlBoxes(page);
    await fakeRun(page, "fake.release('check_pivora_update')");
    await page.locator(".toolbar .update-dot").waitFor({ state: "attached" });
    await expect(controlBoxes(page)).resolves.toEqual(before);
    await everyPage(page, language);
    await palette(page, language === "en" ? "Gyro tuning" : "体感调校");
    const clean = await controlBoxes(page);
    await page.getByRole("switch", { name: language === "en" ? "Enable gyro" : "启用体感" }).click();
    await page.locator(".toolbar .dirty-dot").waitFor({ state: "attached" });
    await expect(controlBoxes(page)).resolves.toEqual(clean);
    await everyPage(page, language);
    await screenshot(page, `toolbar-${language}`);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows whole choice labels on the settings page in English", async () => {
    const { page, problems } = await mainPage({ language: "en" });
    await palette(page, "Settings & components");
    await page.locator("summary", { hasText: "Output backend" }).click();
    const cut = await cutChoices(page, ".settings-page");
    expect(cut).toEqual([]);
    await screenshot(page, "settings-backends-en");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("titles the search with its key, and the tools menu offers the search and the theme switch", async () => {
    const { page, problems } = await mainPage();
    await expect(page.locator(".toolbar-actions > .button", { hasText: "搜索" }).getAttribute("title")).resolves.toBe("搜索设置和操作 · Ctrl K");
    await expect(page.locator(".toolbar").getByRole("button", { name: /主题/ }).count()).resolves.toBe(0);
    await page.locator(".toolbar .tools-menu summary").click();
    const menu = page.locator(".toolbar .tools-list");
    await menu.getByRole("button", { name: "切换为浅色主题" }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await page.locator(".toolbar .tools-menu summary").click();
    await menu.getByRole("button", { name: "切换为深色主题" }).waitFor();
    await menu.getByRole("button", { name: "搜索设置和操作" }).click();
    await page.getByRole("dialog", { name: "搜索设置和操作" }).waitFor();
    await expect(page.locator(".toolbar .tools-menu").getAttribute("open")).resolves.toBeNull();
    expect(problems).toEqual([]);
    await page.close();
  });

  it.each([
    ["帮助与快捷键", /帮助与快捷键/],
    ["新建配置", /新建配置|新建游戏/],
  ])("closes the tools menu when %s opens its dialog", async (entry, dialog) => {
    const { page, problems } = await mainPage();
    await page.locator(".toolbar .tools-menu summary").click();
    await page.locator(".toolbar .tools-list").getByRole("button", { name: entry, exact: true }).click();
    await page.getByRole("dialog", { name: dialog }).waitFor();
    await expect(page.locator(".toolbar .tools-list").isVisible()).resolves.toBe(false);
    await page.close();
    expect(problems).toEqual([]);
  });

  it("closes the tools menu when a press lands outside it", async () => {
    const { page } = await mainPage();
    await page.locator(".toolbar .tools-menu summary").click();
    await page.locator(".toolbar .tools-list").waitFor();
    await page.locator(".status-bar").click({ position: { x: 5, y: 5 } });
    await page.locator(".toolbar .tools-list").waitFor({ state: "hidden" });
    await page.close();
  });
});

describe("profile tools", () => {
  it("lists the editor's tools in their order, exports the profile and closes before the dialog opens", async () => {
    const { page, problems } = await mainPage();
    await palette(page, "游戏配置");
    const menu = page.locator(".editor .tools-menu");
    await menu.locator("summary", { hasText: "配置工具" }).click();
    await expect(menu.locator(".menu-item").allTextContents()).resolves.toEqual(["震动与灯光", "导入文本配置", "导出配置", "配置库", "配置文件夹"]);
    await menu.getByRole("button", { name: "震动与灯光" }).click();
    await page.getByRole("dialog", { name: "游戏震动与灯光" }).waitFor();
    await expect(menu.locator(".tools-list").isVisible()).resolves.toBe(false);
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("update notice", () => {
  it.each(["zh-CN", "en"] as const)("announces an available release under the toolbar and opens the settings (%s)", async (language) => {
    const { page, problems } = await mainPage({ language, updates: true });
    const zh = language === "zh-CN";
    const notice = page.locator(".update-notice");
    // The check runs a little after the workspace arrives.
    await notice.getByText(zh ? "发现新版本 v0.20.0" : "New version available: v0.20.0").waitFor({ timeout: 20_000 });
    await notice.getByText(zh ? "查看版本说明，下载并安装更新。" : "Read the release notes, then download and install the update.").waitFor();
    await expect(page.locator(".toolbar .tools-menu summary").getAttribute("title")).resolves.toBe(zh ? "发现新版本 v0.20.0" : "New version available: v0.20.0");
    await screenshot(page, `workbench-update-${language}`);
    await notice.getByRole("button", { name: zh ? "查看更新" : "View update" }).click();
    await page.locator(".toolbar .page-title", { hasText: zh ? "设置与组件" : "Settings & components" }).waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("games page without a profile", () => {
  it.each(["zh-CN", "en"] as const)("creates a game profile from the shooter template and opens the batch fill (%s)", async (language) => {
    const { page, problems } = await mainPage({ language, setup: "fake.workspace.profiles = []" });
    const zh = language === "zh-CN";
    await palette(page, zh ? "游戏配置" : "Game profiles");
    const card = page.locator(".card", { hasText: zh ? "创建你的第一份游戏配置" : "Create your first game profile" });
    await card.waitFor();
    await screenshot(page, `games-empty-${language}`);
    await card.getByRole("button", { name: zh ? "新建游戏配置" : "New game profile" }).click();
    const dialog = page.getByRole("dialog", { name: zh ? "新建游戏" : "New game" }).or(page.getByRole("dialog", { name: zh ? "新建配置" : "New profile" }));
    await dialog.waitFor();
    await expect(dialog.locator('input[name="template"]:checked').inputValue()).resolves.toBe("shooter");
    const game = dialog.getByLabel(zh ? "游戏名称" : "Game name");
    if (await game.count()) await game.fill("Apex");
    await dialog.getByLabel(zh ? "配置名称" : "Profile name").fill("Apex");
    await dialog.getByRole("button", { name: zh ? "创建配置" : "Create profile" }).click();
    await page.getByRole("dialog", { name: zh ? "批量填键" : "Batch key fill" }).waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });
});
