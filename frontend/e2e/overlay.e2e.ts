import type { Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { callLog, fakeRun, launch, openPage, type Session, screenshot } from "./browser";

let session: Session;

beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const fake = fakeRun;

const keyMouse = {
  held: ["key:SHIFT", "key:W", "mouse:left"],
  recent: [
    { kind: "button", name: "key:CTRL", down: true, age_ms: 400 },
    { kind: "button", name: "key:C", down: true, age_ms: 380 },
    { kind: "button", name: "key:C", down: false, age_ms: 60 },
    { kind: "button", name: "key:CTRL", down: false, age_ms: 55 },
    { kind: "wheel", delta: [0, 3], age_ms: 40 },
    { kind: "button", name: "mouse:right", down: false, age_ms: 30 },
  ],
};
const mouse = Array.from({ length: 30 }, (_, i) => ({ sequence: i + 1, time_ms: i * 8, position: [i * 6, Math.round(20 * Math.sin(i / 4))], age_ms: (29 - i) * 8 }));

const liveStatus = (device: Record<string, unknown>) => ({
  state: "running",
  emitting: true,
  device,
  reconnects: 0,
  buttons: Array.from({ length: 26 }, (_, i) => i === 0),
  axes: [0.5, 0, 0, 0, 0.6, 0],
  touches: [],
  motion: { orientation_quat: [0, 0, 0.2, 0.98] },
  output_preview: { key_mouse: keyMouse, mouse },
});

describe("desktop controller overlay", () => {
  it("draws nothing and sends no ready while disabled, then the surface once enabled", async () => {
    const { page, problems } = await openPage(session, { window: "controller-overlay" });
    await page.waitForFunction(() => document.documentElement.getAttribute("controller-overlay") === "true");
    await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { calls: { command: string }[] } }).__PIVORA_FAKE__.calls.filter((c) => c.command === "controller_overlay_state").length >= 2);
    await expect(page.locator(".overlay-surface").count()).resolves.toBe(0);
    expect((await callLog(page)).filter((c) => c.command === "controller_overlay_ready")).toEqual([]);
    await fake(page, `(fake.workspace.settings.controller_overlay = { enabled: true, obs_enabled: false, content: "both", width: 320, opacity: 90, position: "bottom_left", monitor: null, follow_motion: true }, fake.setStatus(${JSON.stringify(liveStatus({}))}), fake.setStatus({ device: fake.snapshot.devices[0] }), 0)`);
    await page.locator('.overlay-surface[data-content="both"]').waitFor();
    await page.locator('.controller-3d[data-state="shown"]').waitFor();
    await page.locator(".km-cap.released").first().waitFor();
    await page.waitForFunction(() => (window as never as { __PIVORA_FAKE__: { calls: { command: string }[] } }).__PIVORA_FAKE__.calls.filter((c) => c.command === "controller_overlay_state").length >= 6);
    expect((await callLog(page)).filter((c) => c.command === "controller_overlay_ready")).toHaveLength(1);
    const background = await page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor, document.documentElement.dataset.theme]);
    expect(background).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "dark"]);
    await page.setViewportSize({ width: 360, height: 380 });
    await screenshot(page, "overlay-desktop");
    const shell = (await callLog(page)).filter((c) => c.kind === "shell").map((c) => c.command);
    expect(new Set(shell)).toEqual(new Set(["event.listen"]));
    expect(problems).toEqual([]);
    await page.close();
  });

  it("keeps the last device and says the connection broke when the poll fails", async () => {
    const { page } = await openPage(session, { window: "controller-overlay" });
    await fake(page, `(fake.workspace.settings.controller_overlay = { enabled: true, content: "controller", opacity: 100, follow_motion: false }, fake.setStatus({ state: "idle", device: fake.snapshot.devices[0] }), 0)`);
    await page.getByText("等待实时输入").waitFor();
    // The device's view is drawn (its 3D part loads on its own time) before the poll breaks.
    const view = page.locator(".floating-controller .controller-3d, .floating-controller .controller-view");
    await view.first().waitFor();
    await fake(page, `(fake.on("controller_overlay_state", () => { throw "请在 Pivora 查看悬浮手柄"; }), 0)`);
    await page.getByText("实时输入连接中断").waitFor();
    await expect(view.count()).resolves.toBe(1);
    await page.close();
  });
});

/** A stand-in for the overlay server's frame answer, under the test's control. */
class FrameServer {
  frame: Record<string, unknown> | undefined;
  failing = false;
  requests = 0;
  headers: Record<string, string>[] = [];
  async handle(route: Route): Promise<void> {
    this.requests++;
    this.headers.push(route.request().headers());
    if (this.failing || !this.frame) return route.fulfill({ status: 503, body: "" });
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(this.frame) });
  }
}

const frame = (overrides: Record<string, unknown> = {}) => ({
  language: "zh-CN",
  size: [480, 300],
  content: "key_mouse",
  opacity: 100,
  follow_motion: true,
  device: { name: "DualSense", vendor: 1356, product: 3302, gyro: true, buttons: [] },
  status: liveStatus({ name: "DualSense", vendor: 1356, product: 3302, gyro: true, buttons: [] }),
  status_age_ms: 0,
  restart_count: 0,
  ...overrides,
});

async function obsPage(server: FrameServer, viewport: { width: number; height: number }) {
  const page = await session.context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().includes("503")) problems.push(`console: ${message.text()}`);
  });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => console.error(`policy: ${e.violatedDirective}`));
  });
  await page.setViewportSize(viewport);
  await page.route("**/overlay/frame", (route) => server.handle(route));
  await page.goto("http://obs.pivora.test/obs.html");
  return { page, problems };
}

describe("streaming overlay page", () => {
  it("loads under the server's policy without the bridge, draws the frame and shrinks it to fit", async () => {
    const server = new FrameServer();
    server.frame = frame();
    const { page, problems } = await obsPage(server, { width: 240, height: 600 });
    await page.locator(".overlay-surface").waitFor();
    await page.locator(".km-cap.held").first().waitFor();
    const box = await page.locator(".overlay-surface").boundingBox();
    expect(box?.width).toBeCloseTo(240, 0);
    const scripts = await page.evaluate(() => [...document.scripts].map((s) => s.src).concat([...document.querySelectorAll("link")].map((l) => l.href)));
    expect(scripts.some((s) => /\/index-/.test(s))).toBe(false);
    expect(await page.evaluate(() => "__PIVORA__" in window)).toBe(false);
    expect(server.headers[0]?.["x-pivora-overlay"]).toBe("1");
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
    await screenshot(page, "obs-shrunk");
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.waitForFunction(() => Math.round(document.querySelector(".overlay-surface")!.getBoundingClientRect().width) === 480);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("follows the frames' language and blanks the picture on a failure until the server answers again", async () => {
    const server = new FrameServer();
    server.frame = frame({ content: "both" });
    const { page, problems } = await obsPage(server, { width: 480, height: 300 });
    await page.getByText("键鼠输出").first().waitFor();
    await page.locator('.controller-3d[data-state="shown"]').waitFor();
    await screenshot(page, "obs-both");
    server.frame = frame({ content: "both", language: "en" });
    await page.getByText("Keyboard and mouse output").first().waitFor();
    server.failing = true;
    await page.locator(".overlay-surface").waitFor({ state: "detached" });
    server.failing = false;
    await page.locator(".overlay-surface").waitFor();
    expect(problems.filter((p) => !p.includes("status of 503"))).toEqual([]);
    await page.close();
  });
});

describe("without WebGL", () => {
  it("takes the graphics fallback on the devices page and in the overlay", async () => {
    const plain = await launch({ webgl: false });
    try {
      const opened = await openPage(plain);
      const { page } = opened;
      await page.getByText("1 台设备").waitFor();
      await page.keyboard.press("Control+k");
      await page.getByRole("searchbox").fill("设备");
      await page.getByRole("searchbox").press("Enter");
      await page.locator(".connection select").selectOption({ index: 1 });
      await page.locator(".connection .button.primary").click();
      await fake(page, `fake.setStatus({ motion: { orientation_quat: [0, 0, 0, 1] } })`);
      await page.getByText("三维图形功能暂时不可用，已切换到固定正视。").waitFor();
      await page.locator(".controller-drawing").waitFor();
      await screenshot(page, "devices-no-webgl");
      await page.close();

      const overlay = await openPage(plain, { window: "controller-overlay" });
      await fake(overlay.page, `(fake.workspace.settings.controller_overlay = { enabled: true, content: "controller", opacity: 100, follow_motion: true }, fake.setStatus(${JSON.stringify(liveStatus({}))}), fake.setStatus({ device: fake.snapshot.devices[0] }), 0)`);
      await overlay.page.getByText("三维预览不可用，已切换为二维").waitFor();
      await overlay.page.locator(".controller-drawing").waitFor();
      await overlay.page.close();
    } finally {
      await plain.close();
    }
  });
});
