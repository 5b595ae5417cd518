// Debian's chromium against `pivora` on the loopback bridge, across runs of the program: the next
// run serves the page at the same address, so what the page keeps in the browser stays; a tab
// left open when the program ends stops asking, says that the program has closed, and loads
// afresh from the next run.
//
// Environment: PIVORA_PROGRAM (the desktop program), PIVORA_CHROMIUM (the browser),
// PIVORA_STUB_SCRIPT (the scripted controller); PIVORA_SHOTS, when set, a folder for pictures of
// the closed page in Chinese and in English.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { ProgramSession, stopProgram, WAIT_LIMIT } from "./chromium.mjs";

const CLOSED = {
  zh: "Pivora 已关闭。再次运行 Pivora 后，此页面会自动重新连接。",
  en: "Pivora has closed. This page reconnects by itself when Pivora runs again.",
};

let session;
let page;
const problems = [];

// One run of the program over the same data and runtime directories; resolves with its address.
const run = () => session.start();

async function end() {
  assert.equal(await stopProgram(session.program), 0);
}

// The main window's usual size and its smallest one.
const SIZES = [{ width: 1280, height: 800 }, { width: 960, height: 640 }];

// The page's notice once the program has gone, in the page's language: under the toolbar, in the
// page's flow, so that every toolbar control is still in sight.
async function closedNotice(language) {
  const note = await page.waitForSelector("#pivora-closed", { timeout: WAIT_LIMIT });
  assert.equal(await note.textContent(), CLOSED[language]);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    const faults = await page.evaluate(() => {
      const element = document.getElementById("pivora-closed");
      const note = element.getBoundingClientRect();
      const toolbar = document.querySelector(".toolbar").getBoundingClientRect();
      const faults = [];
      if (note.top < toolbar.bottom) faults.push(`the note's top ${note.top} above the toolbar's bottom ${toolbar.bottom}`);
      // (The entries of the closed tools menu are not shown.)
      for (const control of document.querySelectorAll(".toolbar button:not(.tools-list *), .toolbar summary")) {
        const r = control.getBoundingClientRect();
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        if (element.contains(hit)) faults.push(`${control.textContent.trim()} covered by the note`);
      }
      return faults;
    });
    assert.deepEqual(faults, [], `${size.width} × ${size.height}`);
    if (process.env.PIVORA_SHOTS) {
      await page.screenshot({ path: join(process.env.PIVORA_SHOTS, `closed-${language}-${size.width}.png`) });
    }
  }
}

// Waits until the page was loaded afresh (the marker set on the old one is gone) and answers.
async function reloadedAndAnswering() {
  await page.waitForFunction(() => window.__oldPage === undefined && window.__PIVORA__ !== undefined,
    undefined, { timeout: WAIT_LIMIT });
  const answer = await page.evaluate(() => window.__PIVORA__.invoke("snapshot").then(
    (value) => ({ state: value.status.state }), (error) => ({ error })));
  assert.equal(answer.error, undefined);
}

before(async () => {
  session = new ProgramSession("reconnect");
  page = await (await session.browser()).newPage();
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
});

after(() => session?.close());

test("a tab outlives the program quietly and comes back with the next run", async () => {
  const address = await run();
  await page.goto(address);
  await page.waitForFunction(() => window.__PIVORA__ !== undefined);
  await page.evaluate(() => {
    window.localStorage.setItem("pivora-reconnect-check", "kept");
    window.__oldPage = true;
  });

  await end();
  await closedNotice("zh");
  // The page has stopped asking: a slow probe is all that still fails, not the 150 ms polls.
  const before = problems.length;
  await page.waitForTimeout(10_000);
  const failed = problems.length - before;
  console.log(`${failed} console errors in the 10 s after the program ended`);
  assert.ok(failed <= 6, `${failed} errors in 10 s after the end:\n${problems.slice(before).join("\n")}`);
  const refused = await page.evaluate(() => window.__PIVORA__.invoke("snapshot").catch((e) => e));
  assert.equal(refused, "bridge: the program has closed");

  // The next run: the same address, the page loads afresh from it and keeps what it stored.
  assert.equal(await run(), address);
  await reloadedAndAnswering();
  assert.equal(await page.evaluate(() => window.localStorage.getItem("pivora-reconnect-check")),
    "kept");
  assert.equal(await page.$("#pivora-closed"), null);

  // The notice in English for a page that shows English. The page takes its language from the
  // program's settings once it has read them, so the settings say English and the page is seen
  // to show it before the program ends.
  const settings = await page.evaluate(() => window.__PIVORA__.invoke("workspace").then((w) => w.settings));
  const saved = await page.evaluate((s) => window.__PIVORA__.invoke("save_settings", { settings: s })
    .then(() => "saved", (e) => String(e)), { ...settings, language: "en" });
  assert.equal(saved, "saved");
  await page.reload();
  await page.waitForFunction(() => window.__PIVORA__ !== undefined
    && window.localStorage.getItem("pivora-language") === "en"
    && document.documentElement.lang === "en", null, { timeout: WAIT_LIMIT });
  await page.evaluate(() => { window.__oldPage = true; });
  await end();
  await closedNotice("en");
  assert.equal(await run(), address);
  await reloadedAndAnswering();
  await end();
});
