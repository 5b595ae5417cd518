// What the key and mouse panel shows: held keys, the echo of the latest released chord, the
// mouse buttons, wheel sums and the mouse trail, all from the status's output preview.
import type { EngineStatus, KeyMouseEvent, MouseSample, OutputPreview } from "../bridge/types";
import { modifierOutputs } from "../vocab/keys";

export const ECHO_MS = 700;
export const CHORD_GAP_MS = 90;
export const RECENT_MOUSE_MS = 450;
export const TRAIL_MS = 300;
export const LIVE_MS = 600;

const LIVE_STATES = new Set(["running", "observing", "navigating", "calibrating", "capturing", "capture_release"]);

/** Whether a status is live input: it has a device and an input-carrying state. */
export function isLiveStatus(status: EngineStatus | null | undefined): status is EngineStatus {
  return !!status && !!status.device && LIVE_STATES.has(status.state);
}

/** The key and mouse preview, only while output runs outside captures and interface mode. */
export function keyMousePreview(status: EngineStatus | null | undefined): OutputPreview | undefined {
  if (!status || status.emitting !== true || status.binding_capture === true || status.ui_navigation === true) return undefined;
  return status.output_preview ?? undefined;
}

const modifierIndex = new Map(modifierOutputs.map((name, i) => [name, i]));

/** Modifiers first in their catalogue order, then the others in text order. */
export function sortKeys(keys: Iterable<string>): string[] {
  return [...keys].sort((a, b) => {
    const ma = modifierIndex.get(a);
    const mb = modifierIndex.get(b);
    if (ma !== undefined || mb !== undefined) return (ma ?? Infinity) - (mb ?? Infinity);
    return a < b ? -1 : a > b ? 1 : 0;
  });
}

export function heldKeys(preview: OutputPreview | undefined): string[] {
  return sortKeys((preview?.key_mouse?.held ?? []).filter((name) => name.startsWith("key:")));
}

/** The keys released together in the latest chord, for 0.7 s, that are not held again. */
export function keyEcho(preview: OutputPreview | undefined, ageMs: number): string[] {
  const recent = preview?.key_mouse?.recent ?? [];
  const held = new Set(preview?.key_mouse?.held ?? []);
  const released = new Set<string>();
  const pressedAfter = new Set<string>();
  let newestRelease: number | undefined;
  for (let i = recent.length - 1; i >= 0; i--) {
    const event = recent[i]!;
    if (event.age_ms + ageMs > ECHO_MS) break;
    if (event.kind !== "button" || !event.name?.startsWith("key:")) continue;
    if (event.down) {
      if (newestRelease === undefined) {
        pressedAfter.add(event.name);
        continue;
      }
      break;
    }
    if (newestRelease !== undefined && event.age_ms - newestRelease > CHORD_GAP_MS) break;
    newestRelease ??= event.age_ms;
    if (!pressedAfter.has(event.name)) released.add(event.name);
  }
  if (newestRelease === undefined) return [];
  return sortKeys([...released].filter((name) => !held.has(name)));
}

export function capLimit(width: number): number {
  if (width < 240) return 3;
  if (width < 400) return 5;
  return 8;
}

export function recentMouseEvents(preview: OutputPreview | undefined, ageMs: number): KeyMouseEvent[] {
  return (preview?.key_mouse?.recent ?? []).filter((e) => e.age_ms + ageMs <= RECENT_MOUSE_MS);
}

export type MouseButtonState = "held" | "released" | "idle";

export function mouseButtonState(name: string, preview: OutputPreview | undefined, recent: readonly KeyMouseEvent[]): MouseButtonState {
  if (preview?.key_mouse?.held?.includes(name)) return "held";
  if (recent.some((e) => e.kind === "button" && e.name === name && e.down === false)) return "released";
  return "idle";
}

export interface WheelSums {
  up: number;
  down: number;
  left: number;
  right: number;
}

export function wheelSums(recent: readonly KeyMouseEvent[]): WheelSums {
  const sums: WheelSums = { up: 0, down: 0, left: 0, right: 0 };
  for (const e of recent) {
    if (e.kind !== "wheel") continue;
    const [dx, dy] = e.delta ?? [0, 0];
    if (Number.isFinite(dy) && dy !== 0) {
      if (dy > 0) sums.up += Math.abs(dy);
      else sums.down += Math.abs(dy);
    }
    if (Number.isFinite(dx) && dx !== 0) {
      if (dx < 0) sums.left += Math.abs(dx);
      else sums.right += Math.abs(dx);
    }
  }
  return sums;
}

/** The mouse samples of the last 300 ms, from one sample before the first inside. */
export function trailWindow(samples: readonly MouseSample[] | undefined, ageMs: number): MouseSample[] {
  const list = samples ?? [];
  const first = list.findIndex((s) => (s.age_ms ?? 0) + ageMs <= TRAIL_MS);
  if (first < 0) return [];
  return list.slice(Math.max(0, first - 1));
}
