// The shared dialog frame: where the focus goes when a dialog opens.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { launch, openPage, type PageOptions, type Session } from "./browser";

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
