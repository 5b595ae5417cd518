// Conversions between curve forms: point lists (with segment exponents) to Bezier curves, the fit
// of sampled acceleration to a Bezier curve, the points that the power parameters of the game
// stick response imply, and the batches in which exponent shapes are fetched.
import { f32 } from "./f32";

export type Point = number[];

/** Each segment becomes one cubic whose handles follow the segment's exponent. */
export function pointsToBezier(points: readonly Point[]): Point[] {
  if (points.length === 0) return [];
  const out: Point[] = [[points[0]![0]!, points[0]![1]!]];
  for (let i = 1; i < points.length; i++) {
    const [x0, y0] = points[i - 1]! as [number, number];
    const e = points[i - 1]![2] ?? 1;
    const [x1, y1] = points[i]! as [number, number];
    const dx = x1 - x0;
    const dy = y1 - y0;
    let a = 1 / 3;
    let b = 2 / 3;
    if (e !== 1) {
      const d = (1 / 3) ** e;
      const h = (2 / 3) ** e;
      a = Math.min(1, Math.max(0, 3 * d - 1.5 * h + 1 / 3));
      b = Math.min(1, Math.max(0, 3 * h - 1.5 * d - 5 / 6));
    }
    out.push([x0 + dx / 3, y0 + dy * a], [x0 + (2 * dx) / 3, y0 + dy * b], [x1, y1]);
  }
  return out;
}

export const FIT_TOLERANCE = 0.005;
export const FIT_MAX_ROWS = 16;
export const ACCEL_X_MAX = 4000;

/**
 * Sampled acceleration rows [speed, reference, multiplier] as a Bezier curve: the rows up to
 * 4000 °/s with rising speed; starting from the ends, the row farthest from the line between its
 * chosen neighbours joins while it is farther than 0.005 and fewer than 16 rows are chosen.
 */
export function fitAcceleration(rows: readonly number[][]): Point[] | undefined {
  const usable: [number, number][] = [];
  for (const row of rows) {
    const x = row[0];
    const y = row[2];
    if (x === undefined || y === undefined || !Number.isFinite(x) || !Number.isFinite(y) || x > ACCEL_X_MAX) continue;
    if (usable.length > 0 && !(x > usable[usable.length - 1]![0])) continue;
    usable.push([x, y]);
  }
  if (usable.length < 2) return undefined;
  const chosen = new Set<number>([0, usable.length - 1]);
  while (chosen.size < FIT_MAX_ROWS) {
    const sorted = [...chosen].sort((a, b) => a - b);
    let best = -1;
    let bestDistance = FIT_TOLERANCE;
    for (let k = 1; k < sorted.length; k++) {
      const [lx, ly] = usable[sorted[k - 1]!]!;
      const [rx, ry] = usable[sorted[k]!]!;
      for (let i = sorted[k - 1]! + 1; i < sorted[k]!; i++) {
        const [x, y] = usable[i]!;
        const distance = Math.abs(y - (ly + ((ry - ly) * (x - lx)) / (rx - lx)));
        if (distance > bestDistance) {
          bestDistance = distance;
          best = i;
        }
      }
    }
    if (best < 0) break;
    chosen.add(best);
  }
  return pointsToBezier([...chosen].sort((a, b) => a - b).map((i) => [...usable[i]!]));
}

/**
 * The game curve the power parameters describe: inner deadzone n, outer o' = 1 − outer (single
 * precision) and exponent s (0 counts as 1).
 */
export function powerDerivedPoints(inner: number, outer: number, unpower: number): Point[] {
  const n = inner;
  const o = f32(1 - f32(outer));
  const s = unpower === 0 ? 1 : unpower;
  if (n === 0 && o === 1 && s === 1) return [[0, 0], [1, 1]];
  const points: Point[] = [];
  if (n > 0) points.push([0, 0]);
  points.push(s !== 1 ? [n, 0, s] : [n, 0]);
  points.push([o, 1]);
  if (o < 1) points.push([1, 1]);
  return points;
}

export const SHAPE_BATCH = 8;

/** The exponents (other than 1) of a game curve's segments that still lack a shape, at most 8. */
export function missingShapes(points: readonly Point[], cached: ReadonlyMap<number, unknown>): number[] {
  const wanted: number[] = [];
  for (const p of points.slice(0, -1)) {
    const e = p[2];
    if (e === undefined || e === 1 || cached.has(e) || wanted.includes(e)) continue;
    wanted.push(e);
  }
  return wanted.slice(0, SHAPE_BATCH);
}
