// Debian's chromium as a streaming program's browser source: it loads the streaming-overlay page
// from the page server with the embedded front-end, under the server's own policy, polls the
// frame and draws the live status; other hosts and pages are kept out.
//
// Environment: PIVORA_OBS_HOST (the page server host program), PIVORA_CHROMIUM (the browser).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { firstLine, launchChromium, WAIT_LIMIT } from "./chromium.mjs";

const HOST = process.env.PIVORA_OBS_HOST;
const POLICY =
  "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' " +
  "blob:; img-src 'self' data: blob:; font-src 'self'; worker-src 'self' blob:; " +
  "frame-ancestors 'none'; base-uri 'none'";

let host;
let address;
let context;
let scratch;

before(async () => {
  assert.ok(HOST, "PIVORA_OBS_HOST names the page server host");
  scratch = mkdtempSync(join(tmpdir(), "pivora-obs-"));
  host = spawn(HOST, [scratch], {
    env: { ...process.env, XDG_RUNTIME_DIR: scratch },
    stdio: ["pipe", "pipe", "inherit"],
  });
  address = await firstLine(host, /^http:\/\//, "the host");
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/overlay$/);
  context = await launchChromium(join(scratch, "profile"));
});

after(async () => {
  await context?.close();
  host?.stdin.end();
  await new Promise((resolve) => (host && host.exitCode === null ? host.once("exit", resolve) : resolve()));
  rmSync(scratch, { recursive: true, force: true });
});

test("the page loads under the server's policy, polls the frame and draws the live status", async () => {
  const page = await context.newPage();
  const problems = [];
  // A failed load shows as its answer below; the policy's refusals as violations.
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      problems.push(message.text());
    }
  });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation",
      (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("requestfailed", (request) => {
    // The page gives up on a poll after 700 ms and polls again; a busy browser (software WebGL
    // on a loaded machine) can take that long to take an answer in.
    const aborted = request.failure()?.errorText === "net::ERR_ABORTED";
    if (aborted && new URL(request.url()).pathname === "/overlay/frame") return;
    problems.push("failed " + request.url() + " " + request.failure()?.errorText);
  });
  const assets = [];
  page.on("response", (response) => {
    const path = new URL(response.url()).pathname;
    if (path.startsWith("/assets/")) assets.push(response);
    if (response.status() >= 400 && path !== "/favicon.ico") {
      problems.push(response.status() + " " + path);
    }
  });
  const framed = page.waitForResponse(
    (r) => new URL(r.url()).pathname === "/overlay/frame" && r.status() === 200, { timeout: WAIT_LIMIT });
  const loaded = await page.goto(address);
  assert.equal(loaded.status(), 200);
  const headers = loaded.headers();
  assert.equal(headers["content-security-policy"], POLICY);
  assert.equal(headers["cache-control"], "no-store");
  assert.equal(headers["x-content-type-options"], "nosniff");
  assert.equal(headers["cross-origin-resource-policy"], "same-origin");

  const frame = await framed;
  assert.equal(frame.request().headers()["x-pivora-overlay"], "1");
  const body = await frame.json();
  assert.equal(body.content, "both");
  assert.deepEqual(body.size, [320, 393.6]);
  assert.equal(body.status.state, "running");
  assert.equal(body.device.name, "DualSense Wireless Controller");

  // The surface is drawn in the page's root from the frames.
  await page.waitForFunction(() => document.getElementById("obs-root")?.childElementCount > 0,
    null, { timeout: WAIT_LIMIT });
  assert.ok(assets.length > 0);
  for (const response of assets) {
    assert.equal(response.status(), 200, response.url());
    assert.equal(response.headers()["cache-control"], "private, max-age=31536000, immutable");
  }
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems, []);
  // The frame without its header, and a file name that falls back to the main page.
  const refused = await page.evaluate(async () => [
    (await fetch("/overlay/frame")).status,
    (await fetch("/assets/missing-1234.js")).status,
  ]);
  assert.deepEqual(refused, [403, 404]);
  await page.close();
});

test("the page opened through another host name is refused", async () => {
  const page = await context.newPage();
  const other = address.replace("127.0.0.1", "localhost");
  const answered = page.waitForResponse((r) => r.url() === other, { timeout: WAIT_LIMIT });
  // An empty error answer is no page to show: the navigation itself fails.
  await page.goto(other).catch(() => {});
  assert.equal((await answered).status(), 403);
  await page.close();
});

test("a page of another origin cannot read the frame", async () => {
  const page = await context.newPage();
  await page.goto("about:blank");
  const status = await page.evaluate(async (url) => {
    try {
      return (await fetch(url, { headers: { "X-Pivora-Overlay": "1" } })).status;
    } catch {
      return "blocked";
    }
  }, address + "/frame");
  assert.equal(status, "blocked");
  await page.close();
});
