import { describe, expect, it } from "vitest";
import { viewRange } from "./domains";
import { addInWidestGap, insertPoint, inspectGamePoint, inspectPoint, movePoint, removePoint } from "./points";

const line = [[0, 0], [0.5, 0.5], [1, 1]];
const accel = [[0, 1], [100, 1], [400, 3]];
const game = [[0, 0], [0.4, 0.2], [0.8, 0.6], [1, 1]];

describe("point curve moves", () => {
  it.each([
    ["action: quantised to 0.001", "action", line, 1, [0.30049, 0.70051], [0.3, 0.701]],
    ["action: x stops one quantum inside the neighbour", "action", line, 1, [1.2, 0.5], [0.999, 0.5]],
    ["action: y clamped to the range", "action", line, 1, [0.5, 1.4], [0.5, 1]],
    ["action: an end point moves", "action", line, 0, [0.2, 0.1], [0.2, 0.1]],
    ["stick: an end point is fixed", "stick", line, 2, [0.7, 0.2], [1, 1]],
    ["acceleration: 0.1 on x and 0.01 on y", "acceleration", accel, 1, [123.456, 1.234], [123.5, 1.23]],
    ["acceleration: the last point reaches the axis end", "acceleration", accel, 2, [5000, 12], [4000, 10]],
    ["acceleration: x stays when the neighbours leave no room", "acceleration", [[0, 1], [0.1, 2], [0.2, 3]], 1, [0.15, 2], [0.1, 2]],
    ["game: y held between the neighbours", "game", game, 1, [0.5, 0.9], [0.5, 0.6]],
    ["game: ends fixed", "game", game, 0, [0.1, 0.1], [0, 0]],
  ] as const)("%s", (_, domain, points, index, [x, y], want) => {
    expect(movePoint(domain, points as never, index, x, y)[index]).toEqual(want);
  });

  it("keeps a game point's segment exponent", () => {
    expect(movePoint("game", [[0, 0], [0.4, 0.2, 2], [1, 1]], 1, 0.5, 0.3)[1]).toEqual([0.5, 0.3, 2]);
  });
});

describe("point curve inserts", () => {
  it.each([
    ["a new x inserts in order", "action", line, [0.25, 0.1], { points: [[0, 0], [0.25, 0.1], [0.5, 0.5], [1, 1]], selected: 1 }],
    ["an existing x selects", "action", line, [0.5004, 0.9], { points: line, selected: 1 }],
    ["game: y clamped between the neighbours", "game", game, [0.6, 0.9], { points: [[0, 0], [0.4, 0.2], [0.6, 0.6], [0.8, 0.6], [1, 1]], selected: 2 }],
  ] as const)("%s", (_, domain, points, [x, y], want) => {
    expect(insertPoint(domain, points as never, x, y)).toEqual(want);
  });

  it("a 33rd point does nothing, and the 257th of a game curve neither", () => {
    const full = Array.from({ length: 32 }, (_, i) => [i * 100, 1]);
    expect(insertPoint("acceleration", full, 50, 2)).toBeUndefined();
    expect(addInWidestGap("acceleration", full)).toBeUndefined();
    const fullGame = Array.from({ length: 256 }, (_, i) => [i / 255, i / 255]);
    expect(insertPoint("game", fullGame, 0.0021, 0.5)).toBeUndefined();
  });
});

describe("adding in the widest gap", () => {
  it.each([
    ["an inner gap, height from the mean", "action", [[0, 0], [0.2, 0.2], [1, 1]], undefined, [0.6, 0.6]],
    ["the stretch before the first point", "acceleration", [[3000, 1], [3500, 2]], undefined, [1500, 1]],
    ["the stretch after the last point", "acceleration", [[0, 1], [500, 2]], undefined, [2250, 2]],
    ["height from the preview when known", "action", [[0, 0], [0.2, 0.2], [1, 1]], () => 0.42, [0.6, 0.42]],
  ] as const)("%s", (_, domain, points, valueAt, want) => {
    const result = addInWidestGap(domain, points as never, valueAt);
    expect(result?.points[result.selected]).toEqual(want);
  });
});

describe("removing and the inspector", () => {
  it.each([
    ["an inner point", "action", line, 1, [[0, 0], [1, 1]]],
    ["down to two points: refused", "action", [[0, 0], [1, 1]], 0, undefined],
    ["a fixed end: refused", "stick", [[0, 0], [0.5, 0.5], [1, 1]], 0, undefined],
  ] as const)("removes %s", (_, domain, points, index, want) => {
    expect(removePoint(domain, points as never, index)).toEqual(want);
  });

  it.each([
    ["a value in range", 1, [0.3, 0.2], { ok: true, points: [[0, 0], [0.3, 0.2], [1, 1]] }],
    ["y above the axis", 1, [0.3, 1.2], { ok: false, message: "数值超出此轴范围。" }],
    ["x on the neighbour", 1, [1, 0.2], { ok: false, message: "横坐标必须位于相邻控制点之间。" }],
  ] as const)("inspector: %s", (_, index, [x, y], want) => {
    expect(inspectPoint("action", line, index, x, y)).toEqual(want);
  });

  it.each([
    ["a travel inside the neighbours", 1, 0, "50", { ok: true, points: [[0, 0], [0.5, 0.2], [0.8, 0.6], [1, 1]] }],
    ["an exponent", 1, 2, "2", { ok: true, points: [[0, 0], [0.4, 0.2, 2], [0.8, 0.6], [1, 1]] }],
    ["a travel past the next point", 1, 0, "90", { ok: false, message: "order", row: 3 }],
    ["an exponent on the end", 3, 2, "2", { ok: false, message: "lastExponent" }],
    ["a text", 2, 1, "0x10", { ok: false, message: "range", row: 3 }],
  ] as const)("game inspector: %s", (_, index, field, text, want) => {
    expect(inspectGamePoint(game, index, field, text)).toEqual(want);
  });
});

describe("view range", () => {
  it.each([
    ["fraction domains are fixed", "action", [[0, 0], [0.1, 0.1]], false, { x: 1, y: 1 }],
    ["acceleration fits in powers of two", "acceleration", [[0, 1], [300, 2.5]], false, { x: 400, y: 4 }],
    ["acceleration never beyond the axis", "acceleration", [[0, 1], [3900, 9]], false, { x: 4000, y: 10 }],
    ["the full range on request", "acceleration", [[0, 1], [300, 2.5]], true, { x: 4000, y: 10 }],
  ] as const)("%s", (_, domain, points, full, want) => {
    expect(viewRange(domain, points as never, full)).toEqual(want);
  });
});
