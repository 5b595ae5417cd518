import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { callLog, fakeRun, launch, openPage, type Session, screenshot, switchTheme } from "./browser";

let session: Session;

beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const fake = fakeRun;

/** Opens the main window and reaches the devices page through the palette. */
async function devicesPage(options: Parameters<typeof openPage>[1] = {}) {
  const opened = await openPage(session, options);
  const { page } = opened;
  await page.getByText("1 台设备").or(page.getByText("Devices: 1")).waitFor();
  await page.keyboard.press("Control+k");
  const search = page.getByRole("searchbox");
  await search.fill(options.language === "en" ? "devices" : "设备");
  await search.press("Enter");
  await page.locator(".devices-page").waitFor();
  return opened;
}

async function observe(page: Page) {
  await page.locator(".connection select").selectOption({ index: 1 });
  await page.locator(".connection .button.primary").click();
  await page.locator(".live-line").filter({ hasText: /正在观察输入|Observing input/ }).waitFor();
}

const yaw = (deg: number) => {
  const a = (deg * Math.PI) / 360;
  return [0, 0, Math.sin(a), Math.cos(a)];
};

const pressed = (...indices: number[]) => `Array.from({ length: 26 }, (_, i) => ${JSON.stringify(indices)}.includes(i))`;

const MODELS = [
  ["dualsense", "DualSense Wireless Controller", 0x054c, 0x0ce6, 1],
  ["dualshock-4", "Wireless Controller", 0x054c, 0x09cc, 1],
  ["switch-pro", "Pro Controller", 0x057e, 0x2009, 0],
  ["xbox-360", "Controller (XBOX 360 For Windows)", 0x045e, 0x028e, 0],
  ["xbox-one", "Xbox Wireless Controller", 0x045e, 0x0b13, 0],
] as const;

describe("devices page", () => {
  it.each(MODELS)("shows the %s model following the pose", async (file, name, vendor, product, touchpads) => {
    const { page, problems } = await devicesPage();
    const glb = page.waitForResponse((r) => r.url().includes(`/assets/${file}-`) && r.url().endsWith(".glb"));
    await fake(page, `(fake.snapshot.devices[0] = { ...fake.snapshot.devices[0], name: ${JSON.stringify(name)}, vendor: ${vendor}, product: ${product}, touchpads: ${touchpads} }, 0)`);
    await observe(page);
    await fake(
      page,
      `fake.setStatus({ motion: { orientation_quat: ${JSON.stringify(yaw(-25))}, accel_fresh: true, quantities: [0,0,0,0.01,-0.02,0.98,3.5,-1.25] }, gyro: [0.5, -1.25, 0.02], buttons: ${pressed(0, 7)}, axes: [0.6, -0.4, 0, 0, 0.7, 0], touches: [[{ active: true, x: 0.3, y: 0.4 }, { active: false, x: 0, y: 0 }]] })`,
    );
    expect((await glb).status()).toBe(200);
    await page.locator('.controller-3d[data-state="shown"]').waitFor();
    await page.getByText("水平朝向").waitFor();
    await screenshot(page, `devices-3d-${file}`);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("falls back to the flat view with the model note when the model file is missing", async () => {
    const { page, problems } = await devicesPage();
    await page.route("**/*.glb", (route) => route.fulfill({ status: 404, body: "" }));
    await observe(page);
    await fake(page, `fake.setStatus({ motion: { orientation_quat: [0, 0, 0, 1] } })`);
    await page.getByText("三维模型文件载入失败，已切换到固定正视。").waitFor();
    await page.locator(".controller-drawing").waitFor();
    await expect(page.getByRole("button", { name: "跟随姿态" }).isDisabled()).resolves.toBe(true);
    await screenshot(page, "devices-model-missing");
    expect(problems.filter((p) => !p.includes("404"))).toEqual([]);
    await page.close();
  });

  it("shows live input only for the chosen device, and the waiting and faulted messages", async () => {
    const { page } = await devicesPage();
    await observe(page);
    await fake(page, `fake.setStatus({ buttons: ${pressed(1)}, axes: [0, 0, 0, 0, 0.25, 0] })`);
    await page.locator(".chips .chip.live").filter({ hasText: "○" }).waitFor();
    await page.getByText("L2 25%").waitFor();
    // A status of another controller: the chosen one shows no live input.
    await fake(page, `fake.setStatus({ device: { ...fake.snapshot.devices[0], path: "other" } })`);
    await page.getByText("开始观察后显示实时输入。").waitFor();
    await page.getByText("等待输入").waitFor();
    await fake(page, `fake.setStatus({ device: fake.snapshot.devices[0], state: "waiting", message: "等待手柄连接…" })`);
    await page.locator(".connection .note").filter({ hasText: "等待手柄连接…" }).waitFor();
    await page.locator(".connection").getByRole("button", { name: "取消等待" }).waitFor();
    await fake(page, `fake.setStatus({ state: "faulted", message: "手柄读取失败" })`);
    await page.getByRole("alert").filter({ hasText: "手柄读取失败" }).waitFor();
    await screenshot(page, "devices-faulted");
    await page.close();
  });

  it("keeps the fixed view while the pad drops out and returns, until the engine starts again; readings near zero carry no sign", async () => {
    const { page, problems } = await devicesPage();
    await observe(page);
    const motion = `motion: { orientation_quat: [0, 0, 0, 1], accel_fresh: true, quantities: [0, 0, 0, -0.001, -0.004, 0.98, -0.001, 0.2] }, gyro: [-0.001, 0.5, 0]`;
    await fake(page, `fake.setStatus({ ${motion} })`);
    await page.locator(".controller-3d").waitFor();
    const fixed = page.getByRole("button", { name: "固定正视" });
    await fixed.click();
    await page.locator(".controller-3d").waitFor({ state: "detached" });
    const metric = (label: string) => page.locator(".metric").filter({ hasText: label }).first();
    await expect(metric("向上加速度").textContent()).resolves.toContain("0.00 g");
    await expect(metric("向右加速度").textContent()).resolves.not.toContain("-");
    await page.getByText("传感器读数").click();
    await expect(metric("陀螺仪 X").textContent()).resolves.toContain("0.00 °/s");
    await expect(metric("抬头倾角").textContent()).resolves.not.toContain("-");
    await expect(page.locator(".devices-page").textContent()).resolves.not.toMatch(/-0\.0+(?!\d)/);
    // The pad drops out and comes back; observing starts again.
    const device = await fake(page, `fake.snapshot.devices[0]`);
    await fake(page, `(fake.snapshot.devices = [], fake.setStatus({ state: "idle", device: null }), 0)`);
    await page.locator(".live-monitor").waitFor({ state: "detached" });
    await fake(page, `(fake.snapshot.devices = [${JSON.stringify(device)}], 0)`);
    await page.locator(".connection .button.primary").click();
    await page.locator(".live-line").filter({ hasText: "正在观察输入" }).waitFor();
    await fake(page, `fake.setStatus({ ${motion} })`);
    await page.getByText("水平朝向").waitFor();
    await expect(fixed.getAttribute("aria-pressed")).resolves.toBe("true");
    await expect(page.locator(".controller-3d").count()).resolves.toBe(0);
    // A new engine run builds the monitor anew, following the pose.
    await fake(page, `(fake.snapshot.restart_count += 1, 0)`);
    await page.locator(".controller-3d").waitFor();
    await expect(page.getByRole("button", { name: "跟随姿态" }).getAttribute("aria-pressed")).resolves.toBe("true");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("keeps a remembered interface that is not connected selectable, with no monitor until it returns", async () => {
    const { page } = await devicesPage();
    await page.locator(".connection select").selectOption({ index: 1 });
    await page.locator(".live-monitor").waitFor();
    const device = await fake(page, `fake.snapshot.devices[0]`);
    await fake(page, `(fake.snapshot.devices = [], 0)`);
    await page.locator(".connection option").filter({ hasText: "上次选择的接口 · 等待连接" }).waitFor({ state: "attached" });
    await page.getByText("连接手柄后，点击重新检测。").waitFor();
    await page.locator(".live-monitor").waitFor({ state: "detached" });
    await fake(page, `(fake.snapshot.devices = [${JSON.stringify(device)}], 0)`);
    await page.locator(".live-monitor").waitFor();
    await page.close();
  });

  it.each([
    ["zh-CN", 1280, 800],
    ["zh-CN", 960, 640],
    ["en", 1280, 800],
    ["en", 960, 640],
  ] as const)("lines up the connection card, the stage and the readouts (%s, %i px)", async (language, width, height) => {
    const { page, problems } = await devicesPage({ language });
    await page.setViewportSize({ width, height });
    await observe(page);
    await page.locator(".live-monitor .segmented button").nth(1).click();
    // South, misc1, a paddle on each side and the touchpad click: chips below, the extension row in the drawing.
    await fake(
      page,
      `fake.setStatus({ motion: { orientation_quat: [0, 0, 0, 1], accel_fresh: true, quantities: [0,0,0,0.01,-0.02,0.98,3.5,-1.25] }, gyro: [0.5, -1.25, 0.02], buttons: ${pressed(0, 15, 16, 17, 20)} })`,
    );
    await page.locator(".preview-stage .extension-row [data-extension=left_paddle1]").waitFor();
    await page.locator(".live-monitor .fold-inline summary").first().click();
    await page.locator(".live-monitor .fold-inline .metric").nth(4).waitFor();
    const geometry = await page.evaluate(() => {
      const box = (e: Element) => e.getBoundingClientRect();
      const all = (selector: string) => Array.from(document.querySelectorAll(selector), box);
      const one = (selector: string) => box(document.querySelector(selector)!);
      const overlap = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const stage = one(".preview-stage");
      const extensions = all(".preview-stage .extension-row > li");
      const chips = all(".monitor-main > .chips > *");
      const side = document.querySelector(".monitor-side")!;
      const groups = Array.from(side.querySelectorAll(".metrics"), (dl) => Array.from(dl.children, (tile) => [Math.round(box(tile).left), Math.round(box(tile).width)]));
      return {
        extensionsInStage: extensions.every((e) => e.top >= stage.top && e.bottom <= stage.bottom && e.left >= stage.left && e.right <= stage.right),
        chipsOverExtensions: chips.some((c) => extensions.some((e) => overlap(c, e))),
        cardEdge: Math.round(one(".connection h2").left),
        label: Math.round(one(".connection-row > .field > span").left),
        select: Math.round(one(".connection-row > .field > select").left),
        groups,
      };
    });
    expect(geometry.extensionsInStage).toBe(true);
    expect(geometry.chipsOverExtensions).toBe(false);
    expect([geometry.label, geometry.select]).toEqual([geometry.cardEdge, geometry.cardEdge]);
    // The three angle tiles set the columns; the acceleration and sensor tiles keep to them.
    const columns = geometry.groups[0]!;
    expect(columns).toHaveLength(3);
    for (const group of geometry.groups.slice(1)) {
      group.forEach((tile, i) => expect(tile).toEqual(columns[i % 3]));
    }
    expect(geometry.groups.at(-1)).toHaveLength(5);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("zeroes the preview until the next revision", async () => {
    const { page } = await devicesPage();
    await observe(page);
    await fake(page, `fake.setStatus({ motion: { orientation_quat: ${JSON.stringify(yaw(40))} } })`);
    const heading = page.locator(".metric").filter({ hasText: "水平朝向" }).locator("dd");
    await page.waitForFunction(() => document.querySelector(".metric dd")?.textContent === "-40.0°");
    await page.getByRole("button", { name: "预览归零" }).click();
    await page.waitForFunction(() => document.querySelector(".metric dd")?.textContent === "0.0°");
    await fake(page, `fake.setStatus({ revision: fake.snapshot.status.revision + 1 })`);
    await page.waitForFunction(() => document.querySelector(".metric dd")?.textContent === "-40.0°");
    await expect(heading.textContent()).resolves.toBe("-40.0°");
    await page.close();
  });

  it("draws the output preview from events, pauses and clears", async () => {
    const { page, problems } = await devicesPage();
    await observe(page);
    await page.getByRole("button", { name: "输出预览" }).click();
    await page.getByText("启用输出或开始观察输入后显示轨迹。").waitFor();
    await fake(
      page,
      `(() => {
        const mouse = Array.from({ length: 90 }, (_, i) => ({ sequence: i + 1, time_ms: i * 8, position: [Math.round(400 * Math.sin(i / 14)), Math.round(120 * Math.cos(i / 9))], age_ms: 0 }));
        const pad_trace = Array.from({ length: 60 }, (_, i) => ({ sequence: i + 1, time_ms: i * 12, axes: [0, 0, Math.round(32767 * Math.sin(i / 8)), Math.round(-16000 * Math.cos(i / 10))] }));
        fake.setStatus({ emitting: true, state: "running", output_preview: { generation: 1, sample_ms: 8, mouse, pad_trace, pad_time_ms: 720, pad: { left_x: 0, left_y: 0, right_x: 20000, right_y: -9000, left_trigger: 0, right_trigger: 200 } } });
      })()`,
    );
    await page.locator(".badge-pill").filter({ hasText: "实际输出" }).waitFor();
    await page.getByRole("button", { name: "鼠标", exact: true }).click();
    await page.locator(".waveform .trace.x").waitFor();
    await page.getByText("虚拟手柄输出").waitFor();
    await screenshot(page, "devices-output-preview");
    await page.getByRole("button", { name: "暂停查看" }).click();
    await page.getByText("已暂停画面，映射继续运行").waitFor();
    await page.getByRole("button", { name: "继续查看" }).click();
    await page.getByRole("button", { name: "清空记录" }).click();
    await page.getByText("保留近 3 秒 · 可暂停查看").waitFor();
    await page.locator(".trajectory").getByText("等待鼠标位移").waitFor();
    await page.getByRole("button", { name: "右摇杆" }).click();
    await page.getByText("最终摇杆幅度").waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });

  it("saves the overlay choices, fetches the source address for OBS and resets the sensor calibration at once", async () => {
    const { page } = await devicesPage();
    const panel = page.getByRole("region", { name: "悬浮显示与录制" });
    await panel.getByLabel("显示方式").selectOption("obs");
    await panel.getByText("http://127.0.0.1:39741/obs").or(panel.locator('input[value="http://127.0.0.1:39741/obs"]')).waitFor();
    await panel.getByText("建议源尺寸 320 × 198 px").waitFor();
    await panel.getByRole("button", { name: "复制地址" }).click();
    await panel.getByText("已复制地址").waitFor();
    await expect(fake(page, "fake.clipboard")).resolves.toBe("http://127.0.0.1:39741/obs");
    await panel.getByLabel("大小").selectOption("480");
    await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { workspace: { settings: { controller_overlay?: { width: number } } } } }).__PIVORA_FAKE__.workspace.settings.controller_overlay?.width === 480);
    await screenshot(page, "devices-overlay-panel");
    await panel.getByLabel("显示方式").selectOption("off");
    await panel.getByText("OBS 浏览器源地址").waitFor({ state: "detached" });
    const saved = (await callLog(page)).filter((c) => c.command === "save_settings").map((c) => (c.args.settings as { controller_overlay: unknown }).controller_overlay);
    expect(saved.at(-1)).toEqual({ enabled: false, obs_enabled: false, content: "key_mouse", width: 480, opacity: 100, position: "bottom_left", monitor: null, follow_motion: true });
    expect((await callLog(page)).filter((c) => c.command === "obs_source_info").length).toBeGreaterThanOrEqual(2);

    await page.locator("summary").filter({ hasText: "设备校准" }).click();
    await page.getByLabel("绕 Z 轴修正安装方向").fill("90");
    await page.getByRole("button", { name: "恢复设备默认校准" }).click();
    await page.getByText("设备校准已保存").waitFor();
    const calibration = (await callLog(page)).find((c) => c.command === "save_sensor_calibration")!.args;
    expect(calibration.calibration).toMatchObject({ mounting: [[1, 0, 0], [0, 1, 0], [0, 0, 1]], gyro_noise_dps: 0, accel_noise_g: 0 });
    await page.locator(".sensor-panel").scrollIntoViewIfNeeded();
    await screenshot(page, "devices-sensor-panel");
    await page.close();
  });

  it("stores the matrix built from a yaw of 90°", async () => {
    const { page } = await devicesPage();
    await page.locator("summary").filter({ hasText: "设备校准" }).click();
    await page.getByLabel("绕 Z 轴修正安装方向").fill("90");
    await page.getByRole("button", { name: "保存设备校准" }).click();
    await page.getByText("设备校准已保存").waitFor();
    const saved = (await callLog(page)).find((c) => c.command === "save_sensor_calibration")!.args;
    expect((saved.calibration as { mounting: number[][] }).mounting.flat()).toEqual([0, -1, 0, 1, 0, 0, 0, 0, 1]);
    await expect(page.getByLabel("绕 Z 轴修正安装方向").inputValue()).resolves.toBe("90");
    await page.close();
  });

  it("reaches a second window with a layout choice", async () => {
    const first = await devicesPage();
    const second = await devicesPage({ origin: first.origin });
    await observe(first.page);
    await first.page.getByRole("button", { name: "固定正视" }).click();
    await second.page.getByRole("button", { name: "固定正视" }).click().catch(() => undefined);
    await second.page.locator(".controller-view").first().waitFor();
    await expect(second.page.locator(".controller-view").first().getAttribute("data-layout")).resolves.toBe("ps");
    await first.page.getByLabel("按键布局").selectOption("xbox");
    await second.page.locator('.controller-view[data-layout="xbox"]').first().waitFor();
    await first.page.close();
    await second.page.close();
  });

  it("reads in English and in the light theme", async () => {
    const { page, problems } = await devicesPage({ language: "en" });
    await observe(page);
    await switchTheme(page, "light");
    await expect(page.evaluate(() => [document.querySelector('meta[name="theme-color"]')?.getAttribute("content"), localStorage.getItem("pivora-theme")])).resolves.toEqual(["#f0f1f3", "light"]);
    await fake(page, `fake.setStatus({ motion: { orientation_quat: ${JSON.stringify(yaw(20))}, accel_fresh: true, quantities: [0,0,0,0.01,-0.02,0.98,3.5,-1.25] }, buttons: ${pressed(3)} })`);
    await page.getByText("Heading").waitFor();
    await page.locator('.controller-3d[data-state="shown"]').waitFor();
    await screenshot(page, "devices-english-light");
    expect((await callLog(page)).filter((c) => c.command === "window.set_theme").map((c) => c.args)).toEqual([{ theme: "light" }]);
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("shell tools", () => {
  it("finds pages in the palette, offers no settings for a blank query and shows no match", async () => {
    const { page, problems } = await openPage(session);
    await page.getByText("1 台设备").waitFor();
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog", { name: "搜索设置和操作" });
    await dialog.waitFor();
    // Six pages, five tabs and eight tools of the toolbar and its menu.
    await expect(dialog.locator(".palette-item").count()).resolves.toBe(19);
    await screenshot(page, "palette");
    await dialog.getByRole("searchbox").fill("组合键");
    await expect(dialog.locator(".palette-item").allTextContents()).resolves.toEqual(["游戏配置"]);
    await dialog.getByRole("searchbox").fill("不存在的操作");
    await dialog.getByText("没有匹配的操作").waitFor();
    await dialog.getByRole("searchbox").fill("帮助");
    await dialog.getByRole("searchbox").press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "帮助与快捷键" }).waitFor();
    await screenshot(page, "help-dialog");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "支持开发" }).click();
    await page.getByRole("dialog", { name: "支持开发" }).waitFor();
    await screenshot(page, "support-dialog");
    const record = await page.evaluate(() => JSON.parse(localStorage.getItem("pivora-development-support") ?? "null"));
    expect(record).toMatchObject({ seen: true, days: [] });
    expect(problems).toEqual([]);
    await page.close();
  });

  // Words a user looks for the streaming page and the batch fill by find the page and the tab that hold them.
  it.each([
    ["zh-CN", "OBS", "设置与组件", ".settings-page, .overlay-panel"],
    ["en", "obs", "Settings & components", ".settings-page, .overlay-panel"],
    ["zh-CN", "批量", "动作映射", ".actions-tab, .table-card"],
    ["en", "Batch", "Action mapping", ".actions-tab, .table-card"],
  ] as const)("finds in %s the place of %j", async (language, query, label, place) => {
    const { page, problems } = await openPage(session, { language });
    await page.getByText(/1 台设备|Devices: 1/).waitFor();
    await page.keyboard.press("Control+k");
    const search = page.getByRole("searchbox");
    await search.fill(query);
    await expect(page.locator(".palette-item").first().textContent()).resolves.toContain(label);
    await search.press("Enter");
    await page.locator(place).first().waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });

  it("switches the interface language from the tools menu", async () => {
    const { page } = await openPage(session);
    await page.getByText("1 台设备").waitFor();
    await page.getByText("更多工具").click();
    await page.getByLabel("界面语言").selectOption("en");
    await page.getByText("Mapping stopped").waitFor();
    const saved = (await callLog(page)).filter((c) => c.command === "save_settings").at(-1)!.args.settings as { language: string };
    expect(saved.language).toBe("en");
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Search settings and actions" }).waitFor();
    await screenshot(page, "palette-english");
    await page.close();
  });
});

describe("closing figures", () => {
  it("measures 3D frames per second with the pose changing every frame, and main-thread time per status event", async () => {
    const { page } = await devicesPage();
    await observe(page);
    await fake(page, `fake.setStatus({ motion: { orientation_quat: [0, 0, 0, 1] } })`);
    await page.locator('.controller-3d[data-state="shown"]').waitFor();
    // Count WebGL clears (one per rendered frame) while a status event with a new pose arrives every animation frame.
    const result = await page.evaluate(async () => {
      const canvas = document.querySelector(".controller-3d canvas") as HTMLCanvasElement;
      const gl = (canvas.getContext("webgl2") ?? canvas.getContext("webgl")) as WebGL2RenderingContext;
      let frames = 0;
      const clear = gl.clear.bind(gl);
      gl.clear = (mask: number) => {
        frames++;
        clear(mask);
      };
      const fakeGlobal = (window as never as { __PIVORA_FAKE__: { emit(e: string, p: unknown): void; snapshot: { status: Record<string, unknown> } } }).__PIVORA_FAKE__;
      const base = fakeGlobal.snapshot.status;
      const start = performance.now();
      let events = 0;
      await new Promise<void>((resolve) => {
        const step = (now: number) => {
          const angle = (now - start) / 400;
          fakeGlobal.emit("engine-status", { ...base, motion: { orientation_quat: [0, 0, Math.sin(angle), Math.cos(angle)] } });
          events++;
          if (now - start < 3000) requestAnimationFrame(step);
          else resolve();
        };
        requestAnimationFrame(step);
      });
      return { fps: (frames * 1000) / (performance.now() - start), events };
    });
    console.log(`3D frames per second with the pose changing every frame: ${result.fps.toFixed(1)} (${result.events} events)`);
    expect(result.fps).toBeGreaterThan(0);

    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const metric = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
    await page.getByRole("button", { name: "固定正视" }).click();
    const t0 = await metric();
    const events = await page.evaluate(async () => {
      const fakeGlobal = (window as never as { __PIVORA_FAKE__: { emit(e: string, p: unknown): void; snapshot: { status: Record<string, unknown> } } }).__PIVORA_FAKE__;
      const base = fakeGlobal.snapshot.status;
      let n = 0;
      for (; n < 200; n++) {
        fakeGlobal.emit("engine-status", { ...base, axes: [Math.sin(n / 10), 0, 0, 0, (n % 10) / 10, 0] });
        await new Promise((r) => setTimeout(r, 4));
      }
      return n;
    });
    const perEvent = ((await metric()) - t0) * 1000 / events;
    console.log(`main-thread time per status event on the devices page (flat view): ${perEvent.toFixed(2)} ms over ${events} events`);
    await page.close();
  });
});
