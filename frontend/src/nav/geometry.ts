// The decisions of controller navigation that need no document: which control a direction
// reaches, which zone comes next, how a value steps, and what "back" does.
import type { NavigationCommand } from "../bridge/types";

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type Direction = "up" | "down" | "left" | "right";

export const DIRECTIONS: readonly NavigationCommand[] = ["up", "down", "left", "right"];

export function isDirection(command: NavigationCommand): command is Direction {
  return DIRECTIONS.includes(command);
}

/** Index of the box a move from `from` reaches, or -1. */
export function bestCandidate(from: Box, candidates: readonly Box[], direction: Direction): number {
  const fx = from.x + from.width / 2;
  const fy = from.y + from.height / 2;
  let best = -1;
  let bestScore = Infinity;
  candidates.forEach((box, i) => {
    const dx = box.x + box.width / 2 - fx;
    const dy = box.y + box.height / 2 - fy;
    const horizontal = direction === "left" || direction === "right";
    const primary = (horizontal ? dx : dy) * (direction === "left" || direction === "up" ? -1 : 1);
    const cross = Math.abs(horizontal ? dy : dx);
    if (primary <= 4) return;
    const score = primary + 2.5 * cross;
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  return best;
}

/** The zone that previous_zone (-1) or next_zone (+1) moves to; no zone counts as the first. */
export function nextZone(zones: readonly string[], current: string | undefined, delta: 1 | -1): string | undefined {
  if (zones.length === 0) return undefined;
  const at = Math.max(0, current === undefined ? 0 : zones.indexOf(current));
  return zones[(at + delta + zones.length) % zones.length];
}

/** A number or range control's value after one adjusting step. */
export function adjustedValue(
  value: number,
  command: Direction,
  step: number | undefined,
  min: number | undefined,
  max: number | undefined,
): number {
  const sign = command === "left" || command === "down" ? -1 : 1;
  const size = command === "up" || command === "down" ? 10 : 1;
  let next = value + (step && step > 0 ? step : 1) * sign * size;
  if (min !== undefined) next = Math.max(min, next);
  if (max !== undefined) next = Math.min(max, next);
  return Math.round(next * 1e6) / 1e6;
}

export type BackEffect = "restoreValue" | "cancelDialog" | "closeSections" | "activateHome" | "focusHome";

export function backEffect(context: {
  adjusting: boolean;
  inDialog: boolean;
  openSections: number;
  onWorkbench: boolean;
}): BackEffect {
  if (context.adjusting) return "restoreValue";
  if (context.inDialog) return "cancelDialog";
  if (context.openSections > 0) return "closeSections";
  return context.onWorkbench ? "focusHome" : "activateHome";
}
