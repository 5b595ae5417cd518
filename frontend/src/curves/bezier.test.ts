import { describe, expect, it } from "vitest";
import { applySegmentText, moveBezierPoint, monotone, parseSegmentText, removeAnchor, segmentText, SplitTracker } from "./bezier";
import { f32, nextToward } from "./f32";

// Two segments: (0,0) → (0.5,0.4) → (1,1).
const curve = [[0, 0], [0.1, 0.1], [0.3, 0.3], [0.5, 0.4], [0.6, 0.5], [0.8, 0.8], [1, 1]];

describe("Bezier anchors", () => {
  it("stop one single-precision step short of the neighbour", () => {
    const moved = moveBezierPoint("action", curve, 3, 2, 0.4);
    expect(moved[3]![0]).toBe(nextToward(1, -Infinity));
    expect(moved[3]![0]).toBe(f32(1) - 2 ** -24);
    const back = moveBezierPoint("action", curve, 3, -5, 0.4);
    expect(back[3]![0]).toBe(nextToward(0, Infinity));
  });

  it("take the handles of both segments along on x in proportion", () => {
    const moved = moveBezierPoint("action", curve, 3, 0.6, 0.4);
    // Handles before: 0.1 and 0.3 of 0..0.5 → 0.2 and 0.6 of the span; after: 0.2 and 0.6 of 0.5..1.
    expect(moved[1]![0]).toBeCloseTo(0.12, 12);
    expect(moved[2]![0]).toBeCloseTo(0.36, 12);
    expect(moved[4]![0]).toBeCloseTo(0.68, 12);
    expect(moved[5]![0]).toBeCloseTo(0.84, 12);
  });

  it("outside the game domain shift only the next handles on y, within the range", () => {
    const moved = moveBezierPoint("action", curve, 3, 0.5, 0.6);
    expect(moved.map((p) => Math.round(p[1]! * 1e9) / 1e9)).toEqual([0, 0.1, 0.5, 0.6, 0.7, 0.8, 1]);
    const clamped = moveBezierPoint("acceleration", [[0, 1], [10, 2], [20, 9.5], [30, 9.8], [40, 10], [50, 10], [60, 10]], 3, 30, 10);
    expect(clamped[2]![1]).toBeCloseTo(9.7, 12);
    expect(clamped[4]![1]).toBe(10);
  });

  it("in the game domain stay between the neighbours' y, with handles in proportion on y", () => {
    const moved = moveBezierPoint("game", curve, 3, 0.5, 1.5);
    expect(moved[3]).toEqual([0.5, 1]);
    expect(moved[2]![1]).toBeCloseTo(0.75, 12);
    expect(moved[4]![1]).toBe(1);
  });

  it("are fixed at the ends of the game and stick-mouse curves", () => {
    expect(moveBezierPoint("game", curve, 0, 0.2, 0.2)[0]).toEqual([0, 0]);
    expect(moveBezierPoint("stick_mouse", curve, 6, 0.9, 0.9)[6]).toEqual([1, 1]);
    expect(moveBezierPoint("action", curve, 6, 0.9, 0.9)[6]).toEqual([0.9, 0.9]);
  });
});

describe("Bezier handles and monotone segments", () => {
  it.each([
    ["straight", [0, 1 / 3, 2 / 3, 1], true],
    ["handles at the ends", [0, 0, 1, 1], true],
    ["crossed but inside", [0, 0.9, 0.1, 1], true],
    ["first handle behind the start", [0, -0.1, 0.5, 1], false],
    ["second handle past the end", [0, 0.5, 1.2, 1], false],
    ["doubled back inside", [0, 1, 0, 1], true],
    ["flat segment", [0.5, 0.5, 0.5, 0.5], true],
  ] as const)("monotone test: %s", (_, [p0, p1, p2, p3], want) => {
    expect(monotone(p0, p1, p2, p3)).toBe(want);
  });

  it.each([
    ["a handle past its segment stays at the anchor's x", "action", 1, [0.7, 0.2], [0.5, 0.2]],
    ["a handle in the game domain stays between the anchors' y", "game", 4, [0.7, 0.2], [0.7, 0.4]],
    ["outside the game domain y may leave the anchors' range", "action", 4, [0.7, 0.2], [0.7, 0.2]],
    ["y is held to the domain's range", "action", 4, [0.7, 1.3], [0.7, 1]],
  ] as const)("%s", (_, domain, index, [x, y], want) => {
    expect(moveBezierPoint(domain, curve, index, x, y)[index]).toEqual(want);
  });

  it("clamps both handles when an anchor's move would make the segment double back", () => {
    // The second segment's first handle sits far left; moving the anchor right past it leaves the
    // segment non-monotone until both handles are clamped into the anchors' range.
    const odd = [[0, 0], [0.1, 0.1], [0.2, 0.2], [0.3, 0.3], [0.3, 0.9], [0.31, 0.95], [1, 1]];
    const moved = moveBezierPoint("game", odd, 0 + 3, 0.3, 0.3);
    expect(monotone(moved[3]![1]!, moved[4]![1]!, moved[5]![1]!, moved[6]![1]!)).toBe(true);
  });

  it("removes an inner anchor with its handles and keeps the merged segment monotone", () => {
    const removed = removeAnchor("action", [[0, 0], [0.4, 0], [0.45, 0.3], [0.5, 0.5], [0.55, 0.7], [0.2, 1], [1, 1]], 3);
    expect(removed).toEqual([[0, 0], [0.4, 0], [0.2, 1], [1, 1]]);
    expect(removeAnchor("action", curve, 0)).toBeUndefined();
    expect(removeAnchor("action", curve, 6)).toBeUndefined();
    expect(removeAnchor("action", curve, 2)).toBeUndefined();
  });
});

describe("segment text", () => {
  it("shows the handles normalised to the segment's box", () => {
    expect(segmentText(curve, 0)).toBe("cubic-bezier(0.2, 0.25, 0.6, 0.75)");
    expect(segmentText([[0, 0.5], [0.2, 0.5], [0.4, 0.5], [1, 0.5]], 0)).toBeUndefined();
  });

  it.each([
    ["the wrapper", "cubic-bezier(0.25, 0.1, 0.25, 1)", [0.25, 0.1, 0.25, 1]],
    ["bare numbers", "0.25,0.1,0.25,1", [0.25, 0.1, 0.25, 1]],
    ["full-width commas", "0.25，0.1，0.25，1", [0.25, 0.1, 0.25, 1]],
    ["three numbers", "0.25, 0.1, 0.25", undefined],
    ["a word", "0.25, a, 0.25, 1", undefined],
    ["Infinity", "0.25, Infinity, 0.25, 1", undefined],
    ["an unclosed wrapper", "cubic-bezier(0.25, 0.1, 0.25, 1", undefined],
  ] as const)("parses %s", (_, text, want) => {
    expect(parseSegmentText(text)).toEqual(want);
  });

  it.each([
    ["in range", "action", "0.2, 0.2, 0.8, 0.8", true],
    ["x outside [0, 1]", "action", "1.2, 0.2, 0.8, 0.8", false],
    ["y outside [0, 1] is fine outside the game domain when the handle stays in range", "action", "0.2, -0.5, 0.8, 0.8", true],
    ["y outside [0, 1] in the game domain", "game", "0.2, -0.5, 0.8, 0.8", false],
    ["a handle below the y range", "action", "0.2, -2, 0.8, 0.8", false],
  ] as const)("applies %s", (_, domain, text, ok) => {
    expect(applySegmentText(domain, curve, 1, text) !== undefined).toBe(ok);
  });
});

describe("split bookkeeping", () => {
  it("drops superseded results and results for a curve that changed meanwhile", () => {
    const splits = new SplitTracker();
    const first = splits.start(curve);
    const second = splits.start(curve);
    expect(splits.finish(first, curve)).toBe(false);
    expect(splits.running).toBe(true);
    expect(splits.finish(second, curve)).toBe(true);
    expect(splits.running).toBe(false);
    const third = splits.start(curve);
    expect(splits.finish(third, moveBezierPoint("action", curve, 3, 0.55, 0.4))).toBe(false);
  });
});
