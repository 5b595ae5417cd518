// Debian's chromium against `pivora` itself on the loopback bridge: key recording in the browser
// page. The page has the focus from its load on, which no focus event tells of, so the page
// itself says so; batch key fill's "录入" then starts recording and a key pressed in the page
// becomes the row's game key.
//
// Environment: PIVORA_PROGRAM (the desktop program), PIVORA_CHROMIUM (the browser),
// PIVORA_STUB_SCRIPT (the scripted controller), PIVORA_SIM_PLUG (the stand-in's plug tool);
// PIVORA_SCREENSHOTS, when set, a folder for pictures of the recording.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { ProgramSession, WAIT_LIMIT } from "./chromium.mjs";


let session;
let page;

before(async () => {
  session = new ProgramSession("recording", { plugged: true });
  page = await session.open(await session.start(),
    (fresh) => fresh.setViewportSize({ width: 1280, height: 800 }));
});

after(() => session?.close());

test("batch key fill records a key in the browser page that had the focus from its load", async () => {
  assert.equal(await page.evaluate(() => document.hasFocus()), true);
  // The component guide opens by itself on this fresh machine; recording needs none of it.
  const guide = page.locator(".guide");
  await guide.waitFor({ timeout: WAIT_LIMIT });
  await guide.getByRole("button", { name: "关闭窗口", exact: true }).click();
  await guide.waitFor({ state: "detached", timeout: WAIT_LIMIT });
  // The keyboard-and-mouse profile, whose actions the fill lists.
  await page.locator("[data-profile-picker]").click({ timeout: WAIT_LIMIT });
  await page.getByText("键鼠与体感").first().click({ timeout: WAIT_LIMIT });
  await page.getByText("游戏配置", { exact: true }).first().click({ timeout: WAIT_LIMIT });
  await page.getByRole("button", { name: "批量填键" }).click({ timeout: WAIT_LIMIT });
  // The fill's table sits in the dialog's body, its buttons in the dialog's own action row.
  const dialog = page.locator(".fill-dialog");
  const first = dialog.locator(".batch-fill tbody tr").first();
  await first.getByRole("button", { name: "录入", exact: true }).click({ timeout: WAIT_LIMIT });
  const outcome = await Promise.race([
    dialog.getByRole("button", { name: "暂停录入" }).waitFor({ timeout: WAIT_LIMIT }).then(() => "recording"),
    page.getByText("请先点击录入窗口。").first().waitFor({ timeout: WAIT_LIMIT }).then(() => "refused"),
  ]);
  assert.equal(outcome, "recording");
  if (process.env.PIVORA_SCREENSHOTS) {
    await page.screenshot({ path: join(process.env.PIVORA_SCREENSHOTS, "key-recording-browser.png") });
  }
  await page.keyboard.press("KeyG");
  await first.getByText("G", { exact: true }).waitFor({ timeout: WAIT_LIMIT });
});
