// A new user's first mapping exactly as `make run` sets it up: a fresh data directory, the
// scripted controller plugged into the simulated machine and the demo's desktop session playing.
// The guide installs the components, "启动映射" starts the mapping on the controller chosen by
// itself, without the devices page ever being visited, and the stand-in desktop receives output.
//
// Environment: PIVORA_PROGRAM (the desktop program), PIVORA_CHROMIUM (the browser),
// PIVORA_STUB_SCRIPT (the demo's desktop session), PIVORA_SIM_PLUG (the stand-in's plug tool).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, readFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { firstLine, launchChromium } from "./chromium.mjs";

const PROGRAM = process.env.PIVORA_PROGRAM;
const LIMIT = 90_000;

let program;
let context;
let page;
let scratch;
let data;
const visited = [];

const invoke = (command, args) =>
  page.evaluate(([c, a]) => window.__PIVORA__.invoke(c, a).then(
    (value) => ({ value }), (error) => ({ error })), [command, args ?? {}]);
const inputLog = () => {
  const file = join(data, "platform-sim", "input-log.jsonl");
  return existsSync(file)
    ? readFileSync(file, "utf8").split("\n").filter((l) => l).map(JSON.parse) : [];
};

before(async () => {
  assert.ok(PROGRAM, "PIVORA_PROGRAM names the desktop program");
  scratch = mkdtempSync(join(tmpdir(), "pivora-first-mapping-"));
  data = join(scratch, "data");
  const runtime = join(scratch, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  execFileSync(process.env.PIVORA_SIM_PLUG, [], { env: { ...process.env, PIVORA_DATA_DIR: data } });
  program = spawn(PROGRAM, [], {
    env: {
      ...process.env,
      PIVORA_SHELL: "bridge",
      PIVORA_DATA_DIR: data,
      XDG_RUNTIME_DIR: runtime,
      PIVORA_SDL_STUB_SCRIPT: process.env.PIVORA_STUB_SCRIPT,
      ASAN_OPTIONS: "detect_leaks=0",
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const address = await firstLine(program, /^http:\/\/127\.0\.0\.1:\d+\//, "the program");
  context = await launchChromium(join(scratch, "profile"));
  page = await context.newPage();
  // Which pages the user reached, read from the page title as it changes.
  await page.exposeFunction("__pageShown", (name) => visited.push(name));
  await page.addInitScript(() => {
    new MutationObserver(() => {
      const shown = document.querySelector("h1.page-title")?.getAttribute("title");
      if (shown && shown !== window.__lastPage) {
        window.__lastPage = shown;
        window.__pageShown(shown);
      }
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  await page.goto(address);
  await page.waitForFunction(() => window.__PIVORA__ !== undefined);
});

after(async () => {
  await context?.close();
  if (program && program.exitCode === null) {
    const ended = new Promise((resolve) => program.once("exit", resolve));
    program.kill();
    await ended;
  }
  rmSync(scratch, { recursive: true, force: true });
});

test("the guide's install and the start button map the plugged controller", async () => {
  const guide = page.locator(".guide");
  await guide.waitFor({ timeout: LIMIT });
  await page.getByRole("button", { name: "一键安装所需组件" }).click();
  await guide.getByText("所需组件已就绪").waitFor({ timeout: LIMIT });
  await page.getByRole("button", { name: "完成" }).click();
  await guide.waitFor({ state: "detached", timeout: LIMIT });

  await page.getByRole("button", { name: "启动映射" }).click();
  await page.waitForFunction(() => {
    const text = document.body.innerText;
    return text.includes("停止映射") || text.includes("请先选择一个手柄接口");
  }, null, { timeout: LIMIT });
  assert.ok(!(await page.locator("body").innerText()).includes("请先选择一个手柄接口"),
    "the start asked for a controller");
  const deadline = Date.now() + LIMIT;
  for (;;) {
    const { value } = await invoke("snapshot");
    assert.notEqual(value.status.state, "faulted", value.status.message);
    if (value.status.state === "running" && value.status.emitting) {
      assert.match(value.status.device?.path ?? "", /VID_054C&PID_0CE6/);
      break;
    }
    assert.ok(Date.now() < deadline, "mapping never ran: " + JSON.stringify(value.status));
    await page.waitForTimeout(50);
  }
  await page.waitForFunction(() => document.body.innerText.includes("停止映射"), null, { timeout: LIMIT });
  while (!inputLog().some((r) => r.type === "keyboard" || r.type === "mouse")) {
    assert.ok(Date.now() < deadline, "no output reached the stand-in desktop");
    await page.waitForTimeout(50);
  }
  if (process.env.PIVORA_SCREENSHOTS) {
    await page.screenshot({ path: join(process.env.PIVORA_SCREENSHOTS, "first-mapping-running.png") });
  }
  assert.ok(!visited.includes("设备与输入"), "the devices page was shown: " + visited.join(", "));
});
