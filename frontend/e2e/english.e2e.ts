// Every page, dialog and window in English, as a new user meets them: no Chinese may remain but
// the user's own data (the fixtures' profile, game and action names). Each view is saved as a
// picture for a look.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import table from "../src/i18n/translations.json";
import { fakeRun, launch, OBS_NONCE, openPage, type PageOptions, type Session, screenshot } from "./browser";

/** The English of an interface text, from the table the pages use. */
function en(text: string): string {
  const english = (table as Record<string, string>)[text];
  if (english === undefined) throw new Error(`no row for ${text}`);
  return english;
}

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

// The user's data in the fixtures: profile, game and action names, a profile name an import
// proposes, and the release notes the update server writes.
const USER_DATA = [
  "射击游戏",
  "赛车游戏",
  "开火",
  "跳跃",
  "瞄准",
  "攻击",
  "闪避",
  "JoyShockMapper 配置",
  "导入的配置",
  "新增配置库与自动切换。",
  "修复若干问题。",
  "扳机",
  // Each language is offered under its own name.
  "简体中文",
];

/** Every visible text and translated attribute of the page that holds Chinese outside user data. */
async function chineseLeft(page: Page): Promise<string[]> {
  return page.evaluate((userData) => {
    const han = /\p{Script=Han}/u;
    const strip = (text: string) => userData.reduce((rest, name) => rest.split(name).join(""), text);
    const shown = (element: Element | null): boolean => {
      if (!element) return false;
      if (element instanceof HTMLOptionElement || element instanceof HTMLOptGroupElement) return shown(element.closest("select"));
      return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
    };
    const found = new Set<string>();
    if (han.test(strip(document.title))) found.add(`title: ${document.title}`);
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? "";
      if (han.test(strip(text)) && shown(node.parentElement) && !node.parentElement?.closest("textarea")) found.add(text.trim());
    }
    for (const element of document.body.querySelectorAll("*")) {
      if (!shown(element)) continue;
      for (const name of ["aria-label", "aria-description", "aria-valuetext", "title", "placeholder", "alt", "label"]) {
        const value = element.getAttribute(name);
        if (value && han.test(strip(value))) found.add(`${name}: ${value}`);
      }
    }
    return [...found];
  }, USER_DATA);
}

async function looked(page: Page, name: string) {
  await screenshot(page, `english-${name}`);
  expect(await chineseLeft(page), name).toEqual([]);
}

async function mainPage(options: PageOptions = {}) {
  const opened = await openPage(session, { language: "en", ...options });
  await opened.page.getByText("Devices: 1").waitFor();
  return opened;
}

async function open(page: Page, entry: string) {
  await page.keyboard.press("Control+k");
  await page.getByRole("dialog").locator("input").fill(entry);
  await page.keyboard.press("Enter");
}

describe("the main window in English", () => {
  it("shows the workbench, the quick start and the palette", async () => {
    const { page, problems } = await mainPage();
    await page.getByRole("button", { name: "Start mapping" }).waitFor();
    await looked(page, "workbench");
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog").waitFor();
    await looked(page, "palette");
    await page.keyboard.press("Escape");
    expect(problems).toEqual([]);
    await page.close();
  });

  it.each([
    ["Devices & input", "devices"],
    ["Profile library", "library"],
    ["Auto switching", "switching"],
    ["Settings & components", "settings"],
  ])("shows %s", async (entry, name) => {
    const { page, problems } = await mainPage();
    await open(page, entry);
    await page.getByRole("heading", { name: entry }).first().waitFor();
    await looked(page, name);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows every tab of the game profile", async () => {
    const { page, problems } = await mainPage();
    await page.getByRole("button", { name: /^Game profiles/ }).first().click();
    await page.getByRole("heading", { name: "Game profile and output" }).waitFor();
    await looked(page, "game-actions");
    for (const [tab, name] of [
      [/^Gyro/, "game-gyro"],
      [/^Sticks/, "game-sticks"],
      [/^Triggers/, "game-triggers"],
      [/^Touch/, "game-touch"],
    ] as const) {
      await page.getByRole("tab", { name: tab }).click();
      await page.waitForFunction(() => !document.querySelector(".loading"));
      await looked(page, name);
    }
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("dialogs in English", () => {
  it("shows the profile picker, the layer dialog and the action editor", async () => {
    const { page, problems } = await mainPage();
    await page.getByRole("button", { name: "射击游戏" }).click();
    await page.getByRole("dialog", { name: en("选择配置") }).waitFor();
    await looked(page, "profile-picker");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /^Game profiles/ }).first().click();
    await page.getByRole("heading", { name: "Game profile and output" }).waitFor();
    await page.getByRole("button", { name: en("配置层"), exact: true }).click();
    const layers = page.getByRole("dialog", { name: en("管理配置层") });
    await layers.getByRole("button", { name: en("添加配置层") }).click();
    await looked(page, "layer-dialog");
    await layers.getByRole("button", { name: en("完成") }).click();
    await page.getByRole("button", { name: en("添加动作") }).click();
    const action = page.getByRole("dialog", { name: en("添加动作") });
    await action.getByRole("button", { name: "Q", exact: true }).click();
    await looked(page, "action-editor");
    await action.getByRole("button", { name: en("完成") }).click();
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the batch fill with its unbound rows", async () => {
    const { page, problems } = await mainPage();
    await open(page, en("动作映射"));
    await page.getByRole("button", { name: en("批量填键") }).click();
    await page.getByRole("dialog", { name: en("批量填键") }).waitFor();
    await looked(page, "batch-fill");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the feedback dialog", async () => {
    const { page, problems } = await mainPage();
    await page.getByRole("button", { name: /^Game profiles/ }).first().click();
    await page.getByRole("tab", { name: /^Triggers/ }).click();
    await page.getByLabel("Output").selectOption("dualsense");
    await page.getByText("Profile tools").click();
    await page.getByRole("button", { name: "Rumble and light" }).click();
    await page.getByRole("dialog").waitFor();
    await looked(page, "feedback");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the component guide", async () => {
    const { page, problems } = await mainPage({ setup: `fake.componentRecord.hidmaestro = { status: "missing" }` });
    await page.getByRole("dialog", { name: en("组件安装指引") }).waitFor();
    await page.locator(".component-notice").waitFor();
    await looked(page, "component-guide");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the library's delete and share dialogs and the text import report", async () => {
    const games = [{ id: "g-apex", name: "Apex Legends", profile_ids: ["shooter"], default_profile: "shooter", last_profile: null, use_game_rules: false, switching: null }];
    const { page, problems } = await mainPage({ setup: `fake.workspace.settings.games = ${JSON.stringify(games)}` });
    await fakeRun(page, `(fake.files = { "C:\\\\cfg\\\\apex.txt": { name: "apex.txt", bytes: [...new TextEncoder().encode("ZR = LMOUSE\\nGYRO_SENS = 2\\nX = ???\\n")] } }, fake.dialogResults.push("C:\\\\cfg\\\\apex.txt"))`);
    await open(page, "Profile library");
    await page.locator(".library").waitFor();
    await page.getByRole("button", { name: en("全部游戏") }).click();
    const row = page.locator(".profile-row.current");
    await row.locator("summary", { hasText: en("更多操作") }).click();
    await looked(page, "library-profile-menu");
    await row.getByRole("button", { name: en("删除"), exact: true }).click();
    await page.getByRole("dialog", { name: en("删除这份配置？") }).waitFor();
    await looked(page, "delete-dialog");
    await page.keyboard.press("Escape");
    await row.locator("summary", { hasText: en("更多操作") }).click();
    await row.getByRole("button", { name: en("复制配置码") }).click();
    await page.getByRole("button", { name: en("输入配置码") }).click();
    const share = page.getByRole("dialog", { name: en("输入配置码") });
    await share.getByRole("button", { name: en("粘贴并预览") }).click();
    await share.getByRole("button", { name: en("添加到本地") }).waitFor();
    await looked(page, "share-preview");
    await page.keyboard.press("Escape");
    await page.locator("summary", { hasText: en("导入与文件") }).click();
    await page.getByRole("button", { name: en("导入文本配置") }).click();
    const dialog = page.getByRole("dialog", { name: en("导入文本配置") });
    await dialog.getByRole("button", { name: en("选择主文件") }).click();
    await dialog.getByRole("button", { name: en("预览转换") }).click();
    await dialog.locator(".import-counts").waitFor();
    await looked(page, "text-import-report");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows an engine failure as an error toast and the engine's status lines", async () => {
    const { page, problems } = await mainPage();
    await fakeRun(page, `fake.failNext("start_mapping", "引擎启动失败：Pivora 引擎文件缺失，请重新安装")`);
    await page.getByRole("button", { name: "Start mapping" }).click();
    await page.locator(".toast.error").waitFor();
    await looked(page, "error-toast");
    for (const message of ["映射已停止，输出已释放", "手柄操作界面 · A 确认 · B 返回 · LB/RB 切换区域", "映射运行中 · F12 随时停止"]) {
      await fakeRun(page, `(fake.snapshot.status.message = ${JSON.stringify(message)}, fake.snapshot.status.revision++)`);
      await page.getByText(en(message)).first().waitFor();
    }
    await looked(page, "status-line");
    expect(problems).toEqual([]);
    await page.close();
  });
});
