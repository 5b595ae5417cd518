import { describe, expect, it } from "vitest";
import { fitAcceleration, missingShapes, pointsToBezier, powerDerivedPoints } from "./convert";
import { f32 } from "./f32";

describe("points to Bezier", () => {
  it("keeps a straight segment's handles at thirds for exponent 1", () => {
    const round = (points: number[][]) => points.map((p) => p.map((v) => Math.round(v * 1e9) / 1e9));
    expect(round(pointsToBezier([[0, 0], [0.6, 0.3], [1, 1]]))).toEqual(round([
      [0, 0], [0.2, 0.1], [0.4, 0.2], [0.6, 0.3],
      [0.6 + 0.4 / 3, 0.3 + 0.7 / 3], [0.6 + 0.8 / 3, 0.3 + 1.4 / 3], [1, 1],
    ]));
  });

  it("bends the handles by the segment's exponent", () => {
    const [, h1, h2, end] = pointsToBezier([[0, 0, 2], [1, 1]]);
    // d = 1/9, h = 4/9: a = 1/3 − 2/3 + 1/3 = 0, b = 4/3 − 1/6 − 5/6 = 1/3.
    expect(h1![1]).toBeCloseTo(0, 12);
    expect(h2![1]).toBeCloseTo(1 / 3, 12);
    expect(end).toEqual([1, 1]);
  });
});

describe("acceleration fit", () => {
  it("keeps rows up to 4000 °/s with rising speed, and needs two", () => {
    expect(fitAcceleration([[0, 1, 1]])).toBeUndefined();
    expect(fitAcceleration([[0, 1, 1], [0, 1, 2], [5000, 1, 3]])).toBeUndefined();
    expect(fitAcceleration([[0, 1, 1], [4000, 1, 2], [4100, 1, 3]])).toEqual(pointsToBezier([[0, 1], [4000, 2]]));
  });

  it("adds rows only while they leave the line by more than 0.005", () => {
    const straight = Array.from({ length: 50 }, (_, i) => [i * 10, 1, 1 + i * 0.01 + (i % 2 ? 0.004 : 0)]);
    expect(fitAcceleration(straight)).toHaveLength(4);
    const bent = [[0, 1, 1], [100, 1, 1], [200, 1, 2], [300, 1, 2]];
    expect(fitAcceleration(bent)?.filter((_, i) => i % 3 === 0)).toEqual([[0, 1], [100, 1], [200, 2], [300, 2]]);
  });

  it("chooses at most 16 rows", () => {
    const wiggly = Array.from({ length: 200 }, (_, i) => [i * 10, 1, 1 + Math.sin(i) * 0.5]);
    const anchors = (fitAcceleration(wiggly)!.length - 1) / 3 + 1;
    expect(anchors).toBe(16);
  });
});

describe("power-derived game points", () => {
  it.each([
    ["no deadzones, exponent 1", [0, 0, 1], [[0, 0], [1, 1]]],
    ["exponent 0 counts as 1", [0, 0, 0], [[0, 0], [1, 1]]],
    ["exponent only", [0, 0, 2], [[0, 0, 2], [1, 1]]],
    ["inner deadzone", [0.1, 0, 1], [[0, 0], [0.1, 0], [1, 1]]],
    ["outer deadzone in single precision", [0, 0.1, 1], [[0, 0], [f32(1 - f32(0.1)), 1], [1, 1]]],
    ["everything", [0.1, 0.2, 1.5], [[0, 0], [0.1, 0, 1.5], [f32(1 - f32(0.2)), 1], [1, 1]]],
  ] as const)("%s", (_, [inner, outer, s], want) => {
    expect(powerDerivedPoints(inner, outer, s)).toEqual(want);
  });
});

describe("exponent shapes", () => {
  it("asks for at most 8 distinct missing exponents, skipping 1, the end and cached ones", () => {
    const points = Array.from({ length: 14 }, (_, i) => [i / 13, i / 13, i === 13 ? 7 : 1 + (i % 11) * 0.5]);
    const cached = new Map<number, unknown>([[1.5, []]]);
    const batch = missingShapes(points, cached);
    expect(batch).toEqual([2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5]);
    for (const e of batch) cached.set(e, []);
    expect(missingShapes(points, cached)).toEqual([6]);
  });
});
