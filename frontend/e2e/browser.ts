// Starts Debian's Chromium with a fresh profile and serves the built front-end, the fake page
// global and the test harness to it from memory: nothing leaves the machine.
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build, type Plugin } from "esbuild";
import { type BrowserContext, chromium, type Page } from "playwright-core";
import { expect } from "vitest";

const here = fileURLToPath(new URL(".", import.meta.url));
const root = resolve(here, "..");
export const DIST = process.env.PIVORA_FRONTEND_DIST ?? join(root, "dist");
export const SHOTS = process.env.PIVORA_SCREENSHOTS ?? join(root, "..", "build", "frontend-screenshots");
/** The folder asked for pictures of every view, or none: then the walk of every page takes none. */
export const SHOTS_ASKED = process.env.PIVORA_SCREENSHOTS || undefined;
const CHROMIUM = process.env.PIVORA_CHROMIUM ?? "/usr/bin/chromium";
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
/** The build setting the pages were built with (the build passes it to the tests as well). */
export const CATALOGUE_BASE = process.env.PIVORA_CATALOGUE_BASE ?? "";
// Scripts only from the page's own origin: an inline script would be refused and reported. The
// community catalogue's directory is the one outside connection, named as the program names it.
const POLICY = `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'${CATALOGUE_BASE ? ` ${CATALOGUE_BASE}` : ""}`;

// The streaming page as the overlay server sends it: a fresh style nonce in the page and its policy.
export const OBS_NONCE = "4242";
const OBS_POLICY = `default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline' 'nonce-${OBS_NONCE}'; connect-src 'self'`;

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".json": "application/json",
  ".glb": "model/gltf-binary",
};

// Files imported with "?raw" arrive as their text, as the page build inlines them.
const rawText: Plugin = {
  name: "raw-text",
  setup(builder) {
    builder.onResolve({ filter: /\?raw$/ }, (args) => ({ path: resolve(args.resolveDir, args.path.slice(0, -"?raw".length)), namespace: "raw-text" }));
    builder.onLoad({ filter: /.*/, namespace: "raw-text" }, (args) => ({ contents: readFileSync(args.path, "utf8"), loader: "text" }));
  },
};

async function bundle(entry: string): Promise<{ js: string; css: string }> {
  const result = await build({
    entryPoints: [join(here, entry)],
    bundle: true,
    write: false,
    format: "iife",
    outdir: "/out",
    jsx: "automatic",
    jsxImportSource: "pivora-jsx",
    alias: {
      "pivora-jsx/jsx-runtime": join(root, "src/jsx/jsx-runtime.ts"),
      "pivora-jsx/jsx-dev-runtime": join(root, "src/jsx/jsx-dev-runtime.ts"),
    },
    define: { "process.env.NODE_ENV": '"production"' },
    plugins: [rawText],
    logLevel: "error",
  });
  const pick = (ext: string) => result.outputFiles.find((f) => f.path.endsWith(ext))?.text ?? "";
  return { js: pick(".js"), css: pick(".css") };
}

let fakeScript: Promise<string> | undefined;
let harness: Promise<{ js: string; css: string }> | undefined;
// The harness bundles most of the front-end, and only a few files open it: built on first use.
const harnessBundle = () => (harness ??= bundle("harness/capture-entry.tsx"));

export interface Session {
  context: BrowserContext;
  close(): Promise<void>;
}

// WebGL on Chromium's software rasteriser, as headless machines have no GPU; or none at all, for
// the pages' fallback when a window cannot create a graphics context.
const WEBGL_FLAGS = ["--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"];
const NO_WEBGL_FLAGS = ["--disable-gpu", "--disable-webgl", "--disable-3d-apis"];

export async function launch(options: { webgl?: boolean } = {}): Promise<Session> {
  fakeScript ??= bundle("fake/browser-entry.ts").then((b) => b.js);
  const profile = mkdtempSync(join(tmpdir(), "pivora-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...FLAGS, ...(options.webgl === false ? NO_WEBGL_FLAGS : WEBGL_FLAGS)],
    viewport: { width: 1180, height: 720 },
  });
  const fake = await fakeScript;
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (!url.hostname.endsWith(".pivora.test")) return route.abort();
    let path = url.pathname === "/" ? "/index.html" : url.pathname;
    if (path === "/harness.html") {
      const html = readFileSync(join(DIST, "index.html"), "utf8").replace(
        /<script type="module"[^>]*><\/script>/,
        '<script defer src="/harness.js"></script><link rel="stylesheet" href="/harness.css">',
      );
      return route.fulfill({ body: html, contentType: "text/html", headers: { "content-security-policy": POLICY } });
    }
    if (path === "/obs.html") {
      const html = readFileSync(join(DIST, "obs.html"), "utf8").replaceAll("__PIVORA_STYLE_NONCE__", OBS_NONCE);
      return route.fulfill({ body: html, contentType: "text/html", headers: { "content-security-policy": OBS_POLICY } });
    }
    // The streaming page's frame as the overlay server sends it while the overlay is off.
    if (path === "/overlay/frame") return route.fulfill({ status: 204 });
    if (path === "/fake.js") return route.fulfill({ body: fake, contentType: "text/javascript" });
    if (path === "/harness.js") return route.fulfill({ body: (await harnessBundle()).js, contentType: "text/javascript" });
    if (path === "/harness.css") return route.fulfill({ body: (await harnessBundle()).css, contentType: "text/css" });
    const file = join(DIST, path);
    if (!file.startsWith(DIST) || !existsSync(file)) {
      // A page that asks for a file the build does not have has a fault: only a navigation falls
      // back to the main page.
      if (route.request().resourceType() !== "document") return route.fulfill({ status: 404, body: "" });
      path = "/index.html";
    }
    const headers: Record<string, string> = path.endsWith(".html") ? { "content-security-policy": POLICY } : {};
    return route.fulfill({
      body: readFileSync(join(DIST, path)),
      contentType: TYPES[extname(path)] ?? "application/octet-stream",
      headers,
    });
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface PageOptions {
  bridge?: boolean;
  window?: "main" | "controller-overlay" | "binding-window";
  language?: string;
  gamepadUi?: "on" | "off";
  harness?: boolean;
  /** Reuses an origin, so pages share local storage like the program's windows do. */
  origin?: string;
  /** The path to open instead of the main page. */
  path?: string;
  /** A statement run with `fake` bound to the fake page global before the page's scripts. */
  setup?: string;
  /** Counts console warnings too, and every request that failed or was answered with an error. */
  strict?: boolean;
  /** Answers the program's update check (a release is available), a few seconds after the
   *  workspace arrives as in the program. Otherwise the check waits unanswered until the test
   *  calls `fake.release("check_pivora_update")`: the update notice it brings pushes the page
   *  down, and on a slow machine it came in the middle of a drag or a measurement. */
  updates?: boolean;
}

let origins = 0;

/** A new page on an origin of its own (so local storage starts empty), with the fake installed. */
export async function openPage(
  session: Session,
  options: PageOptions = {},
): Promise<{ page: Page; problems: string[]; origin: string }> {
  const page = await session.context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
    else if (options.strict && message.type() === "warning") problems.push(`console warning: ${message.text()}`);
  });
  if (options.strict) {
    page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`));
    page.on("response", (response) => {
      if (response.status() >= 400) problems.push(`request answered ${response.status()}: ${response.url()}`);
    });
  }
  const origin = options.origin ?? `http://w${++origins}.pivora.test`;
  await page.addInitScript(
    ({ options, gamepadUi }) => {
      (window as unknown as { __FAKE_OPTIONS__: unknown }).__FAKE_OPTIONS__ = options;
      localStorage.setItem("pivora-gamepad-ui", gamepadUi);
      document.addEventListener("securitypolicyviolation", (e) => console.error(`policy: ${e.violatedDirective}`));
    },
    { options: { window: options.window, language: options.language }, gamepadUi: options.gamepadUi ?? "off" },
  );
  if (options.bridge !== false) {
    await page.addInitScript({ content: await fakeScript! });
    if (!options.updates) await page.addInitScript({ content: `window.__PIVORA_FAKE__.hold("check_pivora_update");` });
    if (options.setup) await page.addInitScript({ content: `(() => { const fake = window.__PIVORA_FAKE__; ${options.setup}; })();` });
  }
  // Bundled before the page is opened: on two loaded cores the bundling alone outlasted the
  // navigation's time limit.
  if (options.harness) await harnessBundle();
  await page.goto(`${origin}/${options.path ?? (options.harness ? "harness.html" : "")}`);
  return { page, problems, origin };
}

/** The main window at a size, once its status bar shows the fake's controller. */
export async function openMainPage(session: Session, viewport: { width: number; height: number }, options: PageOptions = {}) {
  const opened = await openPage(session, options);
  await opened.page.setViewportSize(viewport);
  await opened.page.getByText(/1 台设备|Devices: 1/).waitFor();
  return opened;
}

/** Runs a command palette entry and waits for the palette to close. */
export async function palette(page: Page, entry: string): Promise<void> {
  await page.keyboard.press("Control+k");
  const dialog = page.getByRole("dialog");
  await dialog.locator("input").fill(entry);
  await page.keyboard.press("Enter");
  await dialog.waitFor({ state: "detached" });
}

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(SHOTS, { recursive: true });
  const path = join(SHOTS, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/** The fake's call log, read from the page. */
export function callLog(page: Page): Promise<{ command: string; kind: string; args: Record<string, unknown>; settled?: string }[]> {
  return page.evaluate(() => (window as unknown as { __PIVORA_FAKE__: { calls: never[] } }).__PIVORA_FAKE__.calls);
}

/** Runs `run` in the page with `fake` bound to the fake page global, and returns its value. */
export function fakeRun<T>(page: Page, run: string): Promise<T> {
  return page.evaluate(`(() => { const fake = window.__PIVORA_FAKE__; return (${run}); })()`) as Promise<T>;
}

/** Switches the main window's theme through the tools menu's theme switch. */
export async function switchTheme(page: Page, theme: "light" | "dark"): Promise<void> {
  if ((await page.evaluate(() => document.documentElement.dataset.theme)) === theme) return;
  await page.locator(".toolbar .tools-menu summary").click();
  await page
    .locator(".toolbar .tools-list")
    .getByRole("button", { name: theme === "light" ? /切换为浅色主题|Switch to the light theme/ : /切换为深色主题|Switch to the dark theme/ })
    .click();
  await page.waitForFunction((want) => document.documentElement.dataset.theme === want, theme);
}

/** The shown choices of the selects in `scope` that do not fit their box. Each is measured as the
 *  browser lays it out: a copy holding only that choice, at its natural width, beside it. */
export function cutChoices(page: Page, scope = "body"): Promise<string[]> {
  return page.evaluate((scope) =>
    [...document.querySelectorAll<HTMLSelectElement>(`${scope} select`)].flatMap((select) => {
      if (select.getClientRects().length === 0 || !select.parentElement) return [];
      const text = select.selectedOptions[0]?.textContent ?? "";
      const copy = select.cloneNode(false) as HTMLSelectElement;
      copy.removeAttribute("id");
      copy.append(new Option(text));
      copy.style.cssText += ";position:absolute;visibility:hidden;width:auto;min-width:0;max-width:none";
      select.parentElement.append(copy);
      const needed = copy.getBoundingClientRect().width;
      copy.remove();
      return needed > select.getBoundingClientRect().width + 0.5 ? [text] : [];
    }),
  scope);
}

/** Every shown control of the toolbar stands on one line inside the window, none of their labels
 *  wraps, and none covers another. Parts that give way where the row is short are not shown. */
export async function toolbarOnOneLine(page: Page): Promise<void> {
  const spans = await page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>(".toolbar > *, .toolbar-profile > *, .toolbar-actions > *")]
      .filter((e) => !e.matches(".toolbar-profile, .toolbar-actions") && e.getClientRects().length > 0)
      .map((e) => {
        const box = e.getBoundingClientRect();
        return { text: e.textContent ?? "", left: box.left, right: box.right };
      })
      .sort((a, b) => a.left - b.left),
  );
  for (let i = 1; i < spans.length; i++) expect(spans[i]!.left, `${spans[i - 1]!.text} | ${spans[i]!.text}`).toBeGreaterThanOrEqual(spans[i - 1]!.right);
  const width = await page.evaluate(() => document.documentElement.clientWidth);
  for (const span of spans) expect(span.right, span.text).toBeLessThanOrEqual(width);
  const boxes = await page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>(".toolbar .button, .toolbar .page-title, .toolbar-profile > .muted")]
      .filter((e) => e.getClientRects().length > 0)
      .map((e) => {
        const box = e.getBoundingClientRect();
        return { text: e.textContent, top: Math.round(box.top), height: Math.round(box.height) };
      }),
  );
  const home = boxes[0]!;
  for (const box of boxes) {
    expect(box.height, box.text ?? "").toBeLessThanOrEqual(home.height);
    expect(Math.abs(box.top + box.height / 2 - (home.top + home.height / 2)), box.text ?? "").toBeLessThanOrEqual(2);
  }
}
