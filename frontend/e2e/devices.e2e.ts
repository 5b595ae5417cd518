import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { callLog, launch, openPage, type Session, screenshot } from "./browser";

let session: Session;

beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const fake = <T>(page: Page, run: string): Promise<T> =>
  page.evaluate(`(() => { const fake = window.__PIVORA_FAKE__; return (${run}); })()`) as Promise<T>;

/** Opens the main window on the devices page through the palette. */
export async function devicesPage(s: Session, options: Parameters<typeof openPage>[1] = {}) {
  const opened = await openPage(s, options);
  const { page } = opened;
  await page.getByText("1 台设备").or(page.getByText("Devices: 1")).waitFor();
  await page.keyboard.press("Control+k");
  const search = page.getByRole("searchbox");
  await search.fill(options.language === "en" ? "devices" : "设备");
  await search.press("Enter");
  await page.locator(".devices-page").waitFor();
  return opened;
}

const quat = (deg: number) => {
  const a = (deg * Math.PI) / 360;
  return [0, 0, Math.sin(a), Math.cos(a)];
};

describe("devices page", () => {
  it("observes the chosen controller and shows its live input in 3D", async () => {
    const { page, problems } = await devicesPage(session);
    await page.getByLabel("映射使用的手柄").selectOption({ index: 1 });
    await page.getByRole("button", { name: "开始观察输入" }).click();
    await page.getByText("正在观察输入").waitFor();
    await fake(page, `fake.setStatus({ motion: { orientation_quat: ${JSON.stringify(quat(30))}, accel_fresh: true, quantities: [0,0,0,0.01,-0.02,0.98,3.5,-1.25] }, gyro: [0.5, -1.25, 0.02], buttons: Array.from({length: 26}, (_, i) => i === 0 || i === 9), axes: [0.4, -0.2, 0, 0, 0.7, 0] })`);
    await page.locator('.controller-3d[data-state="shown"]').waitFor();
    await page.getByText("水平朝向").waitFor();
    await screenshot(page, "devices-3d");
    expect(problems).toEqual([]);
    await page.close();
  });
});
