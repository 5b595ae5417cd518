// The curve domains: axis ranges, point limits, quantisation and which points are fixed.
export type Domain = "action" | "stick" | "stick_mouse" | "acceleration" | "game";

export interface DomainRules {
  xMax: number;
  yMax: number;
  /** Points of a point curve, or anchors of a Bezier curve. */
  limit: number;
  /** The first and last point (anchor) cannot move or be removed. */
  fixedEnds: boolean;
  qx: number;
  qy: number;
  /** The axes are fractions shown in percent. */
  percent: boolean;
}

export const DOMAINS: Readonly<Record<Domain, DomainRules>> = {
  action: { xMax: 1, yMax: 1, limit: 32, fixedEnds: false, qx: 0.001, qy: 0.001, percent: true },
  stick: { xMax: 1, yMax: 1, limit: 32, fixedEnds: true, qx: 0.001, qy: 0.001, percent: true },
  stick_mouse: { xMax: 1, yMax: 1, limit: 32, fixedEnds: true, qx: 0.001, qy: 0.001, percent: true },
  acceleration: { xMax: 4000, yMax: 10, limit: 32, fixedEnds: false, qx: 0.1, qy: 0.01, percent: false },
  game: { xMax: 1, yMax: 1, limit: 256, fixedEnds: true, qx: 0.001, qy: 0.001, percent: true },
};

const decimals = (q: number) => Math.max(0, -Math.floor(Math.log10(q) + 1e-9));

/** Rounds to the quantum, without binary noise in the result. */
export function quantise(value: number, q: number): number {
  return Number((Math.round(value / q) * q).toFixed(decimals(q)));
}

/** The grid value strictly above `value`, and strictly below. */
export function gridAbove(value: number, q: number): number {
  return Number(((Math.floor(Number((value / q).toFixed(6))) + 1) * q).toFixed(decimals(q)));
}

export function gridBelow(value: number, q: number): number {
  return Number(((Math.ceil(Number((value / q).toFixed(6))) - 1) * q).toFixed(decimals(q)));
}

export const clamp = (value: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, value));

/**
 * The view range of a chart: fixed for fraction domains; for acceleration, unless the full range
 * is asked for, each axis fits the curve in powers of two of its base.
 */
export function viewRange(domain: Domain, points: readonly number[][], full: boolean): { x: number; y: number } {
  const rules = DOMAINS[domain];
  if (domain !== "acceleration" || full) return { x: rules.xMax, y: rules.yMax };
  const fit = (largest: number, base: number, max: number) => Math.min(max, base * 2 ** Math.ceil(Math.log2(Math.max(1, (1.2 * largest) / base))));
  return {
    x: fit(Math.max(0, ...points.map((p) => p[0] ?? 0)), 100, rules.xMax),
    y: fit(Math.max(0, ...points.map((p) => p[1] ?? 0)), 1, rules.yMax),
  };
}
