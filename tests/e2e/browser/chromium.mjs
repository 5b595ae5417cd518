// Debian's Chromium as the browser tests drive it: headless, a fresh profile in `dir`, and none
// of the background connections this machine's closed network would refuse.
import readline from "node:readline";
import { chromium } from "playwright-core";

export const BROWSER = process.env.PIVORA_CHROMIUM || "/usr/bin/chromium";

export function launchChromium(dir) {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launchPersistentContext(dir, { executablePath: BROWSER, headless: true, args });
}

// The first line `child` prints on its standard output that matches `pattern`, waited for up to
// a minute: a sanitizer build starting on a loaded machine may take that long.
export function firstLine(child, pattern, what) {
  const lines = readline.createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(what + " printed no matching line")), 60_000);
    lines.on("line", (line) => {
      if (pattern.test(line.trim())) {
        clearTimeout(timer);
        lines.close();
        resolve(line.trim());
      }
    });
  });
}
