// Every page, dialog and window in English, as a new user meets them: no Chinese may remain but
// the user's own data (the fixtures' profile, game and action names). Each view is saved as a
// picture for a look.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import table from "../src/i18n/translations.json";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fakeRun, launch, openPage, type PageOptions, type Session, SHOTS } from "./browser";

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
  // Each language is offered under its own name.
  "简体中文",
  "右移",
];

/** Every visible text and translated attribute of the page that holds Chinese outside user data. */
async function chineseLeft(page: Page): Promise<string[]> {
  return page.evaluate((userData) => {
    // Han, and the full-width punctuation that goes with it.
    const han = /[\p{Script=Han}、，。：；！？「」（）]/u;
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
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `english-${name}.png`), fullPage: true });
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
  it("shows the quick start, the tools menu, help and support", async () => {
    const { page, problems } = await mainPage();
    await page.getByRole("button", { name: en("快速上手") }).click();
    await page.getByRole("dialog").waitFor();
    await looked(page, "quick-start");
    await page.keyboard.press("Escape");
    await page.getByText(en("更多工具")).click();
    await looked(page, "tools-menu");
    await page.getByRole("button", { name: en("帮助与快捷键") }).click();
    await page.getByRole("dialog", { name: en("帮助与快捷键") }).waitFor();
    await looked(page, "help");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: en("支持开发") }).click();
    await page.getByRole("dialog", { name: en("支持开发") }).waitFor();
    await looked(page, "support");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the devices page's overlay and sensor panels and the new game dialog", async () => {
    const { page, problems } = await mainPage();
    await open(page, "Devices & input");
    const panel = page.getByRole("region", { name: en("悬浮显示与录制") });
    await panel.getByLabel(en("显示方式")).selectOption("obs");
    await panel.getByRole("button", { name: en("复制地址") }).waitFor();
    await page.locator("summary").filter({ hasText: en("设备校准") }).click();
    await looked(page, "devices-panels");
    await open(page, "Profile library");
    await page.getByRole("button", { name: en("新建游戏") }).click();
    await page.getByRole("dialog", { name: en("新建游戏") }).waitFor();
    await looked(page, "new-game");
    expect(problems).toEqual([]);
    await page.close();
  });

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

  it("shows the recording hints of an action's output", async () => {
    const { page, problems } = await mainPage();
    await page.getByRole("button", { name: /^Game profiles/ }).first().click();
    const row = page.locator(".action-row").filter({ hasText: "跳跃" });
    await row.getByRole("button", { name: en("空格") }).click();
    await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { snapshot: { status: { binding_capture: boolean } } } }).__PIVORA_FAKE__.snapshot.status.binding_capture);
    await page.locator(".record-bar").waitFor();
    await looked(page, "recording");
    await page.keyboard.press("Escape");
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

describe("settings in English", () => {
  const running = {
    state: "running",
    emitting: true,
    message: "映射运行中 · F12 随时停止",
    profile_name: "射击游戏",
    mouse_display_sync: { live: true, frame_hz: 144, reports_per_frame: 2, vrr: true },
    output_gamepad: { target: "xbox_360", backend: "ViGEm", connected: true, player_index: 0, sensor_queue_drops: 3, protected_ids: [] },
  };

  it("shows every group, the display sync and virtual controller status and the update states", async () => {
    const { page, problems } = await mainPage({
      updates: true,
      setup: `(fake.workspace.settings.mouse_display_sync = true, Object.assign(fake.snapshot.status, ${JSON.stringify(running)}))`,
    });
    await open(page, "Settings & components");
    await page.locator(".update-panel").getByText(/0\.20\.0/).waitFor();
    await page.evaluate(() => document.querySelectorAll("details.settings-group").forEach((d) => d.setAttribute("open", "")));
    await page.getByText(/^Synced to 144 Hz/).waitFor();
    await looked(page, "settings-open");
    await page.getByRole("button", { name: en("检查虚拟手柄") }).first().click();
    await page.getByRole("dialog", { name: en("虚拟手柄运行状态") }).waitFor();
    await looked(page, "virtual-controller-status");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: en("下载更新") }).click();
    await page.getByText(en("已下载并验证")).waitFor();
    await page.getByRole("button", { name: en("安装并重启") }).click();
    await page.getByRole("dialog", { name: en("安装并重启") }).waitFor();
    await looked(page, "update-confirm");
    await page.getByRole("dialog", { name: en("安装并重启") }).getByRole("button", { name: en("安装并重启") }).click();
    await page.locator(".update-panel").getByText(en("更新安装程序未能启动，请重试。")).waitFor();
    await looked(page, "update-failed");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows a component's uninstall dialog", async () => {
    const { page, problems } = await mainPage({ setup: `fake.componentRecord.uninstallMethods = { hidmaestro: "windows", vigem: "installer" }` });
    await open(page, "Settings & components");
    await page.getByRole("button", { name: en("在 Windows 中卸载") }).first().click();
    await page.getByRole("dialog").waitFor();
    await looked(page, "uninstall-dialog");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the switching page's rule dialog", async () => {
    const { page, problems } = await mainPage();
    await open(page, "Auto switching");
    await page.getByRole("button", { name: en("添加切换规则") }).click();
    const dialog = page.getByRole("dialog", { name: en("添加切换规则") });
    await dialog.waitFor();
    await looked(page, "switching-rule");
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("the other windows in English", () => {
  it("shows the binding window", async () => {
    const { page: main, origin } = await mainPage();
    await open(main, en("动作映射"));
    await main.getByRole("button", { name: en("悬浮窗录入") }).click();
    await main.getByRole("dialog", { name: en("正在悬浮窗中填键") }).waitFor();
    await looked(main, "binding-window-main");
    const { page, problems } = await openPage(session, { window: "binding-window", origin, language: "en" });
    await page.setViewportSize({ width: 420, height: 560 });
    await page.getByRole("button", { name: en("新增动作") }).waitFor();
    await looked(page, "binding-window");
    expect(problems).toEqual([]);
    await page.close();
    await main.close();
  });

  it("shows the desktop controller overlay", async () => {
    const { page, problems } = await openPage(session, { window: "controller-overlay", language: "en" });
    await fakeRun(
      page,
      `(fake.workspace.settings.language = "en", fake.workspace.settings.controller_overlay = { enabled: true, obs_enabled: false, content: "both", width: 320, opacity: 90, position: "bottom_left", monitor: null, follow_motion: false }, fake.setStatus({ state: "running", emitting: true, device: fake.snapshot.devices[0], output_preview: { key_mouse: { held: ["key:SHIFT", "mouse:left"], recent: [] }, mouse: [] } }), 0)`,
    );
    await page.locator(".overlay-surface").waitFor();
    await page.setViewportSize({ width: 360, height: 380 });
    await looked(page, "controller-overlay");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the streaming overlay page", async () => {
    const page = await session.context.newPage();
    const status = { state: "running", emitting: true, buttons: [], axes: [0, 0, 0, 0, 0, 0], touches: [], motion: {}, output_preview: { key_mouse: { held: ["key:W"], recent: [] }, mouse: [] } };
    const device = { name: "DualSense", vendor: 1356, product: 3302, gyro: true, buttons: [] };
    const frame = { language: "en", size: [480, 300], content: "both", opacity: 100, follow_motion: false, device, status, status_age_ms: 0, restart_count: 0 };
    await page.setViewportSize({ width: 480, height: 300 });
    await page.route("**/overlay/frame", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(frame) }));
    await page.goto("http://obs.pivora.test/obs.html");
    await page.getByText(en("键鼠输出")).first().waitFor();
    await looked(page, "obs");
    await page.close();
  });
});

describe("controller navigation in English", () => {
  it("names the new game's profile, a stick direction's action and the navigation states in English", async () => {
    const { page, problems } = await mainPage({
      setup: `fake.workspace.profiles[0].profile.actions.push({ name: "右移", input: "left_stick_right", output: "key:D" })`,
    });
    await page.getByText(en("输入未开始")).first().waitFor();
    await open(page, "Profile library");
    await page.getByRole("button", { name: en("新建游戏") }).click();
    const dialog = page.getByRole("dialog", { name: en("新建游戏") });
    await expect(dialog.getByLabel(en("配置名称")).inputValue()).resolves.toBe(en("默认配置"));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await open(page, "Action mapping");
    const card = page.locator(".entry-card").filter({ hasText: "右移" });
    await expect(card.locator(".entry-line").textContent()).resolves.toBe(`${en("左摇杆 →")} D`);
    // Observing, then navigating: each state by its own name, and the hint keeps a field's label
    // apart from its options.
    await fakeRun(page, `fake.setStatus({ state: "observing", device: fake.snapshot.devices[0] })`);
    await open(page, "Workbench");
    await page.getByText(en("输入监测中")).first().waitFor();
    await page.bringToFront();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await fakeRun(page, `fake.setStatus({ ui_navigation: true, state: "navigating" })`);
    await page.getByRole("button", { name: en("手柄操作中") }).waitFor();
    await page.locator(".toolbar .tools-menu summary").click();
    await page.locator(".menu-field select").focus();
    const hint = page.locator(".gamepad-hint");
    await expect(hint.locator(".hint-label").textContent()).resolves.toBe(en("界面语言"));
    await looked(page, "navigation-hint");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the navigation status and the quick-action menu", async () => {
    const { page, problems } = await mainPage();
    await page.bringToFront();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await fakeRun(page, `fake.setStatus({ ui_navigation: true, device: fake.snapshot.devices[0], state: "navigating", message: "手柄操作界面 · A 确认 · B 返回 · LB/RB 切换区域" })`);
    await page.waitForFunction(() => document.documentElement.dataset.gamepad === "on");
    await page.getByText(en("手柄操作界面 · A 确认 · B 返回 · LB/RB 切换区域")).first().waitFor();
    await fakeRun(page, `fake.setStatus({ navigation_serial: 1, navigation_events: [{ serial: 1, command: "menu" }], navigation_held: [] })`);
    await page.getByRole("dialog", { name: en("手柄快捷操作") }).waitFor();
    await looked(page, "gamepad-quick-menu");
    expect(problems).toEqual([]);
    await page.close();
  });
});
