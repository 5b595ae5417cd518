import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { ProfileEntry } from "../src/bridge/types";
import { helpTexts } from "../src/editor/help";
import translationTable from "../src/i18n/translations.json";

const translations: Readonly<Record<string, string>> = translationTable;
import { callLog, fakeRun, launch, openPage, type Session, screenshot, switchTheme } from "./browser";

let session: Session;

beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

async function mainWindow(options: Parameters<typeof openPage>[1] = {}) {
  const opened = await openPage(session, options);
  await opened.page.getByText("1 台设备").or(opened.page.getByText("Devices: 1")).waitFor();
  return opened;
}

/** The main window on the games page. */
async function gamesPage(options: Parameters<typeof openPage>[1] = {}) {
  const opened = await mainWindow(options);
  await opened.page.getByRole("button", { name: /^游戏配置/ }).first().click();
  return opened;
}

const captureHeld = (page: Page, held: boolean) =>
  page.waitForFunction(
    (want) => (window as never as { __PIVORA_FAKE__: { snapshot: { status: { binding_capture: boolean } } } }).__PIVORA_FAKE__.snapshot.status.binding_capture === want,
    held,
  );

async function savedProfiles(page: Page): Promise<ProfileEntry[]> {
  return (await callLog(page)).filter((c) => c.command === "save_profile").map((c) => c.args.entry as ProfileEntry);
}

const setTheme = switchTheme;

/** The workbench shows everything, its tool buttons included, without scrolling the page area. */
async function fitsWindow(page: Page) {
  const { scroll, client, tools, area } = await page.evaluate(() => {
    const main = document.querySelector("main")!;
    return {
      scroll: main.scrollHeight,
      client: main.clientHeight,
      tools: document.querySelector(".tool-grid")!.getBoundingClientRect().bottom,
      area: main.getBoundingClientRect().bottom,
    };
  });
  expect(scroll).toBeLessThanOrEqual(client);
  expect(tools).toBeLessThanOrEqual(area);
}

describe("workbench", () => {
  it("shows the controller, the profile and the pages, and the quick start returns to its first step", async () => {
    const { page, problems } = await mainWindow();
    await page.getByRole("heading", { name: "编辑中的配置" }).waitFor();
    await page.getByText("鼠标瞄准").waitFor();
    await page.locator(".device-line").getByText("DualSense Wireless Controller").waitFor();
    await page.getByText("输入未开始").waitFor();
    // The browser window is 720 px high, the smallest the program is laid out for.
    await fitsWindow(page);
    await screenshot(page, "workbench");
    await setTheme(page, "light");
    await screenshot(page, "workbench-light");
    await page.getByRole("button", { name: "快速上手" }).click();
    const guide = page.getByRole("dialog", { name: "快速上手" });
    await guide.waitFor();
    await screenshot(page, "quick-start");
    for (let i = 0; i < 3; i++) await guide.getByRole("button", { name: "下一步" }).click();
    await guide.getByText("确认组件、手柄和配置后，点击顶栏的「启动映射」，再进入游戏。").waitFor();
    await guide.getByRole("button", { name: "完成" }).click();
    await guide.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "快速上手" }).click();
    await expect(page.locator(".guide-steps [aria-current=step]").textContent()).resolves.toBe("准备组件");
    await page.keyboard.press("Escape");
    await guide.waitFor({ state: "detached" });
    // Live readings with the gyro, until the controller navigates the interface.
    await fakeRun(page, `fake.setStatus({ state: "observing", device: fake.snapshot.devices[0], gyro: [1.25, -2, 0], stats: { gyro_hz: 249.6 } })`);
    await page.getByText("输入监测中").waitFor();
    await page.getByText("查看采样数据").click();
    await page.locator(".sample-list").getByText("250 Hz").waitFor();
    await fakeRun(page, `fake.setStatus({ state: "navigating", ui_navigation: true })`);
    await page.getByText("手柄操作模式仅预览按键和摇杆。").waitFor();
    expect(await page.locator(".sample-list").count()).toBe(0);
    expect(problems).toEqual([]);
    await page.close();
  });

  // Pointer aiming without its own smoothing fields smooths as the general smoothing says, and a
  // threshold of 0 lets every speed pass unsmoothed: the workbench and the gyro tab both say what
  // applies.
  it.each([
    ["the general decay smoothing", { smoothing_ms: 20, motion: { mode: "pointer", smoothing: "decay", decay_threshold: 90 } }, "20 ms", "Decay · 20 ms", "20", "90"],
    ["nothing set", { motion: { mode: "pointer" } }, "关闭", "阈值平滑 · 125 ms", "125", "0"],
    ["its own fields", { smoothing_ms: 20, motion: { mode: "pointer" }, jsm_response: { smooth_time_ms: 40, smooth_threshold_dps: 60 } }, "40 ms", "阈值平滑 · 40 ms", "40", "60"],
  ])("summarises the pointer smoothing from %s", async (_, gyro, workbench, tab, window, threshold) => {
    const { page, problems } = await mainWindow({ setup: `Object.assign(fake.workspace.profiles[0].profile.gyro, ${JSON.stringify(gyro)})` });
    const tuning = page.locator(".tuning .summary-list dd").last();
    await expect.poll(() => tuning.textContent()).toBe(workbench);
    await page.getByRole("button", { name: /^调校体感/ }).click();
    const smoothing = page.locator("[data-section=motion-smoothing]");
    await expect.poll(() => smoothing.locator(".section-summary").textContent()).toBe(tab);
    await expect(smoothing.getByRole("spinbutton", { name: "平滑窗口" }).inputValue()).resolves.toBe(window);
    await expect(smoothing.getByRole("spinbutton", { name: "平滑阈值" }).inputValue()).resolves.toBe(threshold);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("speaks English", async () => {
    const { page, problems } = await mainWindow({ language: "en" });
    await page.getByRole("heading", { name: "Profile being edited" }).waitFor();
    await fitsWindow(page);
    await screenshot(page, "workbench-english");
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("profile editor", () => {
  it("edits the base and a layer and saves a layer that holds only its override", async () => {
    const { page, problems } = await mainWindow();
    await page.getByRole("button", { name: /^游戏配置/ }).first().click();
    await page.getByRole("heading", { name: "游戏配置与输出" }).waitFor();
    await page.getByLabel("输出方式").selectOption("xbox_360");
    await page.getByRole("button", { name: "填入标准布局" }).click();
    await page.getByRole("button", { name: "配置层", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "管理配置层" });
    await dialog.getByRole("button", { name: "添加配置层" }).click();
    await dialog.getByText("这里只编辑此层的覆盖项，不会立即启用该层。体感、摇杆页面的修改同样写入当前层；输出设备由基础层决定。").waitFor();
    await screenshot(page, "layer-dialog");
    await dialog.getByRole("button", { name: "完成" }).click();
    await expect(page.getByLabel("编辑层").locator("option:checked").textContent()).resolves.toBe("新配置层");
    await page.getByLabel("输出方式").isDisabled();
    const firstRow = page.locator(".action-row").first();
    await firstRow.getByRole("button", { name: "删除" }).click();
    await firstRow.getByRole("button", { name: "确认删除" }).click();
    await screenshot(page, "editor-layer");
    await page.keyboard.press("Control+s");
    await page.getByText("配置已保存").waitFor();
    const [saved] = await savedProfiles(page);
    const profile = saved!.profile;
    expect(profile.virtual_gamepad).toBe("xbox_360");
    expect(profile.gamepad_bindings).toHaveLength(19);
    expect(profile.layers).toHaveLength(1);
    const layer = profile.layers![0]!;
    expect(Object.keys(layer.settings ?? {})).toEqual(["gamepad_bindings"]);
    expect(layer.settings?.gamepad_bindings).toEqual(profile.gamepad_bindings!.slice(1));
    expect(layer.actions).toEqual([]);
    expect(profile.actions.map((a) => a.name)).toEqual(["开火", "跳跃"]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("leaves nothing unsaved once an edit is applied, to the running engine or for the next start", async () => {
    const { page, problems } = await gamesPage();
    const name = page.getByLabel("配置名称");
    const bar = page.locator("footer").getByText("有未保存的修改");
    const dot = page.getByTitle("有未保存的修改");
    for (const [running, edited, toast] of [
      [false, "射击游戏 2", "已设为下次启用输出的配置"],
      [true, "射击游戏 3", "已应用当前配置"],
    ] as const) {
      if (running) {
        await fakeRun(page, `fake.setStatus({ state: "running", emitting: true, device: fake.snapshot.devices[0], profile_id: "shooter" })`);
        await page.getByText("映射运行中").waitFor();
      }
      await name.fill(edited);
      await bar.waitFor();
      await page.keyboard.press("Control+Enter");
      await page.getByText(toast).waitFor();
      await expect(bar.count()).resolves.toBe(0);
      await expect(dot.count()).resolves.toBe(0);
      await expect(page.getByText("当前配置尚未应用").count()).resolves.toBe(0);
    }
    expect((await savedProfiles(page)).map((e) => e.profile.name)).toEqual(["射击游戏 2", "射击游戏 3"]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("follows a profile that a switching rule runs, unless the draft holds edits", async () => {
    const { page, problems } = await gamesPage();
    const picker = page.locator("[data-profile-picker]");
    const footer = page.locator("footer");
    await fakeRun(page, `fake.setStatus({ state: "running", emitting: true, device: fake.snapshot.devices[0], profile_id: "shooter", revision: 4 })`);
    await page.getByText("映射运行中").waitFor();
    await fakeRun(page, `fake.setStatus({ profile_id: "racing", profile_name: "赛车游戏", revision: 5 })`);
    await picker.getByText("赛车游戏").waitFor();
    await expect(page.getByLabel("配置名称").inputValue()).resolves.toBe("赛车游戏");
    await expect(footer.getByText("当前配置尚未应用").count()).resolves.toBe(0);
    // With edits in the draft the switch leaves it alone; it stays the profile to save.
    await page.getByLabel("配置名称").fill("赛车游戏 2");
    const reloads = () => (window as never as { __PIVORA_FAKE__: { calls: { command: string; settled?: string }[] } }).__PIVORA_FAKE__.calls.filter((c) => c.command === "workspace" && c.settled).length;
    const before = await page.evaluate(reloads);
    await fakeRun(page, `fake.setStatus({ profile_id: "shooter", profile_name: "射击游戏", revision: 6 })`);
    await page.waitForFunction(
      (count) => (window as never as { __PIVORA_FAKE__: { calls: { command: string; settled?: string }[] } }).__PIVORA_FAKE__.calls.filter((c) => c.command === "workspace" && c.settled).length > count,
      before,
    );
    await footer.getByText("有未保存的修改").waitFor();
    await expect(page.getByLabel("配置名称").inputValue()).resolves.toBe("赛车游戏 2");
    expect((await callLog(page)).filter((c) => c.command === "activate_profile")).toEqual([]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("marks a blank profile name at its field and keeps the stored name in the toolbar", async () => {
    const { page, problems } = await gamesPage();
    const name = page.getByLabel("配置名称");
    await name.fill("  ");
    await expect(name.getAttribute("aria-invalid")).resolves.toBe("true");
    await page.getByRole("alert").filter({ hasText: "配置名需为 1–100 个字符" }).waitFor();
    await expect(page.locator("[data-profile-picker]").textContent()).resolves.toBe("射击游戏");
    await name.fill("射击游戏 新");
    await expect(name.getAttribute("aria-invalid")).resolves.toBe(null);
    await expect(page.locator("[data-profile-picker]").textContent()).resolves.toBe("射击游戏 新");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("runs the layer panel: eight layers at most, thresholds for trigger chords, number entry, restoring a section", async () => {
    const { page, problems } = await mainWindow();
    await page.getByRole("button", { name: /^游戏配置/ }).first().click();
    await page.getByRole("button", { name: "配置层", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "管理配置层" });
    const add = dialog.getByRole("button", { name: "添加配置层" });
    for (let i = 0; i < 8; i++) await add.click();
    expect(await add.isDisabled()).toBe(true);
    const threshold = dialog.getByRole("spinbutton", { name: "层触发阈值" });
    const hysteresis = dialog.getByRole("spinbutton", { name: "层释放回差" });
    expect(await threshold.count()).toBe(0);
    // A trigger in the chord brings the threshold fields.
    await dialog.getByRole("button", { name: "选择输入 1" }).click();
    const choice = page.getByRole("dialog", { name: "选择输入 1" });
    await choice.getByRole("button", { name: "L2", exact: true }).click();
    await choice.waitFor({ state: "detached" });
    await threshold.waitFor();
    // A valid value applies while typing; the hysteresis follows at once.
    await threshold.fill("0.1");
    await expect.poll(() => hysteresis.inputValue()).toBe("0.05");
    // Out of range nothing applies until the field is left, which clamps; an empty entry reverts.
    await threshold.fill("5");
    expect(await hysteresis.inputValue()).toBe("0.05");
    await threshold.press("Tab");
    await expect.poll(() => threshold.inputValue()).toBe("0.95");
    await threshold.fill("");
    await threshold.press("Tab");
    await expect.poll(() => threshold.inputValue()).toBe("0.95");
    await screenshot(page, "layer-panel");
    await dialog.getByRole("button", { name: "完成" }).click();

    await page.getByRole("tab", { name: /^体感/ }).click();
    await page.getByRole("spinbutton", { name: "体感灵敏度" }).fill("3");
    await page.getByRole("tab", { name: /^摇杆/ }).click();
    await page.getByRole("spinbutton", { name: "左摇杆输入死区" }).fill("12");
    await page.getByRole("button", { name: "管理配置层" }).click();
    await dialog.getByRole("button", { name: "恢复继承：input" }).waitFor();
    await dialog.getByRole("button", { name: "恢复继承：体感" }).click();
    await dialog.getByRole("button", { name: "恢复继承：体感" }).waitFor({ state: "detached" });
    await dialog.getByRole("button", { name: "完成" }).click();
    await page.keyboard.press("Control+s");
    await page.getByText("配置已保存").waitFor();
    const [saved] = await savedProfiles(page);
    const layer = saved!.profile.layers![7]!;
    expect(saved!.profile.layers).toHaveLength(8);
    expect(layer).toMatchObject({ input: "left_trigger", activation_threshold: 0.95, activation_hysteresis: 0.05 });
    expect(Object.keys(layer.settings ?? {})).toEqual(["input"]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("records an output with the keyboard and an input through scripted statuses", async () => {
    const { page, problems } = await mainWindow();
    await page.getByRole("button", { name: /^游戏配置/ }).first().click();
    const row = page.locator(".action-row").filter({ hasText: "跳跃" });
    await row.getByRole("button", { name: "空格" }).click();
    await captureHeld(page, true);
    await page.locator(".record-bar").waitFor();
    await screenshot(page, "editor-recording");
    await page.keyboard.down("Control");
    await page.keyboard.down("c");
    await page.keyboard.up("c");
    await page.keyboard.up("Control");
    await row.getByRole("button", { name: "Ctrl + C" }).waitFor();
    await captureHeld(page, false);
    await row.locator(".chord-button").nth(1).click();
    await captureHeld(page, true);
    // The capture is active once its first snapshot after taking the lease has come back.
    await page.waitForFunction(() => {
      const calls = (window as never as { __PIVORA_FAKE__: { calls: { command: string; settled?: string }[] } }).__PIVORA_FAKE__.calls;
      const lease = calls.map((c) => c.command).lastIndexOf("set_binding_capture");
      return calls.slice(lease).filter((c) => c.command === "snapshot" && c.settled === "resolved").length >= 2;
    });
    // The press stays until the page has shown it: a poll result that a refresh overtook is dropped.
    const north = JSON.stringify(new Array(26).fill(false).map((_, i) => i === 3));
    await fakeRun(page, `fake.setStatus({ buttons: ${north}, input_chord: ["north"], input_serial: 5 })`);
    await page.locator(".record-bar").getByText("△").waitFor();
    await fakeRun(page, `fake.setStatus({ buttons: new Array(26).fill(false), input_chord: [] })`);
    await page.getByText("已识别手柄输入").waitFor();
    await captureHeld(page, false);
    await page.keyboard.press("Control+s");
    await page.getByText("配置已保存").waitFor();
    const [saved] = await savedProfiles(page);
    expect(saved!.profile.actions[1]).toMatchObject({ name: "跳跃", input: "north", output: "key:CTRL+key:C" });
    expect(problems).toEqual([]);
    await page.close();
  });

  it("records a whole stick and an outer ring in the gamepad binding editor", async () => {
    const { page, problems } = await mainWindow();
    await page.getByRole("button", { name: /^游戏配置/ }).first().click();
    await page.getByLabel("输出方式").selectOption("xbox_360");
    await page.getByRole("button", { name: "添加手柄映射" }).click();
    const dialog = page.getByRole("dialog", { name: "添加手柄映射" });
    await dialog.getByRole("region", { name: "虚拟手柄输出" }).getByRole("button", { name: "右摇杆" }).click();
    // The picker names inputs in the controller's layout: a DualSense shows PlayStation labels.
    await dialog.getByRole("tab", { name: "扳机键" }).click();
    await dialog.getByRole("button", { name: "L2 轻拉" }).waitFor();
    await dialog.getByRole("button", { name: "监听手柄输入" }).click();
    await dialog.getByText("拨动要录入的摇杆，回中后完成。").waitFor();
    await screenshot(page, "binding-editor-recording");
    await fakeRun(page, `fake.setStatus({ axes: [-0.9, 0, 0, 0, 0, 0], input_chord: ["left_stick_left"], input_serial: 3 })`);
    await dialog.getByText("左摇杆 · 松开后完成录入").waitFor();
    await fakeRun(page, `fake.setStatus({ axes: [0, 0, 0, 0, 0, 0], input_chord: [] })`);
    await dialog.locator(".chord .part").filter({ hasText: "左摇杆" }).waitFor();
    await captureHeld(page, false);
    await dialog.getByRole("button", { name: "保存映射" }).click();
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "添加手柄映射" }).click();
    await dialog.getByRole("tab", { name: "摇杆" }).click();
    await dialog.getByRole("button", { name: "监听四向外圈" }).click();
    await dialog.getByText("推到要录入的外圈方向，再松开摇杆。").waitFor();
    await fakeRun(page, `fake.setStatus({ axes: [0, -1, 0, 0, 0, 0], stick_regions: ["outer", "center"], pad_outer_capture: { serial: 4, chord: ["left_stick_outer_up"] } })`);
    await dialog.getByText("左摇杆外圈 ↑ · 松开后完成录入").waitFor();
    await fakeRun(page, `fake.setStatus({ axes: [0, 0, 0, 0, 0, 0], stick_regions: ["center", "center"] })`);
    await dialog.locator(".chord .part").filter({ hasText: "左摇杆外圈 ↑" }).waitFor();
    await captureHeld(page, false);
    await dialog.getByRole("button", { name: "保存映射" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.keyboard.press("Control+s");
    await page.getByText("配置已保存").waitFor();
    const [saved] = await savedProfiles(page);
    expect(saved!.profile.gamepad_bindings).toHaveLength(2);
    expect(saved!.profile.gamepad_bindings).toMatchObject([
      { input: "left_stick", output: "right_stick" },
      { input: "left_stick_outer_up", output: "south" },
    ]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("opens the action editor and draws the editor in both languages", async () => {
    for (const language of ["zh-CN", "en"] as const) {
      const { page, problems } = await mainWindow({ language });
      const en = language === "en";
      await page.getByRole("button", { name: en ? /^Game profiles/ : /^游戏配置/ }).first().click();
      await page.getByRole("heading", { name: en ? "Game profile and output" : "游戏配置与输出" }).waitFor();
      await screenshot(page, `editor-${language}`);
      await page.locator(".table-card").scrollIntoViewIfNeeded();
      await screenshot(page, `editor-table-${language}`);
      await page.getByRole("button", { name: en ? "Add action" : "添加动作" }).click();
      const dialog = page.getByRole("dialog", { name: en ? "Add action" : "添加动作" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Q", exact: true }).click();
      await screenshot(page, `action-editor-${language}`);
      await dialog.getByRole("button", { name: en ? "Done" : "完成" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.locator(".action-row").filter({ hasText: en ? "New action" : "新动作" }).waitFor();
      await setTheme(page, "light");
      await screenshot(page, `editor-${language}-light`);
      expect(problems).toEqual([]);
      await page.close();
    }
  });

  it("names an input part once, its remove button a drawn icon beside it", async () => {
    const { page, problems } = await gamesPage();
    await page.getByRole("button", { name: "添加动作" }).click();
    const dialog = page.getByRole("dialog", { name: "添加动作" });
    const part = dialog.locator('[aria-label="手柄输入"] .chord .part');
    // The new action's input is the south button: × on the DualSense.
    await expect(part.allTextContents()).resolves.toEqual(["×"]);
    await expect(part.getByRole("button", { name: "移除" }).locator("svg").count()).resolves.toBe(1);
    await dialog.getByRole("button", { name: "Q", exact: true }).click();
    await expect(dialog.locator('[aria-label="键鼠输出"] .chord .part').allTextContents()).resolves.toEqual(["Q"]);
    await part.getByRole("button", { name: "移除" }).click();
    await expect(part.count()).resolves.toBe(0);
    expect(problems).toEqual([]);
    await page.close();
  });

  // The gyro's entry names when the gyro works: always, or the input that switches it on.
  it.each([
    ["zh-CN", "always", "始终开启"],
    ["en", "always", "Always on"],
    ["zh-CN", "", "始终开启"],
    ["en", "left_trigger", "LT / Left trigger"],
  ])("names the gyro entry's activation in %s for %j", async (language, activation, tag) => {
    const { page, problems } = await mainWindow({ language, setup: `fake.workspace.profiles[0].profile.gyro.activation = ${JSON.stringify(activation)}` });
    await page.getByRole("button", { name: language === "en" ? /^Game profiles/ : /^游戏配置/ }).first().click();
    const entry = page.locator(".diagram-group.g-motion .entry-card");
    await entry.waitFor();
    await expect(entry.locator(".entry-tags .tag").allTextContents()).resolves.toEqual([tag]);
    if (activation === "always") {
      await entry.scrollIntoViewIfNeeded();
      await screenshot(page, `gyro-entry-${language}`);
    }
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows a field's help on its button and hides it on Escape or when focus leaves, without closing the dialog around it", async () => {
    const { page, problems } = await mainWindow();
    await page.getByRole("button", { name: /^游戏配置/ }).first().click();
    await page.getByRole("tab", { name: /^体感/ }).click();
    const button = page.getByRole("button", { name: "体感灵敏度说明" });
    const note = page.getByRole("note");
    await button.click();
    await expect(note.textContent()).resolves.toBe(helpTexts["体感灵敏度"]);
    expect(await button.getAttribute("aria-expanded")).toBe("true");
    await screenshot(page, "field-help");
    await page.keyboard.press("Escape");
    await note.waitFor({ state: "detached" });
    await button.click();
    await note.waitFor();
    await page.keyboard.press("Tab");
    await note.waitFor({ state: "detached" });

    await page.getByRole("tab", { name: /^动作映射/ }).click();
    await page.locator(".action-row").filter({ hasText: "跳跃" }).getByRole("button", { name: "设置" }).click();
    const dialog = page.getByRole("dialog", { name: "设置游戏动作" });
    await dialog.getByRole("button", { name: "长按", exact: true }).click();
    await dialog.getByRole("button", { name: "长按时间说明" }).click();
    await expect(dialog.getByRole("note").textContent()).resolves.toBe(helpTexts["长按时间"]);
    await page.keyboard.press("Escape");
    await dialog.getByRole("note").waitFor({ state: "detached" });
    expect(await dialog.isVisible()).toBe(true);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("shows the help in English", async () => {
    const { page, problems } = await mainWindow({ language: "en" });
    await page.getByRole("button", { name: /^Game profiles/ }).first().click();
    await page.getByRole("tab", { name: /^Gyro/ }).click();
    await page.getByRole("button", { name: `About ${translations["体感灵敏度"]}` }).click();
    await expect(page.getByRole("note").textContent()).resolves.toBe(translations[helpTexts["体感灵敏度"]!]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("locates a hidden setting from the palette", async () => {
    const { page, problems } = await mainWindow();
    // Times the highlight in the page: from the class's arrival to its removal.
    await page.evaluate(() => {
      const marks: number[] = [];
      (window as never as { __marks: number[] }).__marks = marks;
      new MutationObserver(() => {
        const on = document.querySelector("[data-section=flick-main]")?.classList.contains("located") === true;
        if (on !== (marks.length % 2 === 1)) marks.push(performance.now());
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["class"] });
    });
    await page.keyboard.press("Control+k");
    await page.getByRole("searchbox", { name: "搜索设置和操作" }).fill("拨动转身阈值");
    await page.keyboard.press("Enter");
    await page.getByText("已定位「拨动转身阈值」。此参数随功能或模式显示，请先检查该分组的启用条件。").waitFor();
    await page.waitForFunction(() => document.querySelector("[data-section=flick-main]")?.classList.contains("located") === true);
    await screenshot(page, "editor-located");
    await page.waitForFunction(() => (window as never as { __marks: number[] }).__marks.length === 2, undefined, { timeout: 20_000 });
    const [on, off] = await page.evaluate(() => (window as never as { __marks: number[] }).__marks);
    expect(off! - on!).toBeGreaterThanOrEqual(2390);
    await page.getByRole("button", { name: "关闭提示" }).click();
    expect(problems).toEqual([]);
    await page.close();
  });
});
