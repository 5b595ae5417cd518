import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { ProfileEntry } from "../src/bridge/types";
import { callLog, fakeRun, launch, openPage, type Session, screenshot, switchTheme } from "./browser";

let session: Session;

beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

async function openTab(language: "zh-CN" | "en", tab: RegExp) {
  const opened = await openPage(session, { language });
  const { page } = opened;
  const en = language === "en";
  await page.getByText(en ? "Devices: 1" : "1 台设备").waitFor();
  await page.getByRole("button", { name: en ? /^Game profiles/ : /^游戏配置/ }).first().click();
  await page.getByRole("heading", { name: en ? "Game profile and output" : "游戏配置与输出" }).waitFor();
  await page.getByRole("tab", { name: tab }).click();
  return opened;
}

const setTheme = switchTheme;

const commands = async (page: Page, name: string) => (await callLog(page)).filter((c) => c.kind === "command" && c.command === name);

async function draftProfile(page: Page): Promise<ProfileEntry["profile"]> {
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { calls: { command: string }[] } }).__PIVORA_FAKE__.calls.some((c) => c.command === "save_profile"));
  const saves = await commands(page, "save_profile");
  return (saves.at(-1)!.args.entry as ProfileEntry).profile;
}

/** Drags from the centre of `from` by (dx, dy) pixels in `steps` moves. */
async function drag(page: Page, selector: string, dx: number, dy: number, steps: number) {
  await page.locator(selector).first().scrollIntoViewIfNeeded();
  const box = (await page.locator(selector).first().boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps });
  await page.mouse.up();
}

describe("motion tab", () => {
  it("draws in both languages and themes, with the stability previews", async () => {
    for (const language of ["zh-CN", "en"] as const) {
      const en = language === "en";
      const { page, problems } = await openTab(language, en ? /^Gyro/ : /^体感/);
      await page.getByRole("combobox", { name: en ? "Control mode" : "控制方式", exact: true }).selectOption("pointer");
      await page.locator("[data-section=motion-smoothing] .curve-chart .chart-curve").first().waitFor();
      await screenshot(page, `motion-${language}`);
      await page.locator("[data-section=motion-smoothing]").scrollIntoViewIfNeeded();
      await screenshot(page, `motion-stability-${language}`);
      await setTheme(page, "light");
      await page.getByRole("combobox", { name: en ? "Acceleration curve" : "加速度曲线", exact: true }).selectOption("power");
      await page.locator("[data-section=motion-acceleration]").scrollIntoViewIfNeeded();
      await screenshot(page, `motion-acceleration-${language}-light`);
      expect(problems).toEqual([]);
      await page.close();
    }
  });

  it("coalesces the previews of a dragged chart marker", async () => {
    const { page, problems } = await openTab("zh-CN", /^体感/);
    await page.getByRole("combobox", { name: "控制方式", exact: true }).selectOption("pointer");
    await page.locator("[data-section=motion-smoothing] .curve-chart .chart-curve").first().waitFor();
    // Replies wait until the drag has ended, so the count does not depend on the machine's speed.
    await fakeRun(page, "fake.hold('preview_motion_stability')");
    const before = (await commands(page, "preview_motion_stability")).length;
    const steps = 40;
    await drag(page, "[data-section=motion-smoothing] .chart-marker.param", 120, 0, steps);
    await page.waitForFunction(() => !document.querySelector(".curve-chart.dragging"));
    const held = (await commands(page, "preview_motion_stability")).slice(before);
    // The drag asked for a new curve on nearly every move; only a few requests left.
    expect(held.length).toBeGreaterThan(0);
    expect(held.length).toBeLessThan(steps / 2);
    await fakeRun(page, "fake.release('preview_motion_stability')");
    await expect
      .poll(async () => (await commands(page, "preview_motion_stability")).slice(before).every((c) => c.settled !== undefined))
      .toBe(true);
    const sent = (await commands(page, "preview_motion_stability")).slice(before);
    const windows = sent.map((c) => ((c.args.gyro as { jsm_response: { smooth_time_ms?: number } }).jsm_response.smooth_time_ms));
    expect(new Set(windows).size).toBe(windows.length);
    const profile = await draftProfile(page);
    expect((profile.gyro as { jsm_response: { smooth_time_ms: number } }).jsm_response.smooth_time_ms).toBeGreaterThan(125);
    expect(problems).toEqual([]);
    await page.close();
  });
});

/** For each parameter marker of an x axis in the section: how far (SVG units) it sits from the drawn curve at its x. */
function markerOffsets(page: Page, section: string): Promise<number[]> {
  return page.locator(`[data-section=${section}] .param-chart svg`).first().evaluate((svg) => {
    const d = svg.querySelector(".chart-curve")!.getAttribute("d")!;
    const points = Array.from(d.matchAll(/[ML](-?[\d.]+),(-?[\d.]+)/g), (m) => [Number(m[1]), Number(m[2])] as const);
    const yAt = (x: number) => {
      if (x <= points[0]![0]) return points[0]![1];
      for (let i = 1; i < points.length; i++) {
        const [x1, y1] = points[i]!;
        const [x0, y0] = points[i - 1]!;
        if (x <= x1) return x1 === x0 ? y1 : y0 + ((x - x0) / (x1 - x0)) * (y1 - y0);
      }
      return points.at(-1)![1];
    };
    return Array.from(svg.querySelectorAll(".chart-marker.param circle"), (c) => {
      const x = Number(c.getAttribute("cx"));
      return Math.abs(Number(c.getAttribute("cy")) - yAt(x));
    });
  });
}

describe("motion tab charts and rows", () => {
  it.each([
    ["zh-CN", 1280, 800],
    ["en", 960, 640],
  ] as const)("puts the speed markers on their curves and the multiplier row in line (%s, %i px)", async (language, width, height) => {
    const en = language === "en";
    const { page, problems } = await openTab(language, en ? /^Gyro/ : /^体感/);
    await page.setViewportSize({ width, height });
    await page.getByRole("combobox", { name: en ? "Control mode" : "控制方式", exact: true }).selectOption("pointer");
    // Cut-off and full recovery both 0: both markers where the curve starts, neither lifted off it.
    await page.locator("[data-section=motion-idle] .chart-curve").waitFor();
    await expect.poll(() => markerOffsets(page, "motion-idle")).toEqual([0, 0]);
    await page.getByRole("spinbutton", { name: en ? "Low-speed cutoff" : "低速截止" }).fill("2");
    await page.getByRole("spinbutton", { name: en ? "Full recovery speed" : "完全恢复转速" }).fill("4");
    await expect.poll(async () => Math.max(...(await markerOffsets(page, "motion-idle")))).toBeLessThan(1);

    // The brake's threshold sits on its curve, not on the x axis under it.
    await page.locator("[data-section=motion-brake] .chart-curve").waitFor({ state: "attached" });
    await expect.poll(async () => Math.max(...(await markerOffsets(page, "motion-brake")))).toBeLessThan(1);
    await page.getByRole("spinbutton", { name: en ? "Brake strength" : "减速刹车强度" }).fill("0.5");
    await expect.poll(async () => Math.max(...(await markerOffsets(page, "motion-brake")))).toBeLessThan(1);

    const accel = page.locator("[data-section=motion-acceleration]");
    const multiplier = accel.getByRole("spinbutton", { name: en ? "Fast turn multiplier" : "快速转动倍率" });
    for (const [curve, fast] of [["linear", "1"], ["linear", "2.5"], ["power", "2.5"]] as const) {
      await accel.getByRole("combobox", { name: en ? "Acceleration curve" : "加速度曲线", exact: true }).selectOption(curve);
      await multiplier.fill(fast);
      await expect.poll(async () => Math.max(...(await markerOffsets(page, "motion-acceleration")))).toBeLessThan(1);
    }
    // The multiplier's entry starts where every other row's control starts, not at the row's far end.
    const inset = (control: string) =>
      page.evaluate((selector) => {
        const input = document.querySelector(selector)!;
        const row = input.closest(".field")!;
        return Math.round(input.getBoundingClientRect().left - row.getBoundingClientRect().left);
      }, control);
    const curveRow = await inset("[data-section=motion-acceleration] .field select");
    await expect(inset("[data-section=motion-acceleration] .accel-fields .field input")).resolves.toBe(curveRow);
    await accel.scrollIntoViewIfNeeded();
    await screenshot(page, `motion-acceleration-markers-${language}`);
    expect(problems).toEqual([]);
    await page.close();
  });
});

/** The acceleration chart's markers by name, and where its drawn curve last stands at 1× and first reaches its top (SVG x). */
function accelerationMarks(page: Page) {
  return page.locator("[data-section=motion-acceleration] .param-chart svg").first().evaluate((svg) => {
    const d = svg.querySelector(".chart-curve")?.getAttribute("d") ?? "";
    const points = Array.from(d.matchAll(/[ML](-?[\d.]+),(-?[\d.]+)/g), (m) => [Number(m[1]), Number(m[2])] as const);
    // SVG y grows downwards: the top multiplier is the smallest y.
    const base = points[0]?.[1] ?? 0;
    const top = Math.min(...points.map((p) => p[1]));
    const rise = points.findIndex((p) => p[1] < base - 0.001);
    const markers = Object.fromEntries(
      Array.from(svg.querySelectorAll(".chart-marker.param"), (g) => [g.getAttribute("aria-label"), Number(g.querySelector("circle")!.getAttribute("cx"))]),
    );
    return { markers, leaves: rise > 0 ? points[rise - 1]![0] : undefined, reaches: points.find((p) => p[1] <= top + 0.5)?.[0] };
  });
}

describe("acceleration chart markers", () => {
  // Each case: the curve, the multiplier, pointer aiming, and the markers the chart shows. The
  // curve stays at 1× up to the start marker, and reaches its top at the full-speed one.
  it.each([
    ["linear", "2.5", false, ["加速起点", "达到最高倍率"]],
    ["sigmoid", "2.5", false, ["加速起点"]],
    ["natural", "2", true, ["加速起点"]],
    ["quadratic", "2.5", true, ["加速起点", "达到最高倍率"]],
    ["jump", "3", true, ["加速起点", "达到最高倍率"]],
    ["sigmoid", "1", true, []],
  ] as const)("%s at × %s (pointer aiming %s)", async (curve, fast, pointer, names) => {
    const { page, problems } = await openTab("zh-CN", /^体感/);
    if (pointer) await page.getByRole("combobox", { name: "控制方式", exact: true }).selectOption("pointer");
    const accel = page.locator("[data-section=motion-acceleration]");
    await accel.getByRole("combobox", { name: "加速度曲线", exact: true }).selectOption(curve);
    await accel.getByRole("spinbutton", { name: "快速转动倍率" }).fill(fast);
    await expect.poll(async () => Object.keys((await accelerationMarks(page)).markers)).toEqual(names);
    // A field the chart has a marker for is shown beside it, and none is shown without one.
    await expect(accel.locator(".accel-fields").getByRole("spinbutton", { name: "加速起点" }).count()).resolves.toBe(fast === "1" ? 0 : 1);
    await expect(accel.locator(".param-legend button").count()).resolves.toBe(names.length);
    // The curve comes with the preview of the new settings, after the markers: wait until it does.
    await expect
      .poll(async () => {
        const marks = await accelerationMarks(page);
        return {
          startOnTheFlat: names.length === 0 || marks.markers["加速起点"]! <= (marks.leaves ?? -Infinity) + 0.01,
          fullAtTheTop: names.length < 2 || Math.abs(marks.markers["达到最高倍率"]! - (marks.reaches ?? Infinity)) < 2,
        };
      })
      .toEqual({ startOnTheFlat: true, fullAtTheTop: true });
    await expect.poll(async () => Math.max(...(await markerOffsets(page, "motion-acceleration")))).toBeLessThan(1);
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("layer edits in the settings tabs", () => {
  it("writes only the overrides of the motion and sticks tabs into the layer, and keeps trigger stages on the base", async () => {
    const { page, problems } = await openTab("zh-CN", /^动作映射/);
    await page.getByRole("button", { name: "配置层", exact: true }).click();
    const layers = page.getByRole("dialog", { name: "管理配置层" });
    await layers.getByRole("button", { name: "添加配置层" }).click();
    await layers.getByRole("button", { name: "完成" }).click();
    await layers.waitFor({ state: "detached" });

    await page.getByRole("tab", { name: /^体感/ }).click();
    const sensitivity = page.locator(".field").filter({ has: page.getByRole("spinbutton", { name: "体感灵敏度" }) });
    await sensitivity.getByRole("spinbutton").fill("2.5");
    await sensitivity.getByText("本层覆盖").waitFor();
    // The pause input by choice, in the controller's own labels; the activation by recording.
    await page.getByRole("button", { name: "按住暂停", exact: true }).click();
    const choice = page.getByRole("dialog", { name: "按住暂停" });
    await choice.getByRole("button", { name: "○", exact: true }).click();
    await choice.waitFor({ state: "detached" });
    const activation = page.locator(".field").filter({ has: page.getByRole("button", { name: "开启按键", exact: true }) });
    await activation.getByRole("button", { name: "监听手柄输入" }).click();
    await activation.getByText("请按下或接触要录入的手柄输入。", { exact: false }).waitFor();
    const pressed = (index: number) => JSON.stringify(new Array(26).fill(false).map((_, i) => i === index));
    const released = JSON.stringify(new Array(26).fill(false));
    // Each press stays until the page has shown it, then the controller is released.
    await fakeRun(page, `fake.setStatus({ buttons: ${pressed(1)}, input_chord: ["east"], input_serial: 7 })`);
    await activation.getByText("○ · 松开后完成录入", { exact: false }).waitFor();
    await fakeRun(page, `fake.setStatus({ buttons: ${released}, input_chord: [] })`);
    await activation.getByText("开启和暂停不能使用同一个输入，请重新录入。", { exact: false }).waitFor();
    await screenshot(page, "motion-layer-duplicate");
    await fakeRun(page, `fake.setStatus({ buttons: ${pressed(3)}, input_chord: ["north"], input_serial: 8 })`);
    await activation.getByText("△ · 松开后完成录入", { exact: false }).waitFor();
    await fakeRun(page, `fake.setStatus({ buttons: ${released}, input_chord: [] })`);
    await activation.getByRole("button", { name: "开启按键", exact: true }).filter({ hasText: "△" }).waitFor();

    await page.getByRole("tab", { name: /^摇杆/ }).click();
    await page.getByRole("spinbutton", { name: "右摇杆输入死区" }).fill("10");
    await page.getByRole("tab", { name: /^扳机/ }).click();
    await page.getByText("轻拉和全拉规则在基础层设置，所有配置层共用。").waitFor();
    expect(await page.getByRole("combobox", { name: "左扳机全拉模式" }).isDisabled()).toBe(true);
    await screenshot(page, "triggers-layer");

    const profile = await draftProfile(page);
    expect(profile.gyro).toMatchObject({ activation: "", pause_input: "" });
    expect(profile.gyro!.sensitivity).toBeUndefined();
    const settings = profile.layers![0]!.settings as Record<string, Record<string, unknown>>;
    expect(Object.keys(settings).sort()).toEqual(["gyro", "input"]);
    expect(settings.gyro).toEqual({ sensitivity: 2.5, pause_input: "east", activation: "north" });
    expect(settings.input).toMatchObject({ deadzone_right: 0.1 });
    expect((profile.input as { deadzone_right?: number } | undefined)?.deadzone_right).toBeUndefined();
    expect(problems).toEqual([]);
    await page.close();
  });

  it("labels the filter preview with the signal's own values", async () => {
    const { page, problems } = await openTab("zh-CN", /^体感/);
    await page.getByRole("combobox", { name: "控制方式", exact: true }).selectOption("pointer");
    const filters = page.locator("[data-section=motion-filters]");
    if (!(await filters.evaluate((section) => (section as HTMLDetailsElement).open))) await filters.locator("summary").click();
    await filters.getByRole("button", { name: "添加滤波器" }).click();
    const editor = page.getByRole("dialog", { name: "编辑自定义滤波器" });
    await editor.getByRole("combobox", { name: "预览信号" }).selectOption("sine");
    await editor.getByRole("button", { name: "验证并预览" }).click();
    const chart = editor.getByRole("group", { name: "验证并预览" });
    await chart.locator(".chart-curve").waitFor();
    const ticks = (await chart.locator(".chart-tick").allTextContents()).map(Number);
    // Five ticks per axis, x and y interleaved: time in ms across (the 398 ms of the signal on
    // round marks), the sine's negative half below, 0 on a mark.
    const xs = ticks.filter((_, i) => i % 2 === 0);
    const ys = ticks.filter((_, i) => i % 2 === 1);
    expect(xs).toEqual([0, 100, 200, 300, 400]);
    expect(ys[0]).toBeLessThan(-80);
    expect(ys.at(-1)).toBeGreaterThan(80);
    expect(ys).toContain(0);
    await chart.scrollIntoViewIfNeeded();
    await screenshot(page, "filter-preview");
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("sticks tab", () => {
  it("draws in both languages and themes", async () => {
    for (const language of ["zh-CN", "en"] as const) {
      const en = language === "en";
      const { page, problems } = await openTab(language, en ? /^Sticks/ : /^摇杆/);
      await page.locator("[data-section=flick-main]").waitFor();
      await screenshot(page, `sticks-${language}`);
      await page.getByRole("group", { name: en ? "Game stick response" : "游戏摇杆响应" }).getByRole("button", { name: en ? "Piecewise curve" : "分段曲线" }).click();
      await page.locator("[data-domain=game] .chart-curve").first().waitFor();
      await page.locator("[data-domain=game]").scrollIntoViewIfNeeded();
      await screenshot(page, `sticks-game-curve-${language}`);
      await setTheme(page, "light");
      await page.locator("[data-section=flick-main]").scrollIntoViewIfNeeded();
      await screenshot(page, `sticks-${language}-light`);
      expect(problems).toEqual([]);
      await page.close();
    }
  });

  it("adds a Bezier anchor, drags it with the mouse and probes the travel once the drag ends", async () => {
    const { page, problems } = await openTab("zh-CN", /^摇杆/);
    await page.getByRole("group", { name: "游戏摇杆响应" }).getByRole("button", { name: "贝塞尔曲线" }).click();
    const editor = page.locator("[data-domain=game]");
    await editor.getByRole("button", { name: "添加锚点" }).click();
    await editor.locator(".chart-marker.anchor").nth(1).waitFor();
    // The new anchor's marker may be drawn from the request before its reply is logged.
    await page.waitForFunction(() =>
      (window as never as { __PIVORA_FAKE__: { calls: { command: string }[] } }).__PIVORA_FAKE__.calls.some((c) => c.command === "split_bezier_curve"),
    );
    expect((await commands(page, "split_bezier_curve")).length).toBe(1);
    // Until the reply is taken the anchor may still move to the point it returns, and a press
    // where it stood would land on the empty chart and split the curve again.
    await page.waitForFunction(() => {
      const add = [...document.querySelectorAll<HTMLButtonElement>("[data-domain=game] button")].find((b) => b.textContent === "添加锚点");
      return add !== undefined && !add.disabled;
    });
    await editor.getByText(/目标转速 → \d/).waitFor();
    const before = (await commands(page, "preview_bezier_travel")).length;
    await drag(page, "[data-domain=game] .chart-marker.anchor >> nth=1", 40, -30, 25);
    await page.waitForFunction(() => !document.querySelector(".curve-chart.dragging"));
    await editor.getByText(/目标转速 → \d/).waitFor();
    // Intermediate positions are only shown: the probe runs for the committed curve alone.
    await page.waitForFunction(
      (n) => (window as never as { __PIVORA_FAKE__: { calls: { command: string }[] } }).__PIVORA_FAKE__.calls.filter((c) => c.command === "preview_bezier_travel").length > n,
      before,
    );
    expect((await commands(page, "preview_bezier_travel")).length - before).toBe(1);
    const profile = await draftProfile(page);
    const points = (profile.gyro!.right_stick_curve as { bezier_points: number[][] }).bezier_points;
    expect(points).toHaveLength(7);
    expect(points[3]![0]).toBeGreaterThan(0.5);
    expect(points[3]![1]).toBeGreaterThan(0.5);
    await screenshot(page, "sticks-bezier");
    expect(problems).toEqual([]);
    await page.close();
  });

  it("ends a drag without committing on Escape, and commits a drag that is released", async () => {
    const { page, problems } = await openTab("zh-CN", /^摇杆/);
    await page.getByRole("group", { name: "游戏摇杆响应" }).getByRole("button", { name: "分段曲线" }).click();
    const editor = page.locator("[data-domain=game]");
    await editor.getByRole("button", { name: "添加控制点" }).click();
    const travel = editor.getByLabel("推杆量（%）");
    await expect.poll(() => travel.inputValue()).toBe("50");
    const marker = editor.locator(".chart-marker").nth(1);
    await marker.scrollIntoViewIfNeeded();
    const box = (await marker.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y - 10, { steps: 8 });
    await editor.locator(".curve-chart.dragging").waitFor();
    await page.keyboard.press("Escape");
    await editor.locator(".curve-chart.dragging").waitFor({ state: "detached" });
    await page.mouse.up();
    expect(await travel.inputValue()).toBe("50");
    await drag(page, "[data-domain=game] .chart-marker >> nth=1", 60, -10, 8);
    await expect.poll(async () => Number(await travel.inputValue())).toBeGreaterThan(50);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("pastes a curve, refusing a bad end first", async () => {
    const { page, problems } = await openTab("zh-CN", /^摇杆/);
    await page.getByRole("group", { name: "游戏摇杆响应" }).getByRole("button", { name: "分段曲线" }).click();
    await page.getByRole("button", { name: "粘贴曲线数据" }).click();
    const dialog = page.getByRole("dialog", { name: "粘贴曲线数据" });
    const area = dialog.getByRole("textbox", { name: "粘贴曲线数据" });
    await area.fill("0,0\n50,20\n100,100,2");
    await dialog.getByText("终点没有下一段，段指数请留空或填 1。").first().waitFor();
    await area.fill("0,0\n50,20\n100,100");
    await screenshot(page, "paste-curve");
    await dialog.getByRole("button", { name: "使用这条曲线" }).click();
    await dialog.waitFor({ state: "detached" });
    const profile = await draftProfile(page);
    expect((profile.gyro!.right_stick_curve as { points: number[][] }).points).toEqual([[0, 0], [0.5, 0.2], [1, 1]]);
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("triggers, touch and feedback", () => {
  it("draws the tabs and the feedback dialog", async () => {
    for (const language of ["zh-CN", "en"] as const) {
      const en = language === "en";
      const { page, problems } = await openTab(language, en ? /^Triggers/ : /^扳机/);
      await page.locator("[data-section=trigger-stages]").waitFor();
      await screenshot(page, `triggers-${language}`);
      await page.getByRole("tab", { name: en ? /^Touch/ : /^触控/ }).click();
      await page.locator("[data-section=touch-general]").waitFor();
      await screenshot(page, `touch-${language}`);
      await page.getByLabel(en ? "Output" : "输出方式").selectOption("dualsense");
      await page.getByText(en ? "Profile tools" : "配置工具").click();
      await page.getByRole("button", { name: en ? "Rumble and light" : "震动与灯光" }).click();
      await page.getByRole("dialog").waitFor();
      await screenshot(page, `feedback-${language}`);
      expect(problems).toEqual([]);
      await page.close();
    }
  });
});
