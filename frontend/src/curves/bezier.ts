// The rules of the Bezier editor on a piecewise cubic curve of 3n + 1 points (anchors at indices
// divisible by 3): moving anchors and handles, keeping every segment monotone, removing an
// anchor, the segment's cubic-bezier text, and the bookkeeping that drops superseded splits.
import { clamp, DOMAINS, type Domain } from "./domains";
import { nextToward } from "./f32";
import { strictNumber } from "./text";

export type Point = number[];

export const isAnchor = (index: number) => index % 3 === 0;
export const anchorCount = (points: readonly Point[]) => Math.floor((points.length - 1) / 3) + 1;

const copyAll = (points: readonly Point[]) => points.map((p) => [...p]);

/** The monotone test of one axis: the derivative's quadratic never dips below zero. */
export function monotone(p0: number, p1: number, p2: number, p3: number): boolean {
  return p1 >= p0 && p2 <= p3 && p2 - p1 >= -Math.sqrt(Math.max(0, (p1 - p0) * (p3 - p2)));
}

/** Keeps segment `s` monotone on x (and y in the game domain) by clamping its handles into the anchors' range. */
export function enforceSegment(domain: Domain, points: Point[], s: number): void {
  const a = 3 * s;
  if (!points[a + 3]) return;
  const axes = domain === "game" ? [0, 1] : [0];
  for (const axis of axes) {
    const p0 = points[a]![axis]!;
    const p3 = points[a + 3]![axis]!;
    if (monotone(p0, points[a + 1]![axis]!, points[a + 2]![axis]!, p3)) continue;
    for (const h of [a + 1, a + 2]) points[h]![axis] = clamp(points[h]![axis]!, Math.min(p0, p3), Math.max(p0, p3));
  }
}

function anchorFixed(domain: Domain, points: readonly Point[], index: number): boolean {
  return DOMAINS[domain].fixedEnds && (index === 0 || index === points.length - 1);
}

/** Where the anchor lands: strictly inside its neighbours' x by one single-precision step. */
export function anchorBounds(domain: Domain, points: readonly Point[], index: number) {
  const rules = DOMAINS[domain];
  const before = points[index - 3];
  const after = points[index + 3];
  return {
    xLo: before ? nextToward(before[0]!, Infinity) : 0,
    xHi: after ? nextToward(after[0]!, -Infinity) : rules.xMax,
    yLo: domain === "game" && before ? before[1]! : 0,
    yHi: domain === "game" && after ? after[1]! : rules.yMax,
  };
}

function moveAnchor(domain: Domain, points: readonly Point[], index: number, x: number, y: number): Point[] {
  const next = copyAll(points);
  if (anchorFixed(domain, points, index)) return next;
  const old = points[index]!;
  const b = anchorBounds(domain, points, index);
  const nx = b.xLo > b.xHi ? old[0]! : clamp(x, b.xLo, b.xHi);
  const ny = clamp(y, b.yLo, b.yHi);
  next[index] = [nx, ny];
  const rules = DOMAINS[domain];
  // Handles of both adjacent segments follow in proportion to their place between the anchors.
  for (const [a0, a1] of [
    [index - 3, index],
    [index, index + 3],
  ] as const) {
    if (!points[a0] || !points[a1]) continue;
    const o0 = points[a0]!;
    const o1 = points[a1]!;
    const n0 = next[a0]!;
    const n1 = next[a1]!;
    for (const h of [a0 + 1, a0 + 2]) {
      const handle = points[h]!;
      const tx = o1[0]! === o0[0]! ? (h - a0) / 3 : (handle[0]! - o0[0]!) / (o1[0]! - o0[0]!);
      next[h]![0] = n0[0]! + tx * (n1[0]! - n0[0]!);
      if (domain === "game") {
        const ty = o1[1]! === o0[1]! ? (h - a0) / 3 : (handle[1]! - o0[1]!) / (o1[1]! - o0[1]!);
        next[h]![1] = n0[1]! + ty * (n1[1]! - n0[1]!);
      } else if (Math.abs(h - index) === 1) {
        next[h]![1] = clamp(handle[1]! + (ny - old[1]!), 0, rules.yMax);
      }
    }
  }
  if (index >= 3) enforceSegment(domain, next, index / 3 - 1);
  if (index + 3 < points.length) enforceSegment(domain, next, index / 3);
  return next;
}

function moveHandle(domain: Domain, points: readonly Point[], index: number, x: number, y: number): Point[] {
  const next = copyAll(points);
  const s = Math.floor(index / 3);
  const a0 = points[3 * s]!;
  const a1 = points[3 * s + 3]!;
  const yLo = domain === "game" ? Math.min(a0[1]!, a1[1]!) : 0;
  const yHi = domain === "game" ? Math.max(a0[1]!, a1[1]!) : DOMAINS[domain].yMax;
  next[index] = [clamp(x, a0[0]!, a1[0]!), clamp(y, yLo, yHi)];
  enforceSegment(domain, next, s);
  return next;
}

/** A drag of any point of the curve to (x, y). */
export function moveBezierPoint(domain: Domain, points: readonly Point[], index: number, x: number, y: number): Point[] {
  if (!points[index]) return copyAll(points);
  return isAnchor(index) ? moveAnchor(domain, points, index, x, y) : moveHandle(domain, points, index, x, y);
}

/** Removes an inner anchor with its two handles; the merged segment is made monotone again. */
export function removeAnchor(domain: Domain, points: readonly Point[], index: number): Point[] | undefined {
  if (!isAnchor(index) || index === 0 || index >= points.length - 1) return undefined;
  const next = copyAll(points);
  next.splice(index - 1, 3);
  enforceSegment(domain, next, (index - 3) / 3);
  return next;
}

// ---- the segment's cubic-bezier text ----------------------------------------------------------------

export const SEGMENT_MESSAGE = "请输入四个逗号分隔的数值，手柄需位于允许的坐标范围内。";

const round = (v: number) => String(Math.round(v * 10000) / 10000);

/** "cubic-bezier(x1, y1, x2, y2)" of segment `s`, or undefined for a segment without height. */
export function segmentText(points: readonly Point[], s: number): string | undefined {
  const a0 = points[3 * s];
  const a1 = points[3 * s + 3];
  if (!a0 || !a1) return undefined;
  const w = a1[0]! - a0[0]!;
  const h = a1[1]! - a0[1]!;
  if (h === 0 || w === 0) return undefined;
  const h1 = points[3 * s + 1]!;
  const h2 = points[3 * s + 2]!;
  const values = [(h1[0]! - a0[0]!) / w, (h1[1]! - a0[1]!) / h, (h2[0]! - a0[0]!) / w, (h2[1]! - a0[1]!) / h];
  return `cubic-bezier(${values.map(round).join(", ")})`;
}

/** Reads the four numbers, with or without the cubic-bezier( ) wrapper. */
export function parseSegmentText(text: string): number[] | undefined {
  let body = text.trim();
  const wrapped = /^cubic-bezier\s*\((.*)\)$/i.exec(body);
  if (wrapped) body = wrapped[1] ?? "";
  const cells = body.split(/[,，]/);
  if (cells.length !== 4) return undefined;
  const values = cells.map((c) => strictNumber(c));
  return values.every((v) => v !== undefined) ? (values as number[]) : undefined;
}

/** Applies the text to segment `s`, or returns undefined when it breaks the rules. */
export function applySegmentText(domain: Domain, points: readonly Point[], s: number, text: string): Point[] | undefined {
  const values = parseSegmentText(text);
  const a0 = points[3 * s];
  const a1 = points[3 * s + 3];
  if (!values || !a0 || !a1 || a1[1]! === a0[1]!) return undefined;
  const [x1, y1, x2, y2] = values as [number, number, number, number];
  const unit = (v: number) => v >= 0 && v <= 1;
  if (!unit(x1) || !unit(x2)) return undefined;
  if (domain === "game" && (!unit(y1) || !unit(y2))) return undefined;
  const w = a1[0]! - a0[0]!;
  const h = a1[1]! - a0[1]!;
  const hy1 = a0[1]! + y1 * h;
  const hy2 = a0[1]! + y2 * h;
  const yMax = DOMAINS[domain].yMax;
  if (hy1 < 0 || hy1 > yMax || hy2 < 0 || hy2 > yMax) return undefined;
  const next = copyAll(points);
  next[3 * s + 1] = [a0[0]! + x1 * w, hy1];
  next[3 * s + 2] = [a0[0]! + x2 * w, hy2];
  return next;
}

// ---- splits -------------------------------------------------------------------------------------------

/**
 * Adding an anchor asks the program to split the curve. Only the newest request counts, and only
 * while the curve is still the one it was asked for.
 */
export class SplitTracker {
  private serial = 0;
  private pending?: { serial: number; points: string };

  start(points: readonly Point[]): number {
    this.pending = { serial: ++this.serial, points: JSON.stringify(points) };
    return this.serial;
  }

  get running(): boolean {
    return this.pending !== undefined;
  }

  /** True when the result of request `serial` may replace `current`; ends the request either way. */
  finish(serial: number, current: readonly Point[]): boolean {
    const pending = this.pending;
    if (!pending || pending.serial !== serial) return false;
    this.pending = undefined;
    return pending.points === JSON.stringify(current);
  }

  cancel(): void {
    this.pending = undefined;
  }
}
