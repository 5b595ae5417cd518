// Debian's Chromium as the browser tests drive it: headless, a fresh profile in `dir`, and none
// of the background connections this machine's closed network would refuse.
import { chromium } from "playwright-core";

export const BROWSER = process.env.PIVORA_CHROMIUM || "/usr/bin/chromium";

export function launchChromium(dir) {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launchPersistentContext(dir, { executablePath: BROWSER, headless: true, args });
}
