// The switching page, the settings page with components and updates, and the batch fill with
// the binding window over one fake session.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { callLog, fakeRun, launch, openPage, type PageOptions, type Session, screenshot, switchTheme } from "./browser";

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

async function open(page: Page, entry: string) {
  await page.keyboard.press("Control+k");
  await page.getByRole("dialog").locator("input").fill(entry);
  await page.keyboard.press("Enter");
}

async function mainPage(options: PageOptions = {}) {
  const opened = await openPage(session, options);
  await opened.page.getByText(/1 台设备|Devices: 1/).waitFor();
  return opened;
}

async function foreground(page: Page) {
  await page.bringToFront();
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForFunction(() => document.hasFocus());
}

const commands = async (page: Page, name: string) => (await callLog(page)).filter((c) => c.command === name);

describe("switching page", () => {
  it("shows older settings as an F9 rule and records Ctrl+Alt+S after refusing Ctrl+S", async () => {
    const { page, problems } = await mainPage({ setup: `fake.workspace.settings.shortcut_profile = "racing"` });
    await open(page, "自动切换");
    await page.locator(".rule-row").getByText("F9").waitFor();
    await screenshot(page, "switching-page");
    await page.getByRole("button", { name: "添加切换规则" }).click();
    const dialog = page.getByRole("dialog", { name: "添加切换规则" });
    await dialog.getByLabel("目标配置").selectOption("racing");
    await foreground(page);
    await dialog.getByRole("button", { name: "录入快捷键" }).click();
    await dialog.getByText("请按下快捷键…").waitFor();
    await page.keyboard.press("Control+s");
    await dialog.getByText("此组合已用于保存、搜索或应用配置，请选择其他组合。").waitFor();
    await page.keyboard.press("Control+Alt+s");
    await dialog.getByText("Ctrl + Alt + S").waitFor();
    await screenshot(page, "switching-rule-dialog");
    await dialog.getByRole("button", { name: "保存" }).click();
    await page.locator(".rule-row").getByText("Ctrl + Alt + S").waitFor();
    const saved = (await commands(page, "save_settings")).at(-1)?.args as { settings: { shortcut_rules: unknown[] } };
    expect(saved.settings.shortcut_rules).toEqual([
      { trigger: { kind: "keyboard", key: { key: "F9", ctrl: false, alt: false, shift: false } }, target: "racing", return_on_repeat: true },
      { trigger: { kind: "keyboard", key: { key: "S", ctrl: true, alt: true, shift: false } }, target: "racing", return_on_repeat: true },
    ]);
    const lease = (await callLog(page)).filter((c) => c.command === "set_shortcut_capture" || c.command === "set_binding_capture");
    expect(lease.at(-1)?.args).toEqual({ active: false });
    expect(problems).toEqual([]);
    await page.close();
  });

  it("offers no further rule at 64 rules", async () => {
    const rules = `Array.from({ length: 64 }, (_, i) => ({ trigger: { kind: "gamepad", input: "south" }, target: "racing", return_on_repeat: i % 2 === 0 }))`;
    const { page } = await mainPage({ setup: `fake.workspace.settings.shortcut_rules = ${rules}` });
    await open(page, "自动切换");
    await expect(page.locator(".rule-row").count()).resolves.toBe(64);
    await expect(page.getByRole("button", { name: "添加切换规则" }).isDisabled()).resolves.toBe(true);
    await page.locator(".rule-row").first().getByRole("button", { name: "删除" }).click();
    await page.getByRole("button", { name: "添加切换规则" }).and(page.locator(":enabled")).waitFor();
    await page.close();
  });

  it("saves no confirmation time of 5001 or 2.5", async () => {
    const { page } = await mainPage({ language: "en" });
    await open(page, "Auto switching");
    const entry = page.getByLabel("Confirmation time");
    for (const text of ["5001", "2.5"]) {
      await entry.fill(text);
      await entry.press("Enter");
      await page.getByText("Enter a whole number from 0 to 5000 ms.").waitFor();
    }
    await screenshot(page, "switching-page-english");
    expect(await commands(page, "save_settings")).toEqual([]);
    await entry.fill("400");
    await entry.press("Enter");
    await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { calls: { command: string }[] } }).__PIVORA_FAKE__.calls.some((c) => c.command === "save_settings"));
    expect((await commands(page, "save_settings"))[0]?.args).toMatchObject({ settings: { cursor_debounce_ms: 400 } });
    await page.close();
  });
});

const INSTALLED = "组件安装步骤已完成，检测结果已更新。";

describe("settings page", () => {
  it("guides through a missing component and installs it", async () => {
    const { page, problems } = await mainPage({ setup: `fake.componentRecord.hidmaestro = { status: "missing" }` });
    const guide = page.getByRole("dialog", { name: "组件安装指引" });
    await guide.getByText("先准备组件，再开始映射").waitFor();
    await page.locator(".component-notice").getByText("待处理：HIDMaestro").waitFor();
    await screenshot(page, "component-guide");
    await guide.getByRole("button", { name: "一键安装所需组件" }).click();
    await guide.getByText("组件安装步骤已完成，检测结果已更新。").waitFor();
    await guide.getByText("所需组件已就绪").waitFor();
    expect((await commands(page, "install_component")).map((c) => c.args)).toEqual([{ kind: "hidmaestro" }]);
    await guide.getByRole("button", { name: "完成" }).click();
    await expect(page.evaluate(() => localStorage.getItem("pivora-component-guide-v1"))).resolves.toBe("seen");
    await expect(page.locator(".component-notice").count()).resolves.toBe(0);
    // The result was news for the install: the settings page shown afterwards and the guide opened
    // again check anew and do not repeat it.
    await open(page, "设置与组件");
    const card = page.getByRole("region", { name: "组件管理" });
    await card.getByText("HIDMaestro").first().waitFor();
    await expect(card.getByText(INSTALLED).count()).resolves.toBe(0);
    await card.getByRole("button", { name: "组件安装指引" }).click();
    await guide.getByText("所需组件已就绪").waitFor();
    await expect(guide.getByText(INSTALLED).count()).resolves.toBe(0);
    await guide.getByRole("button", { name: "完成" }).click();
    expect(problems).toEqual([]);
    await page.close();
  });

  it("keeps an install's result on the settings page until the user checks again", async () => {
    const { page, problems } = await mainPage({ setup: `fake.componentRecord.hidmaestro = { status: "missing" }; localStorage.setItem("pivora-component-guide-v1", "seen")` });
    await open(page, "设置与组件");
    const card = page.getByRole("region", { name: "组件管理" });
    await card.getByRole("button", { name: "安装内置组件" }).click();
    await card.getByText(INSTALLED).waitFor();
    await screenshot(page, "component-install-result");
    await card.getByRole("button", { name: "重新检测" }).click();
    await card.getByText(INSTALLED).waitFor({ state: "detached" });
    expect(problems).toEqual([]);
    await page.close();
  });

  it("checks for updates on its own, downloads with progress and keeps an install failure", async () => {
    const variants = [
      ["zh-CN", "dark", "settings-page"],
      ["zh-CN", "light", "settings-page-light"],
      ["en", "dark", "settings-page-english"],
    ] as const;
    // The three pages are opened together, so that their first checks' delays run at once.
    const opened = await Promise.all(
      variants.map(async ([language, theme]) => {
        const main = await mainPage({ language, updates: true });
        if (theme === "light") await switchTheme(main.page, "light");
        await open(main.page, language === "en" ? "Settings & components" : "设置与组件");
        return main;
      }),
    );
    for (const [index, [language, , name]] of variants.entries()) {
      const { page, problems } = opened[index]!;
      await page.locator(".update-panel").getByText(/发现新版本 v0.20.0|0.20.0/).waitFor();
      const check = await commands(page, "check_pivora_update");
      expect(check.map((c) => c.args)).toEqual([{ source: language === "en" ? "github" : "sealos" }]);
      await screenshot(page, name);
      expect(problems).toEqual([]);
      if (name !== "settings-page") {
        await page.close();
        continue;
      }
      await page.getByRole("button", { name: "下载更新" }).click();
      await page.getByText("已下载并验证").waitFor();
      await page.getByRole("button", { name: "安装并重启" }).click();
      await page.getByRole("dialog", { name: "安装并重启" }).getByText("将更新到 v0.20.0。运行中的映射会停止，已保存的配置会保留。").waitFor();
      await page.getByRole("dialog", { name: "安装并重启" }).getByRole("button", { name: "安装并重启" }).click();
      await page.locator(".update-panel").getByText("更新安装程序未能启动，请重试。").waitFor();
      // Changing the source starts over and checks at once.
      await page.locator(".update-panel select").selectOption("github");
      await page.waitForFunction(() =>
        (window as never as { __PIVORA_FAKE__: { calls: { command: string; args: { source?: string } }[] } }).__PIVORA_FAKE__.calls.some(
          (c) => c.command === "check_pivora_update" && c.args.source === "github",
        ),
      );
      await page.close();
    }
  });

  it("saves no rate of 59 or 4001 and locks the output rate with display sync", async () => {
    const { page } = await mainPage({ setup: `fake.workspace.settings.io_rates = { polling_hz: 500, output_hz: 250 }` });
    await open(page, "设置与组件");
    await page.getByText("输出后端", { exact: true }).click();
    const polling = page.getByLabel("输入轮询频率");
    for (const text of ["59", "4001"]) {
      await polling.fill(text);
      await polling.press("Enter");
      await expect(polling.inputValue()).resolves.toBe("500");
    }
    expect(await commands(page, "save_settings")).toEqual([]);
    await polling.fill("1000");
    await polling.press("Enter");
    await page.getByText("输入与输出频率已保存").waitFor();
    expect((await commands(page, "save_settings"))[0]?.args).toMatchObject({ settings: { io_rates: { polling_hz: 1000, output_hz: 250 } } });
    await page.getByRole("switch", { name: "输出跟随显示刷新" }).or(page.getByText("输出跟随显示刷新")).first().click();
    await page.getByText("输出显示同步已保存，下次开始映射时生效").waitFor();
    await expect(page.getByLabel("固定输出频率").isDisabled()).resolves.toBe(true);
    await screenshot(page, "settings-advanced");
    await page.close();
  });
});

describe("batch key fill", () => {
  it("fills continuously in the main dialog and stops after the last row", async () => {
    const { page, problems } = await mainPage();
    await open(page, "动作映射");
    await page.getByRole("button", { name: "批量填键" }).click();
    const dialog = page.getByRole("dialog", { name: "批量填键" });
    await dialog.getByText("点动作旁的「录入」，或从选中的动作开始连续填写。").waitFor();
    await foreground(page);
    await dialog.getByRole("button", { name: "开始连续录入" }).click();
    await dialog.getByText("按下并松开游戏键位").waitFor();
    await screenshot(page, "batch-fill-recording");
    await page.keyboard.press("f");
    await dialog.getByText("2 / 2").waitFor();
    await page.keyboard.press("g");
    await dialog.getByRole("button", { name: "开始连续录入" }).waitFor();
    await screenshot(page, "batch-fill-done");
    const lease = (await commands(page, "batch_capture")).map((c) => (c.args as { action: string }).action);
    expect(lease[0]).toBe("start");
    expect(lease.at(-1)).toBe("stop");
    await dialog.getByRole("button", { name: "写入配置草稿" }).click();
    await page.getByText("已写入配置草稿，核对后可应用修改。").waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });

  // The fill names controls as the editor does: by the pad's layout, or by the chosen one.
  it.each([
    ["auto", ["R2", "×"]],
    ["xbox", ["RT / 右扳机", "A / 南键"]],
  ])("names the inputs with the %s button layout, and the triggers as the editor does", async (layout, inputs) => {
    const { page, problems, origin } = await mainPage({
      setup: `(localStorage.setItem("pivora.controller-layout", ${JSON.stringify(layout)}), fake.workspace.profiles[0].profile.actions[0].trigger = "on_press")`,
    });
    await open(page, "动作映射");
    await page.getByRole("button", { name: "批量填键" }).click();
    const dialog = page.getByRole("dialog", { name: "批量填键" });
    const cells = dialog.locator("tbody tr td:nth-child(2)");
    await cells.first().waitFor();
    await expect(cells.allTextContents()).resolves.toEqual(inputs);
    await expect(dialog.locator(".batch-current .muted").nth(1).textContent()).resolves.toBe(`${inputs[0]} · 按下时触发`);
    // The binding window names them alike, from the controller of the snapshot it polls.
    await dialog.getByRole("button", { name: "打开录入悬浮窗" }).click();
    await page.getByRole("dialog", { name: "正在悬浮窗中填键" }).waitFor();
    const { page: floating, problems: floatingProblems } = await openPage(session, { window: "binding-window", origin });
    const floatingCells = floating.locator("tbody tr td:nth-child(2)");
    await floatingCells.first().waitFor();
    await expect.poll(() => floatingCells.allTextContents()).toEqual(inputs);
    expect(floatingProblems).toEqual([]);
    await floating.close();
    expect(problems).toEqual([]);
    await page.close();
  });

  it("waits in the binding window while the engine still holds its binding capture", async () => {
    const { page: main, origin } = await mainPage();
    await open(main, "动作映射");
    await main.getByRole("button", { name: "悬浮窗录入" }).click();
    await main.getByRole("dialog", { name: "正在悬浮窗中填键" }).waitFor();
    // The recording ended, but the engine keeps capturing until the pad is released.
    const { page: floating, problems } = await openPage(session, {
      window: "binding-window",
      origin,
      setup: `fake.setStatus({ binding_capture: true, state: "capture_release" })`,
    });
    await floating.getByText("松开手柄按键并让摇杆回中后可以继续。").waitFor();
    await expect(floating.getByRole("button", { name: "新增动作" }).isDisabled()).resolves.toBe(true);
    await fakeRun(floating, `(fake.setStatus({ binding_capture: false, state: "idle" }), 0)`);
    await floating.getByText("点击动作所在行修改游戏键位。").waitFor();
    await floating.getByRole("button", { name: "新增动作" }).and(floating.locator(":enabled")).waitFor();
    expect(problems).toEqual([]);
    await floating.close();
    await main.close();
  });

  it("fills in the binding window: progress arrives in order, return keeps it, keep applies it", async () => {
    const { page: main, origin } = await mainPage();
    await open(main, "动作映射");
    await main.getByRole("button", { name: "悬浮窗录入" }).click();
    await main.getByRole("dialog", { name: "正在悬浮窗中填键" }).waitFor();
    await screenshot(main, "batch-floating-main");

    const addRow = async (key: string) => {
      const { page: floating, problems } = await openPage(session, { window: "binding-window", origin });
      await floating.setViewportSize({ width: 420, height: 560 });
      await floating.getByRole("button", { name: "新增动作" }).waitFor();
      await foreground(floating);
      await floating.getByRole("button", { name: "新增动作" }).click();
      await floating.getByText("按下并松开游戏键位").waitFor();
      await floating.keyboard.press(key);
      await floating.getByText("已录下游戏键位，可以填写动作名称。").waitFor();
      await floating.getByLabel("动作名称").fill("换弹");
      return { floating, problems };
    };

    // "return": the progress stays with the main window for the next opening.
    let { floating, problems } = await addRow("r");
    await screenshot(floating, "binding-window");
    await floating.getByRole("button", { name: "返回 Pivora" }).click();
    await main.getByRole("dialog", { name: "正在悬浮窗中填键" }).waitFor({ state: "detached" });
    const updates = (await callLog(floating)).filter((c) => c.command === "update_binding_window");
    expect(updates.every((c) => c.settled === "resolved")).toBe(true);
    const names = updates.map((c) => (c.args.progress as { added: { name: string }[] } | null)?.added.map((a) => a.name).join(","));
    expect(names.at(-1)).toBe("换弹");
    // Each update carries at least what the one before did: nothing arrived out of order.
    const lengths = updates.map((c) => (c.args.progress as { added: unknown[] }).added.length);
    expect([...lengths].sort((a, b) => a - b)).toEqual(lengths);
    expect(updates.at(-1)?.args.finish).toBe("return");
    expect(problems).toEqual([]);
    await floating.close();

    await foreground(main);
    await main.getByRole("button", { name: "悬浮窗录入" }).click();
    await main.getByRole("dialog", { name: "正在悬浮窗中填键" }).waitFor();
    const reopened = (await commands(main, "open_binding_window")).at(-1)?.args.progress as { added: { name: string; output: string }[] };
    expect(reopened.added).toEqual([{ name: "换弹", output: "key:R" }]);

    // "keep": the main window writes the rows into the draft.
    ({ floating, problems } = await addRow("t"));
    await floating.getByRole("button", { name: "写入配置草稿" }).click();
    await main.getByText("已写入草稿，绑定手柄输入后可应用。").waitFor();
    await expect(main.getByText("换弹").count()).resolves.toBeGreaterThanOrEqual(2);
    expect(problems).toEqual([]);
    await floating.close();
    await main.close();
  });
});
