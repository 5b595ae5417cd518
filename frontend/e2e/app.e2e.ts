import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callLog, fakeRun, launch, openPage, type Session, screenshot } from "./browser";

let session: Session;

beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const fake = fakeRun;

async function mainWindow(options: Parameters<typeof openPage>[1] = {}) {
  const opened = await openPage(session, options);
  await opened.page.getByText("1 台设备").or(opened.page.getByText("Devices: 1")).waitFor();
  return opened;
}

/** Brings the page to the front and waits until the shell counts it as the foreground window. */
async function foreground(page: Page) {
  await page.bringToFront();
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForFunction(() => document.hasFocus());
}

describe("window kinds", () => {
  it("shows the outside-the-program note without a bridge", async () => {
    const { page, problems } = await openPage(session, { bridge: false });
    await page.getByText("请在 Pivora 桌面应用中连接引擎和设备。").waitFor();
    await screenshot(page, "no-bridge");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("draws the main window from the workspace and polls the snapshot", async () => {
    const { page, problems } = await mainWindow();
    await page.getByRole("button", { name: "射击游戏" }).waitFor();
    await expect(page.locator(".output-state").textContent()).resolves.toBe("映射已停止");
    await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { calls: { command: string }[] } }).__PIVORA_FAKE__.calls.filter((c) => c.command === "snapshot").length >= 2);
    const theme = await page.evaluate(() => [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor]);
    expect(theme).toEqual(["dark", "rgb(16, 18, 16)"]);
    await screenshot(page, "main-window");
    const shell = (await callLog(page)).filter((c) => c.kind === "shell");
    expect(shell.map((c) => `${c.command} ${c.settled}`)).toEqual(["event.listen resolved"]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it.each(["binding-window", "controller-overlay"] as const)("the %s calls no shell operation beyond its grants", async (kind) => {
    const { page, problems } = await openPage(session, { window: kind });
    await page.waitForLoadState("load");
    if (kind === "controller-overlay") await expect(page.locator("#root").innerHTML()).resolves.toBe("");
    // Without an open session the binding window shows the refusal of its state command.
    else await page.getByText("录入悬浮窗已关闭。").waitFor();
    const log = await callLog(page);
    expect(log.filter((c) => c.settled === "rejected" && c.command !== "binding_window_state")).toEqual([]);
    expect(log.filter((c) => c.kind === "shell" && !(kind === "controller-overlay" && c.command.startsWith("event.")))).toEqual([]);
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("main window", () => {
  it("speaks English when the settings say so", async () => {
    const { page, problems } = await mainWindow({ language: "en" });
    await page.getByRole("button", { name: "Start mapping" }).waitFor();
    await page.getByText("Mapping stopped").waitFor();
    await expect(page.evaluate(() => document.documentElement.lang)).resolves.toBe("en");
    await screenshot(page, "main-window-english");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("closes the tools menu on Escape and gives its button the focus", async () => {
    const { page, problems } = await mainWindow();
    const menu = page.locator(".toolbar .tools-menu");
    await menu.locator("summary").click();
    await menu.locator(".tools-list .menu-item").first().focus();
    await page.keyboard.press("Escape");
    await expect(menu.evaluate((details) => (details as HTMLDetailsElement).open)).resolves.toBe(false);
    await expect(menu.locator("summary").evaluate((summary) => summary === document.activeElement)).resolves.toBe(true);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("switches profiles through the picker and applies with Ctrl+Enter", async () => {
    const { page } = await mainWindow();
    await page.getByRole("button", { name: "射击游戏" }).click();
    await page.getByRole("dialog", { name: "选择配置" }).waitFor();
    await screenshot(page, "profile-picker");
    await page.getByRole("button", { name: "赛车游戏" }).click();
    await page.getByText("当前配置尚未应用").waitFor();
    await page.keyboard.press("Control+s");
    await page.keyboard.press("Control+Enter");
    await page.getByText("已设为下次启用输出的配置").waitFor();
    const commands = (await callLog(page)).filter((c) => c.kind === "command").map((c) => c.command);
    expect(commands).not.toContain("save_profile");
    expect(commands).toContain("activate_profile");
    await page.close();
  });

  it("saves a dirty draft with Ctrl+S but not while a dialog is open, and asks before switching away", async () => {
    const { page } = await mainWindow({ harness: true });
    await page.locator("#edit").click();
    await page.getByText("有未保存的修改").first().waitFor();
    await page.getByRole("button", { name: "射击游戏!" }).click();
    await page.getByRole("button", { name: "赛车游戏" }).click();
    await page.getByRole("dialog", { name: "有未保存的修改" }).waitFor();
    await screenshot(page, "discard-dialog");
    await page.keyboard.press("Control+s");
    await page.getByRole("button", { name: "返回编辑" }).click();
    await page.keyboard.press("Control+s");
    await page.getByText("配置已保存").waitFor();
    const saves = (await callLog(page)).filter((c) => c.command === "save_profile");
    expect(saves).toHaveLength(1);
    await page.close();
  });

  it.each([
    { language: "zh-CN", games: /^游戏配置/, name: "配置名称", edited: "有未保存的修改", undo: "撤销修改", notApplied: "当前配置尚未应用" },
    { language: "en", games: /^Game profiles/, name: "Profile name", edited: "Unsaved changes", undo: "Discard changes", notApplied: "The current profile is not applied yet" },
  ])("undoes edits held through a switching rule's switch onto the running profile ($language)", async (say) => {
    const { page, problems } = await mainWindow({ language: say.language });
    await page.getByRole("button", { name: say.games }).first().click();
    const footer = page.locator("footer");
    const name = page.getByLabel(say.name, { exact: true });
    // Each change of the engine's profile reloads the workspace; the next step waits for it.
    const reloaded = async (change: string) => {
      const before = (await callLog(page)).filter((c) => c.command === "workspace" && c.settled).length;
      await fake(page, change);
      // A function, not text: the page's policy refuses to evaluate a text while polling.
      const since = (after: number) =>
        (window as never as { __PIVORA_FAKE__: { calls: { command: string; settled?: string }[] } }).__PIVORA_FAKE__.calls.filter(
          (c) => c.command === "workspace" && c.settled,
        ).length > after;
      await page.waitForFunction(since, before);
    };
    await reloaded(`fake.setStatus({ state: "running", emitting: true, device: fake.snapshot.devices[0], profile_id: "shooter", revision: 4 })`);
    await name.fill("射击游戏 改");
    await footer.getByText(say.edited).waitFor();
    await reloaded(`fake.ruleSwitch("racing")`);
    // The edits hold the draft on the profile that no longer runs, until they are undone.
    await expect(name.inputValue()).resolves.toBe("射击游戏 改");
    await footer.getByRole("button", { name: say.undo }).click();
    await page.locator("[data-profile-picker]").getByText("赛车游戏").waitFor();
    await expect(name.inputValue()).resolves.toBe("赛车游戏");
    await expect(footer.getByText(say.notApplied).count()).resolves.toBe(0);
    await expect(footer.locator(".pending-bar").count()).resolves.toBe(0);
    for (const viewport of [{ width: 1280, height: 800 }, { width: 960, height: 640 }]) {
      await page.setViewportSize(viewport);
      await screenshot(page, `undo-after-switch-${say.language}-${viewport.width}`);
    }
    expect((await callLog(page)).filter((c) => c.command === "activate_profile" || c.command === "save_profile")).toEqual([]);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("records Ctrl+C into the action and keeps the lease in the call log", async () => {
    const { page } = await mainWindow({ harness: true });
    await page.locator("#record-key").click();
    await page.waitForFunction(() => document.documentElement.dataset.gamepad !== undefined);
    await page.getByText("key").waitFor();
    await fake(page, "fake.calls.filter(c => c.command === 'set_binding_capture').length");
    await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { snapshot: { status: { binding_capture: boolean } } } }).__PIVORA_FAKE__.snapshot.status.binding_capture);
    await page.keyboard.down("Control");
    await page.keyboard.down("c");
    await page.locator("#capture-preview").getByText("key:CTRL+key:C").waitFor();
    await page.keyboard.up("Control");
    await page.keyboard.up("c");
    await page.locator("#action-output").getByText("key:CTRL+key:C").waitFor();
    await page.getByText("已录入键鼠操作").waitFor();
    await page.waitForFunction(() => !(window as never as { __PIVORA_FAKE__: { snapshot: { status: { binding_capture: boolean } } } }).__PIVORA_FAKE__.snapshot.status.binding_capture);
    const lease = (await callLog(page)).filter((c) => c.command === "set_binding_capture" || c.command === "set_shortcut_capture");
    expect(lease[0]).toMatchObject({ command: "set_shortcut_capture", args: { active: true } });
    expect(lease.filter((c) => c.command === "set_binding_capture").at(-1)?.args).toEqual({ active: false });
    expect(lease.filter((c) => c.command === "set_shortcut_capture").at(-1)?.args).toEqual({ active: false });
    await page.close();
  });

  it("maps Escape through its button with the held modifier", async () => {
    const { page } = await mainWindow({ harness: true });
    await page.locator("#record-key").click();
    await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { snapshot: { status: { binding_capture: boolean } } } }).__PIVORA_FAKE__.snapshot.status.binding_capture);
    await page.keyboard.down("Shift");
    await page.locator("#capture-preview").getByText("key:SHIFT").waitFor();
    await page.locator("#escape").click();
    await page.locator("#action-output").getByText("key:SHIFT+key:ESC").waitFor();
    await page.keyboard.up("Shift");
    await page.close();
  });
});

describe("gamepad mode", () => {
  it("opens the quick-action menu, moves focus, adjusts a value and goes back", async () => {
    const { page, problems } = await mainWindow({ harness: true });
    await foreground(page);
    await fake(page, `fake.setStatus({ ui_navigation: true, device: fake.snapshot.devices[0], state: "navigating" })`);
    await page.waitForFunction(() => document.documentElement.dataset.gamepad === "on");
    await page.waitForFunction(() => document.activeElement?.hasAttribute("data-nav-home") === true);
    const send = async (serial: number, command: string, held: string[] = []) => {
      await fake(page, `fake.setStatus({ navigation_serial: ${serial}, navigation_events: [{ serial: ${serial}, command: "${command}" }], navigation_held: ${JSON.stringify(held)} })`);
    };
    await send(1, "next_zone");
    await page.waitForFunction(() => document.activeElement?.closest("[data-nav-zone]")?.getAttribute("data-nav-zone") === "content");
    await page.locator("#amount").focus();
    await send(2, "confirm");
    await page.waitForFunction(() => document.activeElement?.hasAttribute("data-nav-adjusting") === true);
    await send(3, "up");
    await page.waitForFunction(() => (document.querySelector("#amount") as HTMLInputElement).value === "1.5");
    await send(4, "up");
    await page.waitForFunction(() => (document.querySelector("#amount") as HTMLInputElement).value === "2");
    await send(5, "back");
    await page.waitForFunction(() => (document.querySelector("#amount") as HTMLInputElement).value === "0.5");
    await send(6, "menu");
    await page.getByRole("dialog", { name: "手柄快捷操作" }).waitFor();
    await screenshot(page, "gamepad-quick-menu");
    await send(7, "back");
    await page.getByRole("dialog", { name: "手柄快捷操作" }).waitFor({ state: "detached" });
    expect(problems).toEqual([]);
    await page.close();
  });

  it("measures main-thread time per snapshot while navigating", async () => {
    const { page } = await mainWindow();
    await foreground(page);
    await fake(page, `fake.setStatus({ ui_navigation: true, device: fake.snapshot.devices[0], state: "navigating" })`);
    await page.waitForFunction(() => document.documentElement.dataset.gamepad === "on");
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const metric = async () => {
      const { metrics } = await cdp.send("Performance.getMetrics");
      return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
    };
    const count = () => fake<number>(page, "fake.calls.filter(c => c.command === 'snapshot').length");
    const [t0, n0] = [await metric(), await count()];
    await page.waitForFunction(
      (start) => (window as never as { __PIVORA_FAKE__: { calls: { command: string }[] } }).__PIVORA_FAKE__.calls.filter((c) => c.command === "snapshot").length >= start + 60,
      n0,
    );
    const [t1, n1] = [await metric(), await count()];
    const perSnapshot = ((t1 - t0) * 1000) / (n1 - n0);
    console.log(`main-thread time per snapshot in gamepad mode: ${perSnapshot.toFixed(2)} ms over ${n1 - n0} snapshots`);
    expect(n1 - n0).toBeGreaterThanOrEqual(60);
    await page.close();
  });
});

describe("text layout", () => {
  /** The lines of each tool card's description, as the characters the browser put on each. */
  const descriptionLines = (page: Page) =>
    page.evaluate(() =>
      [...document.querySelectorAll(".tool-card > span")].map((span) => {
        const text = span.firstChild as Text;
        const lines = new Map<number, string>();
        for (let i = 0; i < text.length; i++) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          const top = Math.round(range.getBoundingClientRect().top);
          lines.set(top, (lines.get(top) ?? "") + text.data[i]);
        }
        return [...lines.values()].map((line) => line.trim());
      }),
    );

  // The main window's usual size and its smallest one.
  it.each([
    ["zh-CN", 1280, 800],
    ["en", 1280, 800],
    ["zh-CN", 960, 640],
    ["en", 960, 640],
  ])("leaves no tool description's last word or character nearly alone (%s, %i × %i)", async (language, width, height) => {
    const { page } = await mainWindow({ language });
    await page.setViewportSize({ width, height });
    await page.locator(".tool-card").first().waitFor();
    const described = await descriptionLines(page);
    await screenshot(page, `tool-cards-${language}-${width}`);
    for (const lines of described) {
      const longest = Math.max(...lines.map((line) => line.length));
      expect(lines.at(-1)!.length, lines.join(" / ")).toBeGreaterThanOrEqual(0.4 * longest);
      // At the usual size a Chinese description is one line; no description takes three.
      if (language === "zh-CN" && width === 1280) expect(lines, lines.join(" / ")).toHaveLength(1);
      expect(lines.length, lines.join(" / ")).toBeLessThanOrEqual(2);
    }
    // A card's title is never broken.
    const titles = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".tool-card > strong")].map((t) => {
        const range = document.createRange();
        range.selectNodeContents(t);
        return { text: t.textContent, lines: range.getClientRects().length };
      }),
    );
    for (const title of titles) expect(title.lines, title.text ?? "").toBe(1);
    await page.close();
  });

  it("leaves room above a text area's first line", async () => {
    const { page } = await mainWindow();
    const padding = (dialog: ReturnType<Page["getByRole"]>) => dialog.locator("textarea").evaluate((t) => parseFloat(getComputedStyle(t).paddingTop));
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog").locator("input").fill("导入文本配置");
    await page.keyboard.press("Enter");
    let dialog = page.getByRole("dialog", { name: "导入文本配置" });
    await dialog.locator("textarea").fill("RIGHT_TRIGGER = LMOUSE\nW = LUP");
    await expect(padding(dialog)).resolves.toBeGreaterThanOrEqual(6);
    await screenshot(page, "text-import-area");
    await dialog.getByRole("button", { name: "关闭" }).click();
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog").locator("input").fill("配置库");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "输入配置码" }).click();
    dialog = page.getByRole("dialog", { name: "输入配置码" });
    await dialog.locator("textarea").fill("PV1.abc");
    await expect(padding(dialog)).resolves.toBeGreaterThanOrEqual(6);
    await screenshot(page, "share-code-area");
    await page.close();
  });
});

describe("stationary calibration", () => {
  const OBSERVING = `fake.setStatus({ state: "observing", device: fake.snapshot.devices[0] })`;
  const NOT_STILL = "手柄未保持静止，校准结果未保存";
  // The engine stores a new calibration in the settings before it reports the state that follows;
  // a failure it puts into the status's reload error.
  it.each([
    ["saved", `(fake.workspace.settings = { ...fake.workspace.settings, motion_calibrations: { [fake.snapshot.devices[0].path]: { gyro_noise_dps: 0.12 } } }, fake.setStatus({ state: "observing" }))`, "设备校准已保存"],
    ["refused", `fake.setStatus({ state: "observing", reload_error: "${NOT_STILL}" })`, NOT_STILL],
  ])("tells a %s calibration once, on the page the user is on", async (_, end, told) => {
    const { page, problems } = await mainWindow({ setup: OBSERVING });
    await page.getByRole("button", { name: "静止校准", exact: true }).click();
    await page.getByText("输出已暂停").waitFor();
    await fake(page, end);
    await page.locator(".toast").getByText(told).waitFor();
    await expect(page.locator(".workbench").count()).resolves.toBe(1);
    await expect(page.locator(".page-area > .note.error").count()).resolves.toBe(0);
    await screenshot(page, `calibration-${_}`);
    // A later failed reload is a note again.
    await fake(page, `fake.setStatus({ reload_error: "热更新未应用，保留当前配置：x" })`);
    await page.locator(".page-area > .note.error").getByText("热更新未应用，保留当前配置：x").waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });
});
