import { describe, expect, it } from "vitest";
import { withCurveModel } from "./ActionCurve";
import { pointsToBezier } from "./convert";

describe("motion action curve model", () => {
  it("converts the points to Bezier when switching, and keeps a stored Bezier curve", () => {
    const binding = { name: "", input: "imu_pitch", output: "key:W", range: 90, threshold: 0.5, mode: "hold" as const, turbo_ms: 100, curve: [[0, 0], [0.5, 0.2], [1, 1]] };
    expect(withCurveModel(binding, "bezier").curve_bezier).toEqual(pointsToBezier(binding.curve));
    const stored = [[0, 0], [0.2, 0.2], [0.8, 0.8], [1, 1]];
    expect(withCurveModel({ ...binding, curve_bezier: stored }, "bezier").curve_bezier).toBe(stored);
    expect(withCurveModel(binding, "points").curve).toBe(binding.curve);
  });
});
