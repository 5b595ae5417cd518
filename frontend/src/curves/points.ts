// The rules of the point curve editors: moving, inserting, adding in the widest gap, removing and
// the inspector's checks, for the action, stick-mouse and acceleration domains and for the game
// curve, whose points also stay monotone and may carry a segment exponent.
import { clamp, DOMAINS, type Domain, gridAbove, gridBelow, quantise } from "./domains";
import { parseCurveText, type TextMessage } from "./text";

export type Point = number[];

export const INSPECTOR_MESSAGES = {
  range: "数值超出此轴范围。",
  between: "横坐标必须位于相邻控制点之间。",
} as const;

const isFixed = (domain: Domain, points: readonly Point[], index: number) =>
  DOMAINS[domain].fixedEnds && (index === 0 || index === points.length - 1);

function withXY(point: Point, x: number, y: number): Point {
  return point.length > 2 ? [x, y, ...point.slice(2)] : [x, y];
}

/** Where the point at `index` lands when dragged to (x, y). */
export function movePoint(domain: Domain, points: readonly Point[], index: number, x: number, y: number): Point[] {
  const rules = DOMAINS[domain];
  const next = points.map((p) => [...p]);
  const point = points[index];
  if (!point || isFixed(domain, points, index)) return next;
  const before = points[index - 1];
  const after = points[index + 1];
  const lo = before ? gridAbove(before[0]!, rules.qx) : 0;
  const hi = after ? gridBelow(after[0]!, rules.qx) : rules.xMax;
  const newX = lo > hi ? point[0]! : clamp(quantise(x, rules.qx), lo, hi);
  let newY = clamp(quantise(y, rules.qy), 0, rules.yMax);
  if (domain === "game") newY = clamp(newY, before ? before[1]! : 0, after ? after[1]! : rules.yMax);
  next[index] = withXY(point, newX, newY);
  return next;
}

export interface Insert {
  points: Point[];
  selected: number;
}

/** A press on the chart at (x, y): selects a point with that x, else inserts one when room is left. */
export function insertPoint(domain: Domain, points: readonly Point[], x: number, y: number): Insert | undefined {
  const rules = DOMAINS[domain];
  const qx = clamp(quantise(x, rules.qx), 0, rules.xMax);
  const existing = points.findIndex((p) => quantise(p[0]!, rules.qx) === qx);
  if (existing >= 0) return { points: points.map((p) => [...p]), selected: existing };
  if (points.length >= rules.limit) return undefined;
  const at = points.findIndex((p) => p[0]! > qx);
  const index = at < 0 ? points.length : at;
  let qy = clamp(quantise(y, rules.qy), 0, rules.yMax);
  if (domain === "game") {
    const before = points[index - 1];
    const after = points[index];
    qy = clamp(qy, before ? before[1]! : 0, after ? after[1]! : rules.yMax);
  }
  const next = points.map((p) => [...p]);
  next.splice(index, 0, [qx, qy]);
  return { points: next, selected: index };
}

/**
 * "添加控制点": the middle of the widest gap, counting the stretches from 0 to the first point
 * and from the last point to the axis end. The height is the previewed curve's value there when
 * known, else the mean of the gap's ends.
 */
export function addInWidestGap(domain: Domain, points: readonly Point[], valueAt?: (x: number) => number | undefined): Insert | undefined {
  const rules = DOMAINS[domain];
  if (points.length >= rules.limit || points.length === 0) return undefined;
  const first = points[0]!;
  const last = points[points.length - 1]!;
  const gaps: [number, number, number, number][] = [[0, first[0]!, first[1]!, first[1]!]];
  for (let i = 1; i < points.length; i++) gaps.push([points[i - 1]![0]!, points[i]![0]!, points[i - 1]![1]!, points[i]![1]!]);
  gaps.push([last[0]!, rules.xMax, last[1]!, last[1]!]);
  let widest = gaps[0]!;
  for (const gap of gaps) if (gap[1] - gap[0] > widest[1] - widest[0]) widest = gap;
  const x = quantise((widest[0] + widest[1]) / 2, rules.qx);
  if (!(x > widest[0] && x < widest[1])) return undefined;
  const known = valueAt?.(x);
  const y = known !== undefined && Number.isFinite(known) ? known : (widest[2] + widest[3]) / 2;
  const inserted = insertPoint(domain, points, x, y);
  return inserted && inserted.points.length > points.length ? inserted : undefined;
}

/** "删除选中点": only while more than two points remain, and never a fixed point. */
export function removePoint(domain: Domain, points: readonly Point[], index: number): Point[] | undefined {
  if (points.length <= 2 || index < 0 || index >= points.length || isFixed(domain, points, index)) return undefined;
  return points.filter((_, i) => i !== index).map((p) => [...p]);
}

export type InspectorResult = { ok: true; points: Point[] } | { ok: false; message: string };

/**
 * An exact entry for the selected point of a point curve (values in the axis unit: fractions
 * for fraction domains). Outside the axis, or x not strictly between the neighbours, is refused.
 */
export function inspectPoint(domain: Domain, points: readonly Point[], index: number, x: number, y: number): InspectorResult {
  const rules = DOMAINS[domain];
  const point = points[index];
  if (!point) return { ok: false, message: INSPECTOR_MESSAGES.between };
  if (!(x >= 0 && x <= rules.xMax && y >= 0 && y <= rules.yMax)) return { ok: false, message: INSPECTOR_MESSAGES.range };
  const before = points[index - 1];
  const after = points[index + 1];
  if ((before && !(x > before[0]!)) || (after && !(x < after[0]!))) return { ok: false, message: INSPECTOR_MESSAGES.between };
  const next = points.map((p) => [...p]);
  next[index] = withXY(point, x, y);
  return { ok: true, points: next };
}

/**
 * An edit in the game curve's inspector: the whole table, with the one value changed, must pass
 * the curve text rules. `field` is 0 (travel %), 1 (speed %) or 2 (exponent; empty is 1).
 */
export function inspectGamePoint(
  points: readonly Point[],
  index: number,
  field: 0 | 1 | 2,
  text: string,
): { ok: true; points: Point[] } | { ok: false; message: TextMessage; row?: number } {
  const percent = (v: number) => `${Math.round(v * 100 * 10000) / 10000}%`;
  const rows = points.map((p) => [percent(p[0] ?? 0), percent(p[1] ?? 0), p.length > 2 && p[2] !== 1 ? String(p[2]) : ""]);
  const row = rows[index];
  if (!row) return { ok: false, message: "count" };
  // Percent throughout: every travel and speed is marked, so the scale cannot flip to fractions.
  row[field] = field === 2 ? text.trim() : `${text.trim().replace(/[%％]$/, "")}%`;
  const result = parseCurveText(rows.map((r) => r.join(",")).join("\n"));
  return result.ok ? { ok: true, points: result.points } : result;
}

/** The y of sampled rows (x %, reference, y %) at fraction x, when a row lies within 0.00001. */
export function sampledValueAt(rows: readonly number[][] | undefined, x: number): number | undefined {
  const row = rows?.find((r) => Math.abs((r[0] ?? NaN) / 100 - x) <= 0.00001);
  return row ? (row[2] ?? NaN) / 100 : undefined;
}
