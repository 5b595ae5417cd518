// The profile library, its dialogs, sharing and the community catalogue, and the text import.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callLog, fakeRun, launch, openPage, palette, type PageOptions, type Session, screenshot, switchTheme, CATALOGUE_BASE as COMMUNITY_BASE } from "./browser";

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const GAMES = `[
  { id: "g-apex", name: "Apex Legends", profile_ids: ["shooter"], default_profile: "shooter", last_profile: null, use_game_rules: false, switching: null },
  { id: "g-halo", name: "Halo", profile_ids: [], default_profile: null, last_profile: null, use_game_rules: false, switching: null },
]`;

async function library(options: PageOptions = {}, theme?: "light") {
  const opened = await openPage(session, { setup: `fake.workspace.settings.games = ${GAMES}`, ...options });
  const { page } = opened;
  await page.getByText(/1 台设备|Devices: 1/).waitFor();
  if (theme) await switchTheme(page, theme);
  await goLibrary(page);
  return opened;
}

async function goLibrary(page: Page) {
  await page.keyboard.press("Control+k");
  await page.getByRole("dialog").locator("input").fill(await page.evaluate(() => (document.documentElement.lang === "en" ? "Profile library" : "配置库")));
  await page.keyboard.press("Enter");
  await page.locator(".library").waitFor();
}

describe("library page", () => {
  it("groups profiles by game, in both themes and languages", async () => {
    for (const [language, theme, name] of [
      ["zh-CN", undefined, "library-dark"],
      ["zh-CN", "light", "library-light"],
      ["en", undefined, "library-english"],
    ] as const) {
      const { page, problems } = await library({ language }, theme);
      await page.getByRole("button", { name: /全部游戏|All games/ }).waitFor();
      await screenshot(page, name);
      expect(problems).toEqual([]);
      await page.close();
    }
  });

  it("creates a profile for a new game, deletes the draft's profile and leaves no draft", async () => {
    const { page, problems } = await library();
    await page.getByRole("button", { name: "新建游戏" }).click();
    const dialog = page.getByRole("dialog", { name: "新建游戏" });
    await dialog.getByLabel("游戏名称").fill("Elden Ring");
    await expect(dialog.getByLabel("配置名称").inputValue()).resolves.toBe("默认配置");
    await dialog.getByText("空白配置").click();
    await screenshot(page, "library-new-game");
    await dialog.getByRole("button", { name: "创建配置" }).click();
    await page.getByText("配置已创建").waitFor();
    const create = (await callLog(page)).find((c) => c.command === "create_profile");
    expect(create?.args).toEqual({ name: "默认配置", template: "blank", gameId: null, newGameName: "Elden Ring" });
    // The new profile is the draft; the games page opened.
    await page.getByRole("button", { name: "Elden Ring / 默认配置" }).waitFor();
    await goLibrary(page);
    await page.locator(".game-list").getByRole("button", { name: /Elden Ring/ }).click();
    await page.locator(".profile-row.current").locator("summary", { hasText: "更多操作" }).click();
    await page.locator(".profile-row.current").getByRole("button", { name: "删除" }).click();
    await page.getByRole("dialog", { name: "删除这份配置？" }).getByText("将删除「默认配置」、保存备份及引用它的自动切换规则。").waitFor();
    await page.getByRole("button", { name: "删除配置" }).click();
    await page.getByText("配置已删除").waitFor();
    await page.locator("[data-profile-picker]").getByText("选择配置").waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });

  it("opens the batch fill after creating from the shooter template", async () => {
    const { page } = await library();
    await page.getByRole("button", { name: "新建配置" }).first().click();
    const dialog = page.getByRole("dialog", { name: "新建配置" });
    await dialog.getByLabel("配置名称").fill("Apex 射击");
    await dialog.getByText("射击与体感").click();
    await dialog.getByRole("button", { name: "创建配置" }).click();
    await page.getByRole("dialog", { name: "批量填键" }).getByText("Apex 射击").waitFor();
    const create = (await callLog(page)).find((c) => c.command === "create_profile");
    expect(create?.args).toEqual({ name: "Apex 射击", template: "shooter", gameId: "g-apex", newGameName: null });
    await page.close();
  });

  it("creates a new profile, not a game, from all games: in the edited profile's game, else in none", async () => {
    for (const [draft, gameId] of [["shooter", "g-apex"], ["racing", null]] as const) {
      const { page, problems } = await library({ setup: `(fake.workspace.settings.games = ${GAMES}, fake.workspace.settings.selected_profile = "${draft}")` });
      await page.getByRole("button", { name: "全部游戏" }).click();
      await page.getByRole("button", { name: "新建配置" }).first().click();
      const dialog = page.getByRole("dialog", { name: "新建配置" });
      await dialog.getByLabel("配置名称").fill("新的一份");
      await expect(dialog.getByLabel("游戏名称").count()).resolves.toBe(0);
      await dialog.getByRole("button", { name: "创建配置" }).click();
      await page.getByText("配置已创建").waitFor();
      const create = (await callLog(page)).find((c) => c.command === "create_profile");
      expect(create?.args).toEqual({ name: "新的一份", template: "blank", gameId, newGameName: null });
      expect(problems).toEqual([]);
      await page.close();
    }
  });

  it("keeps restore disabled while dirty and proposes a safe export name", async () => {
    const { page } = await library();
    await page.getByRole("button", { name: "全部游戏" }).click();
    const row = page.locator(".profile-row.current");
    await row.getByRole("button", { name: "重命名" }).click();
    await row.getByLabel("配置名称").fill("a/b:c");
    await row.getByLabel("配置名称").press("Enter");
    await row.locator("summary", { hasText: "更多操作" }).click();
    await expect(row.getByRole("button", { name: "恢复上一份保存" }).isDisabled()).resolves.toBe(true);
    await screenshot(page, "library-profile-menu");
    await fakeRun(page, `fake.dialogResults.push("C:\\\\out\\\\a-b-c.toml")`);
    await row.getByRole("button", { name: "导出" }).click();
    await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { calls: { command: string }[] } }).__PIVORA_FAKE__.calls.some((c) => c.command === "export_profile"));
    const log = await callLog(page);
    expect(log.find((c) => c.command === "dialog.save")?.args).toMatchObject({ defaultPath: "a-b-c.toml" });
    expect(log.find((c) => c.command === "save_profile")).toBeDefined();
    expect(log.find((c) => c.command === "export_profile")?.args).toEqual({ id: "shooter", path: "C:\\out\\a-b-c.toml" });
    await page.getByText("配置已导出").waitFor();
    await page.close();
  });

  it("moves profiles into a game and browses it", async () => {
    const { page } = await library();
    await page.getByRole("button", { name: "未归类" }).first().click();
    await page.getByLabel("全选").check();
    await page.getByRole("button", { name: /移至游戏/ }).click();
    const dialog = page.getByRole("dialog", { name: "移至游戏" });
    await dialog.locator("select").selectOption("g-halo");
    await dialog.getByRole("button", { name: "移至游戏" }).click();
    await page.locator(".library-group-head").getByText("Halo").waitFor();
    const move = (await callLog(page)).find((c) => c.command === "edit_game_library");
    expect(move?.args).toEqual({ edit: { kind: "move", profile_ids: ["racing"], game_id: "g-halo", new_game_name: null } });
    await page.close();
  });

  it("shares a profile code and imports a game group under a free name", async () => {
    const { page } = await library();
    await page.getByRole("button", { name: "全部游戏" }).click();
    await page.locator(".profile-row.current").locator("summary", { hasText: "更多操作" }).click();
    await page.locator(".profile-row.current").getByRole("button", { name: "复制配置码" }).click();
    await page.getByText("配置码已复制").waitFor();
    await page.getByRole("button", { name: "输入配置码" }).click();
    let dialog = page.getByRole("dialog", { name: "输入配置码" });
    await dialog.getByRole("button", { name: "粘贴并预览" }).click();
    await dialog.getByText("分享者的游戏").waitFor();
    // A profile without filter scripts says nothing of them: no note, and no bare count either.
    await expect(dialog.getByText("此配置包含自定义滤波脚本。导入后脚本为关闭状态，可在进阶设置中查看。").count()).resolves.toBe(0);
    await expect(dialog.evaluate((d) => [...d.querySelectorAll("*")].some((e) => [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent === "0")))).resolves.toBe(false);
    await screenshot(page, "share-profile-preview");
    await dialog.getByRole("button", { name: "添加到本地" }).click();
    await page.getByText("已添加到本地").waitFor();
    const imported = (await callLog(page)).find((c) => c.command === "import_shared_profile");
    expect(imported?.args).toMatchObject({ gameId: "g-apex", newGameName: null });
    // A group named like an existing game is offered as "Apex Legends (2)".
    await fakeRun(page, `fake.clipboard = "PVG1." + btoa(unescape(encodeURIComponent(JSON.stringify({ name: "apex legends", profiles: [fake.workspace.profiles[0].profile] }))))`);
    await page.getByRole("button", { name: "输入配置码" }).click();
    dialog = page.getByRole("dialog", { name: "输入配置码" });
    await dialog.getByRole("button", { name: "粘贴并预览" }).click();
    dialog = page.getByRole("dialog", { name: "预览整组配置" });
    await expect(dialog.getByLabel("导入为新游戏").inputValue()).resolves.toBe("apex legends (2)");
    await screenshot(page, "share-group-preview");
    await dialog.getByLabel("导入为新游戏").fill("APEX LEGENDS");
    await dialog.getByRole("button", { name: "导入整组配置" }).click();
    await dialog.getByText("已有同名游戏").waitFor();
    await dialog.getByLabel("导入为新游戏").fill("Apex 2");
    await dialog.getByRole("button", { name: "导入整组配置" }).click();
    await page.getByText("已添加整组配置").waitFor();
    await page.locator(".library-group-head").getByText("Apex 2").waitFor();
    // A code whose profile carries a filter script gets the note that the script arrives switched off.
    await fakeRun(
      page,
      `fake.clipboard = "PV1." + btoa(unescape(encodeURIComponent(JSON.stringify({ profile: { ...fake.workspace.profiles[0].profile, gyro: { ...fake.workspace.profiles[0].profile.gyro, motion: { custom_filters: [{ id: "f" }] } } } }))))`,
    );
    await page.getByRole("button", { name: "输入配置码" }).click();
    dialog = page.getByRole("dialog", { name: "输入配置码" });
    await dialog.getByRole("button", { name: "粘贴并预览" }).click();
    await dialog.getByText("此配置包含自定义滤波脚本。导入后脚本为关闭状态，可在进阶设置中查看。").waitFor();
    await page.close();
  });

  it("refuses a code of no known kind", async () => {
    const { page } = await library();
    await page.getByRole("button", { name: "输入配置码" }).click();
    const dialog = page.getByRole("dialog", { name: "输入配置码" });
    await dialog.getByLabel("配置码").fill("hello");
    await dialog.getByRole("button", { name: "预览配置" }).click();
    await dialog.getByText("请输入有效的配置码").waitFor();
    await page.close();
  });
});

// Every drop-down menu of the window, per page reached from the library: the page's own menus, a
// spot outside them, and an order of presses on their buttons (by index, the toolbar's "更多工具"
// last, as it is on every page) where no open list covers the next button.
const MENU_PAGES = (["zh-CN", "en"] as const).flatMap((language) => {
  const en = language === "en";
  return [
    {
      language,
      page: "library",
      menus: [
        [".library-toolbar details.tools-menu", en ? "Import and files" : "导入与文件"],
        [".library-group-head details.tools-menu", en ? "Game actions" : "游戏操作"],
        [".profile-row >> nth=0 >> details.tools-menu", en ? "More actions" : "更多操作"],
      ],
      outside: ".library-group-head h2",
      clicks: [2, 1, 3],
      shot: "library-row-menu",
      open: async (page: Page) => {
        await page.locator(".game-list").getByRole("button", { name: /Apex Legends/ }).click();
      },
    },
    {
      language,
      page: "editor",
      menus: [[".editor-header details.tools-menu", en ? "Profile tools" : "配置工具"]],
      outside: ".editor-fields .field-label >> nth=0",
      clicks: [0, 1],
      shot: undefined,
      open: async (page: Page) => {
        await palette(page, en ? "Game profiles" : "游戏配置");
        await page.locator(".editor-header").waitFor();
      },
    },
  ] as const;
});

describe("drop-down menus", () => {
  it.each(MENU_PAGES)("close on Escape, focus back on their buttons, and keep one menu open at a time ($page, $language)", async (row) => {
    const { page, problems } = await library({ language: row.language });
    await row.open(page);
    const tools = [".toolbar details.tools-menu", row.language === "en" ? "More tools" : "更多工具"] as const;
    const menus = [...row.menus, tools];
    const menu = (selector: string) => page.locator(selector);
    const isOpen = (selector: string) => menu(selector).evaluate((details) => (details as HTMLDetailsElement).open);
    const focused = (selector: string) => menu(selector).locator("summary").evaluate((summary) => summary === document.activeElement);
    const openMenus = () => page.evaluate(() => [...document.querySelectorAll("details.tools-menu[open] > summary")].map((s) => s.textContent));
    for (const [selector, label] of menus) {
      await menu(selector).locator("summary", { hasText: label }).click();
      await menu(selector).locator(".menu-item").first().focus();
      await page.keyboard.press("Escape");
      await expect(isOpen(selector)).resolves.toBe(false);
      await expect(focused(selector)).resolves.toBe(true);
      // Escape on the button of an open menu closes it too.
      await page.keyboard.press("Enter");
      await expect(isOpen(selector)).resolves.toBe(true);
      await page.keyboard.press("Escape");
      await expect(isOpen(selector)).resolves.toBe(false);
      await expect(focused(selector)).resolves.toBe(true);
    }
    // Opened from the keyboard, a menu makes no press elsewhere; its opening still closes the
    // others, whichever of them is open, the toolbar's menu included.
    const order = [...menus, ...menus.slice(0, -1).reverse()];
    for (const [selector, label] of order) {
      await menu(selector).locator("summary").focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction((label) => {
        const open = [...document.querySelectorAll("details.tools-menu[open] > summary")];
        return open.length === 1 && open[0]?.textContent === label;
      }, label);
    }
    await page.keyboard.press("Escape");
    // A press outside closes a menu; a menu opened with the mouse is the only one open.
    const [first] = menus;
    await menu(first![0]).locator("summary").click();
    await page.locator(row.outside).click();
    await expect(isOpen(first![0])).resolves.toBe(false);
    for (const [selector, label] of row.clicks.map((index) => menus[index]!)) {
      await menu(selector).locator("summary").click();
      await expect(openMenus()).resolves.toEqual([label]);
    }
    await page.keyboard.press("Escape");
    if (row.shot) {
      await menu(row.menus.at(-1)![0]).locator("summary").click();
      for (const viewport of [{ width: 1280, height: 800 }, { width: 960, height: 640 }]) {
        await page.setViewportSize(viewport);
        await screenshot(page, `${row.shot}-${row.language}-${viewport.width}`);
      }
    }
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("community catalogue in the page", () => {
  const sha = "c0ffee12".repeat(8);
  const catalogue = {
    version: 1,
    profiles: [
      { sha256: sha, code: "PV-C0FFEE12", name: "Apex 体感", game: "Apex Legends", author: "maker", controller: "DualSense", description: "扳机瞄准\n右摇杆转身", notes: "<b>不是 HTML</b>", verified: false, output: "none" },
      { sha256: "ab".repeat(32), code: "PV-ABABABAB", name: "Halo 手柄", game: "Halo", author: "chief", controller: "Xbox", description: "虚拟手柄", notes: "", verified: true, output: "xbox_360" },
    ],
  };
  const cors = { "access-control-allow-origin": "*" };

  // The pages and this harness take the catalogue's directory from the same build setting.
  it.skipIf(COMMUNITY_BASE !== "")("says that a build without a catalogue has none", async () => {
    const { page, problems } = await library();
    await page.getByRole("button", { name: "社区配置" }).click();
    await page.getByText("此版本没有设置社区配置目录").waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });

  it.skipIf(COMMUNITY_BASE === "")("lists, filters and previews a community entry", async () => {
    let index = JSON.stringify(catalogue);
    await session.context.route(`${COMMUNITY_BASE}**`, (route) => {
      const url = route.request().url();
      if (url.endsWith("index.json")) return route.fulfill({ body: index, contentType: "application/json", headers: cors });
      if (url.endsWith(`${sha}.toml`)) return route.fulfill({ body: 'name = "Apex 体感"\nvirtual_gamepad = "none"\n', headers: cors });
      return route.fulfill({ status: 404, headers: cors });
    });
    const { page, problems } = await library();
    await page.getByRole("button", { name: "社区配置" }).click();
    await page.getByText("Apex 体感").waitFor();
    await page.getByText("示例配置").waitFor();
    await screenshot(page, "community-list");
    await page.getByLabel("输出方式").selectOption("xbox_360");
    await page.getByText("没有匹配的社区配置。").or(page.getByText("Halo 手柄")).waitFor();
    await expect(page.locator(".community-entry").count()).resolves.toBe(1);
    await page.getByLabel("输出方式").selectOption("");
    await page.locator(".community-entry").filter({ hasText: "Apex 体感" }).getByRole("button", { name: "预览配置" }).click();
    const dialog = page.getByRole("dialog", { name: "预览配置" });
    await dialog.getByText("<b>不是 HTML</b>").waitFor();
    await screenshot(page, "community-preview");
    const preview = (await callLog(page)).find((c) => c.command === "preview_shared_profile");
    expect(preview?.args).toEqual({ source: { kind: "community", content: 'name = "Apex 体感"\nvirtual_gamepad = "none"\n', sha256: sha } });
    await dialog.getByRole("button", { name: "取消" }).click();
    // A lower-case short code is found in the cached catalogue.
    await page.getByRole("button", { name: "输入配置码" }).click();
    const share = page.getByRole("dialog", { name: "输入配置码" });
    await share.getByLabel("配置码").fill("pv-c0ffee12");
    await share.getByRole("button", { name: "预览配置" }).click();
    await page.getByRole("dialog").getByText("Apex Legends · DualSense · maker").waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "取消" }).click();
    // An invalid catalogue refuses as a whole.
    index = JSON.stringify({ ...catalogue, profiles: [...catalogue.profiles, catalogue.profiles[0]] });
    await page.getByRole("button", { name: "刷新社区配置" }).click();
    await page.getByText("社区配置目录格式无效").waitFor();
    expect(problems.filter((p) => !p.includes("Failed to load resource"))).toEqual([]);
    await session.context.unroute(`${COMMUNITY_BASE}**`);
    await page.close();
  });

  // The output names carry full-width brackets in Chinese; English gives them as English writes them.
  it.skipIf(COMMUNITY_BASE === "").each([
    ["zh-CN", ["所有输出方式", "键盘与鼠标", "Xbox 360", "DualShock 4（PS4）", "DualSense（PS5）"]],
    ["en", ["All output types", "Keyboard and mouse", "Xbox 360", "DualShock 4 (PS4)", "DualSense (PS5)"]],
  ])("names the output filter's choices in %s", async (language, names) => {
    await session.context.route(`${COMMUNITY_BASE}**`, (route) =>
      route.request().url().endsWith("index.json")
        ? route.fulfill({ body: JSON.stringify(catalogue), contentType: "application/json", headers: cors })
        : route.fulfill({ status: 404, headers: cors }),
    );
    const { page } = await library({ language });
    await page.getByRole("button", { name: language === "en" ? "Community profiles" : "社区配置" }).click();
    await page.getByText("Halo 手柄").waitFor();
    const filter = page.locator(".community select");
    await expect(filter.locator("option").allTextContents()).resolves.toEqual(names);
    await filter.selectOption("dualshock_4");
    await screenshot(page, `community-filter-${language}`);
    await session.context.unroute(`${COMMUNITY_BASE}**`);
    await page.close();
  });
});

describe("text import", () => {
  // The converter's own report of its test configuration, as the program answers the preview.
  const golden = readFileSync(join(fileURLToPath(new URL(".", import.meta.url)), "../../desktop/jsm_import/testdata/golden.json"), "utf8");

  it.each(["zh-CN", "en"] as const)("shows each line's own note and says that the import stops a running mapping (%s)", async (language) => {
    const zh = language === "zh-CN";
    const { page, problems } = await library({ language });
    await fakeRun(page, `(fake.jsmReport = ${golden.trim()}, fake.setStatus({ state: "running", emitting: true }), 0)`);
    await page.locator("summary", { hasText: zh ? "导入与文件" : "Import and files" }).click();
    await page.getByRole("button", { name: zh ? "导入文本配置" : "Import text configuration" }).click();
    const dialog = page.getByRole("dialog", { name: zh ? "导入文本配置" : "Import text configuration" });
    await dialog.getByLabel(zh ? "配置文本" : "Configuration text").fill("E = C");
    await dialog.getByRole("button", { name: zh ? "预览转换" : "Preview conversion" }).click();
    await dialog.getByLabel(zh ? "逐行报告" : "Line-by-line report").selectOption("all");
    const line = (source: string) => dialog.locator(".report-line").filter({ has: page.locator("code").getByText(source, { exact: true }) });
    // A key binding says it became a held output, and nothing of the wheel.
    await expect(line("L = LSHIFT").locator(".plain").textContent()).resolves.toBe(zh ? "已转换为按住输出" : "Converted to a hold output");
    await dialog.getByText(zh ? "创建新配置会先停止正在运行的映射。" : "Creating the profile stops the running mapping first.").waitFor();
    await line("E = C").scrollIntoViewIfNeeded();
    await screenshot(page, `text-import-report-${language}`);
    await dialog.getByRole("button", { name: zh ? "创建新配置" : "Create new profile" }).click();
    await page
      .getByText(zh ? "已导入为新的游戏配置，运行中的映射已停止；请核验转换结果后再启用输出" : "Imported as a new game profile and the running mapping was stopped; check the conversion before you start output again")
      .waitFor();
    await page.locator(".output-state", { hasText: zh ? "映射已停止" : "Mapping stopped" }).waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });

  it("reads a GBK file, previews the report and creates a profile", async () => {
    const gbk = [...execFileSync("iconv", ["-f", "UTF-8", "-t", "GBK"], { input: "# 扳机\nZR = LMOUSE\nGYRO_SENS = 2\nX = ???\n" })];
    const { page, problems } = await library();
    await fakeRun(page, `(fake.files = { "C:\\\\cfg\\\\apex.txt": { name: "apex.txt", bytes: ${JSON.stringify(gbk)} } }, fake.dialogResults.push("C:\\\\cfg\\\\apex.txt"))`);
    await page.locator("summary", { hasText: "导入与文件" }).click();
    await page.getByRole("button", { name: "导入文本配置" }).click();
    const dialog = page.getByRole("dialog", { name: "导入文本配置" });
    await dialog.getByRole("button", { name: "选择主文件" }).click();
    await expect(dialog.getByLabel("配置文本").inputValue()).resolves.toContain("# 扳机");
    await screenshot(page, "text-import-edit");
    await dialog.getByRole("button", { name: "预览转换" }).click();
    await dialog.getByText("GB18030").waitFor();
    await expect(dialog.getByLabel("逐行报告").inputValue()).resolves.toBe("review");
    await screenshot(page, "text-import-report");
    await dialog.getByRole("button", { name: "创建新配置" }).click();
    await page.getByText("已导入为新的游戏配置，请核验转换结果后启用输出").waitFor();
    const opened = (await callLog(page)).find((c) => c.command === "dialog.open");
    expect(opened?.args).toMatchObject({ title: "选择文本配置文件", filters: [{ name: "配置文件列表", extensions: ["txt", "jsm", "cfg", "conf", "toml"] }] });
    expect(problems).toEqual([]);
    await page.close();
  });
});
