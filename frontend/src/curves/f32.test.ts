import { describe, expect, it } from "vitest";
import { f32, nextToward, stepInward } from "./f32";

const MIN_SUB = 2 ** -149;

describe("single-precision steps", () => {
  it.each([
    ["upwards from 1", 1, 2, 1 + 2 ** -23],
    ["downwards from 1", 1, 0, 1 - 2 ** -24],
    ["upwards from 0.5", 0.5, 1, 0.5 + 2 ** -24],
    ["downwards from a negative", -1, -2, -(1 + 2 ** -23)],
    ["towards zero from a negative", -1, 0, -(1 - 2 ** -24)],
    ["off zero upwards", 0, 1, MIN_SUB],
    ["off zero downwards", 0, -1, -MIN_SUB],
    ["from the smallest subnormal to zero", MIN_SUB, 0, 0],
    ["equal ends", 0.25, 0.25, 0.25],
  ])("%s", (_, from, to, want) => {
    expect(nextToward(from, to)).toBe(want);
  });

  it("rounds a double first, so the step is a single-precision neighbour", () => {
    const bound = 0.3;
    const inward = stepInward(bound, 0);
    expect(inward).toBe(f32(inward));
    expect(inward).toBeLessThan(f32(bound));
    expect(nextToward(inward, 1)).toBe(f32(bound));
  });

  it("refuses NaN", () => {
    expect(nextToward(NaN, 1)).toBeNaN();
  });
});
