// The shared dialog frame: where the focus goes when a dialog opens, and a dialog taller than
// the window, whose body scrolls while its heading and buttons stay in view.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launch, openPage, type PageOptions, type Session, screenshot } from "./browser";

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

async function mainPage(options: PageOptions = {}) {
  const opened = await openPage(session, options);
  await opened.page.getByText(/1 台设备|Devices: 1/).waitFor();
  return opened;
}

/** What holds the focus: its tag, its accessible name and whether it is the dialog's close button. */
function focused(page: Page) {
  return page.evaluate(() => {
    const active = document.activeElement as HTMLInputElement | null;
    const label = active?.labels?.[0]?.textContent?.trim();
    return {
      tag: active?.tagName.toLowerCase(),
      name: active?.getAttribute("aria-label") || label || active?.placeholder || (active instanceof HTMLButtonElement ? active.textContent?.trim() : ""),
      close: active?.closest(".dialog-header") !== null && active?.tagName === "BUTTON",
    };
  });
}

async function palette(page: Page, entry: string) {
  await page.keyboard.press("Control+k");
  await page.getByRole("dialog").locator("input").fill(entry);
  await page.keyboard.press("Enter");
  await page.getByRole("dialog").waitFor({ state: "detached" });
}

describe("initial focus", () => {
  it.each([
    ["Ctrl K", (page: Page) => page.keyboard.press("Control+k")],
    ["the toolbar's search", (page: Page) => page.locator(".toolbar-actions > .button", { hasText: "搜索" }).click()],
  ])("puts the focus in the search field when the palette opens by %s, so typing finds", async (_, opening) => {
    const { page, problems } = await mainPage();
    await opening(page);
    const dialog = page.getByRole("dialog", { name: "搜索设置和操作" });
    await dialog.waitFor();
    await expect(focused(page)).resolves.toEqual({ tag: "input", name: "搜索设置和操作", close: false });
    await page.keyboard.type("设备与输入");
    await expect(dialog.locator("input").inputValue()).resolves.toBe("设备与输入");
    await page.keyboard.press("Enter");
    await page.locator(".toolbar .page-title", { hasText: "设备与输入" }).waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });

  // Each dialog: how it opens, and what takes the focus (never the close button).
  const cases: [string, (page: Page) => Promise<unknown>, { tag: string; name: RegExp }][] = [
    [
      "the profile picker takes its search field",
      (page) => page.getByRole("button", { name: "射击游戏" }).click(),
      { tag: "input", name: /搜索配置名称/ },
    ],
    [
      "the new profile dialog takes its first field",
      async (page) => {
        await page.locator(".toolbar .tools-menu summary").click();
        await page.locator(".toolbar .tools-list").getByRole("button", { name: "新建配置", exact: true }).click();
      },
      { tag: "select", name: /.*/ },
    ],
    [
      "the help dialog, without a field, holds the focus itself",
      async (page) => {
        await page.locator(".toolbar .tools-menu summary").click();
        await page.locator(".toolbar .tools-list").getByRole("button", { name: "帮助与快捷键", exact: true }).click();
      },
      { tag: "dialog", name: /^$/ },
    ],
    [
      "the action editor takes its first field",
      async (page) => {
        await palette(page, "动作映射");
        await page.getByRole("button", { name: "添加动作" }).click();
      },
      { tag: "input", name: /.*/ },
    ],
  ];
  it.each(cases)("%s", async (_, opening, want) => {
    const { page, problems } = await mainPage();
    await opening(page);
    await page.locator("dialog[open]").waitFor();
    const now = await focused(page);
    expect(now.close).toBe(false);
    expect(now.tag).toBe(want.tag);
    expect(now.name).toMatch(want.name);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("gives the focus to the chosen option of a choice dialog with the controller", async () => {
    const { page, problems } = await mainPage();
    await page.evaluate(() => (document.documentElement.dataset.gamepad = "on"));
    await page.getByRole("button", { name: "射击游戏" }).click();
    await page.getByRole("dialog", { name: "选择配置" }).waitFor();
    await expect(page.evaluate(() => document.activeElement?.getAttribute("aria-pressed"))).resolves.toBe("true");
    expect(problems).toEqual([]);
    await page.close();
  });
});

// A layer with many actions: the batch fill's table is longer than any window.
const MANY_ACTIONS = `fake.workspace.profiles[0].profile.actions = Array.from({ length: 24 }, (_, i) => ({ name: "动作 " + (i + 1), input: i % 2 ? "south" : "", output: "key:" + String.fromCharCode(65 + i) }))`;

describe("a dialog taller than the window", () => {
  it.each([
    [{ width: 1280, height: 800 }, ""],
    [{ width: 960, height: 640 }, ""],
    [{ width: 960, height: 640 }, MANY_ACTIONS],
    [{ width: 1280, height: 800 }, MANY_ACTIONS],
  ])("keeps the batch fill's buttons in view at %o and scrolls its body", async (viewport, setup) => {
    const { page, problems } = await mainPage({ setup });
    await page.setViewportSize(viewport);
    await palette(page, "动作映射");
    await page.getByRole("button", { name: "批量填键" }).click();
    const dialog = page.getByRole("dialog", { name: "批量填键" });
    await dialog.waitFor();
    for (const name of ["取消", "写入配置草稿"]) {
      const box = await dialog.getByRole("button", { name, exact: true }).boundingBox();
      expect(box, name).not.toBeNull();
      expect(box!.y, name).toBeGreaterThanOrEqual(0);
      expect(box!.y + box!.height, name).toBeLessThanOrEqual(viewport.height);
    }
    const heading = await dialog.getByRole("heading", { name: "批量填键" }).boundingBox();
    expect(heading!.y).toBeGreaterThanOrEqual(0);
    const body = await dialog.locator(".dialog-body").evaluate((b) => ({ scroll: b.scrollHeight, client: b.clientHeight }));
    if (setup) {
      // The rows beyond the window are reached by scrolling the body.
      expect(body.scroll).toBeGreaterThan(body.client);
      const last = dialog.locator(".batch-table tr").last();
      await last.scrollIntoViewIfNeeded();
      await expect(last.isVisible()).resolves.toBe(true);
      const cancel = await dialog.getByRole("button", { name: "取消", exact: true }).boundingBox();
      expect(cancel!.y + cancel!.height).toBeLessThanOrEqual(viewport.height);
    }
    await screenshot(page, `batch-fill-${viewport.width}x${viewport.height}${setup ? "-long" : ""}`);
    expect(problems).toEqual([]);
    await page.close();
  });
});
