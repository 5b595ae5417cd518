// Debian's chromium against the update commands on the loopback bridge: a release feed and its
// signed package served over TLS on 127.0.0.1 (desktop/updates/testing/tls_server.py, signed by
// the real minisign), a page that checks for the release and downloads it with a progress
// channel, and the progress messages arriving in order, before the reply, up to the whole size.
//
// Environment: PIVORA_UPDATE_HOST (update_test_host), PIVORA_CHROMIUM (the browser),
// PIVORA_TLS_SERVER (tls_server.py).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { firstLine, launchChromium } from "./chromium.mjs";

const HOST = process.env.PIVORA_UPDATE_HOST;
const TLS_SERVER = process.env.PIVORA_TLS_SERVER;
const VERSION = "1.2.0";
const PACKAGE_SIZE = 3 * 1024 * 1024 + 17;

let scratch;
let server;
let host;
let context;
let page;

async function stop(child) {
  if (child && child.exitCode === null) {
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill();
    await ended;
  }
}

before(async () => {
  assert.ok(HOST && TLS_SERVER, "PIVORA_UPDATE_HOST and PIVORA_TLS_SERVER are set");
  scratch = mkdtempSync(join(tmpdir(), "pivora-updates-"));
  const routes = join(scratch, "routes");
  const data = join(scratch, "data");
  mkdirSync(data, { recursive: true });
  const cert = join(scratch, "cert.pem");
  const key = join(scratch, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt",
    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
  const pub = join(scratch, "release.pub");
  const secret = join(scratch, "release.key");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", secret], { stdio: "ignore" });

  mkdirSync(routes, { recursive: true });
  server = spawn("python3", [TLS_SERVER, cert, key, routes], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await firstLine(server, /^\d+$/, "the TLS server");
  const origin = `https://127.0.0.1:${port}`;

  // The portable package of the release, its signature and the feed that announces it.
  const name = `Pivora-${VERSION}-windows-x64.zip`;
  const folder = join(routes, "gh", "releases", "download", `v${VERSION}`);
  mkdirSync(folder, { recursive: true });
  const packageFile = join(folder, name);
  writeFileSync(packageFile, Buffer.alloc(PACKAGE_SIZE, 0x5a));
  const signatureFile = join(scratch, "package.minisig");
  execFileSync("minisign", ["-S", "-s", secret, "-m", packageFile, "-x", signatureFile],
    { stdio: "ignore" });
  const signature = readFileSync(signatureFile).toString("base64");
  const feedFolder = join(routes, "gh", "releases", "latest", "download");
  mkdirSync(feedFolder, { recursive: true });
  writeFileSync(join(feedFolder, "latest.json"), JSON.stringify({
    version: VERSION,
    notes: "新版本",
    platforms: {
      "windows-x86_64-portable": {
        url: `${origin}/gh/releases/download/v${VERSION}/${name}`,
        signature,
      },
    },
  }));

  host = spawn(HOST, ["--data-dir", data, "--base", origin,
    "--key", readFileSync(pub).toString("base64"), "--ca", cert], {
    env: { ...process.env, PIVORA_SHELL: "bridge", ASAN_OPTIONS: "detect_leaks=0",
      XDG_RUNTIME_DIR: scratch },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const address = await firstLine(host, /^http:\/\/127\.0\.0\.1:\d+\//, "the host");
  context = await launchChromium(join(scratch, "profile"));
  page = await context.newPage();
  await page.goto(address);
  await page.waitForFunction(() => window.__PIVORA__ !== undefined);
});

after(async () => {
  await context?.close();
  await stop(host);
  server?.stdin.end();
  await stop(server);
  rmSync(scratch, { recursive: true, force: true });
});

test("a check offers the release and its download reports progress in order", async () => {
  const checked = await page.evaluate(() => window.__PIVORA__.invoke(
    "check_pivora_update", { source: "github" }).then((value) => ({ value }),
    (error) => ({ error })));
  assert.deepEqual(checked, {
    value: { mode: "portable", state: "available", version: "1.2.0", notes: "新版本" },
  });

  const downloaded = await page.evaluate(async (version) => {
    const messages = [];
    let answeredAfter = -1;
    const channel = window.__PIVORA__.channel((message) => messages.push(message));
    const outcome = await window.__PIVORA__.invoke("download_pivora_update",
      { source: "github", version, progress: channel }).then((value) => ({ value }),
      (error) => ({ error }));
    answeredAfter = messages.length;
    channel.close();
    return { outcome, messages, answeredAfter };
  }, VERSION);
  assert.deepEqual(downloaded.outcome, { value: null });
  const { messages } = downloaded;
  assert.ok(messages.length >= 2, "the first chunk and the last are reported");
  // Every message was delivered before the reply.
  assert.equal(downloaded.answeredAfter, messages.length);
  let last = 0;
  for (const message of messages) {
    assert.deepEqual(Object.keys(message), ["received", "total"]);
    assert.equal(message.total, PACKAGE_SIZE);
    assert.ok(message.received > last, "received grows from message to message");
    last = message.received;
  }
  assert.equal(last, PACKAGE_SIZE);

  // A version the check did not offer is stale and reports nothing.
  const stale = await page.evaluate(async () => {
    const messages = [];
    const channel = window.__PIVORA__.channel((message) => messages.push(message));
    const outcome = await window.__PIVORA__.invoke("download_pivora_update",
      { source: "github", version: "9.9.9", progress: channel }).then((value) => ({ value }),
      (error) => ({ error }));
    channel.close();
    return { outcome, messages };
  });
  assert.deepEqual(stale, { outcome: { error: "更新已失效，请重新检查。" }, messages: [] });
});
