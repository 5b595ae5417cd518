import { describe, expect, it } from "vitest";
import {
  blendFactor,
  cameraPlacement,
  easePose,
  orientationFromStatus,
  partState,
  poseAngles,
  type Quat,
  quatAngle,
  relativeModelPose,
} from "./pose";

const S = Math.SQRT1_2;
const close = (actual: readonly number[], expected: readonly number[]) =>
  expected.forEach((v, i) => expect(actual[i]).toBeCloseTo(v, 9));
const status = (q: unknown) => ({ motion: { orientation_quat: q } });
const buttons = (...names: number[]) => {
  const flags = new Array<boolean>(26).fill(false);
  for (const i of names) flags[i] = true;
  return flags;
};

describe("orientation from the status", () => {
  it.each([
    ["three entries", [0, 0, 1], undefined],
    ["five entries", [0, 0, 0, 1, 0], undefined],
    ["near zero length", [0.01, 0, 0, 0.01], undefined],
    ["just below 0.01 squared", [0.06, 0.06, 0.05, 0], undefined],
    ["a non-finite entry", [0, Number.NaN, 0, 1], undefined],
    ["an infinite entry", [0, 0, Number.POSITIVE_INFINITY, 1], undefined],
    ["a text entry", [0, "0", 0, 1], undefined],
    ["not a list", "0,0,0,1", undefined],
    ["an unnormalised one", [0, 0, 0, 2], [0, 0, 0, 1]],
    ["just above the limit", [0.11, 0, 0, 0], [1, 0, 0, 0]],
  ])("%s", (_, q, expected) => {
    const result = orientationFromStatus(status(q));
    if (expected === undefined) expect(result).toBeUndefined();
    else close(result!, expected);
  });

  it("is none without motion or status", () => {
    expect(orientationFromStatus(null)).toBeUndefined();
    expect(orientationFromStatus({ motion: null })).toBeUndefined();
  });
});

describe("model pose", () => {
  it.each<[string, Quat, Quat | undefined, Quat]>([
    ["sensor yaw becomes model rotation about y", [0, 0, S, S], undefined, [0, S, 0, S]],
    ["sensor x and y swap and flip", [0.5, -0.5, 0.5, 0.5], undefined, [0.5, 0.5, -0.5, 0.5]],
    ["relative to itself is the rest pose", [0.5, -0.5, 0.5, 0.5], [0.5, -0.5, 0.5, 0.5], [0, 0, 0, 1]],
    // reference Rx(90°), orientation Rx(90°)·Rz(90°): the difference is Rz(90°).
    ["relative to a reference", [0.5, -0.5, 0.5, 0.5], [S, 0, 0, S], [0, S, 0, S]],
  ])("%s", (_, orientation, reference, expected) => {
    close(relativeModelPose(orientation, reference), expected);
  });

  it("reads heading, pitch and roll from a pose and rounds tiny angles to 0", () => {
    const yaw90: Quat = [0, S, 0, S];
    const angles = poseAngles(yaw90);
    expect(angles.heading).toBeCloseTo(-90, 9);
    expect(angles.pitch).toBe(0);
    expect(angles.roll).toBe(0);
    const pitchUp: Quat = [Math.sin(Math.PI / 12), 0, 0, Math.cos(Math.PI / 12)];
    expect(poseAngles(pitchUp).pitch).toBeCloseTo(30, 9);
    const tiny: Quat = [0, Math.sin(0.0002), 0, Math.cos(0.0002)];
    expect(poseAngles(tiny).heading).toBe(0);
  });
});

describe("part transforms", () => {
  const part = (name: string, height = 0.02) => ({ name, height });

  it("tilts a stick and its ring and cap by 0.35 rad per unit, glowing by the deflection", () => {
    const input = { axes: [1, 0, 0, 0, 0, 0], buttons: buttons() };
    for (const name of ["left_stick", "left_ring", "left_cap"]) {
      const state = partState(part(name), input);
      close(state.rotation, [0, 0, -Math.sin(0.175), Math.cos(0.175)]);
      expect(state.offset).toEqual([0, 0, 0]);
    }
    expect(partState(part("left_stick"), input).glow).toBe(1);
    expect(partState(part("left_cap"), input).glow).toBe(0);
    const pitched = partState(part("right_ring"), { axes: [0, 0, 0, -0.5, 0, 0] });
    close(pitched.rotation, [Math.sin(-0.0875), 0, 0, Math.cos(-0.0875)]);
    expect(pitched.glow).toBeCloseTo(0.5);
  });

  it("lowers stick, ring and cap on a click and lights only the cap fully", () => {
    const input = { axes: [0, 0, 0, 0, 0, 0], buttons: buttons(7) };
    const states = ["left_stick", "left_ring", "left_cap"].map((name) => partState(part(name), input));
    expect(states.map((s) => s.offset[1])).toEqual([-0.035, -0.035, -0.035]);
    expect(states.map((s) => s.glow)).toEqual([0, 0, 1]);
    expect(partState(part("right_cap"), input).offset[1]).toBe(0);
  });

  it.each([
    [0.5, 0.5],
    [1.7, 1],
    [-0.3, 0],
  ])("turns a trigger at %s by −0.4 × %s rad", (value, clamped) => {
    const state = partState(part("right_trigger"), { axes: [0, 0, 0, 0, 0, value] });
    close(state.rotation, [Math.sin(-0.2 * clamped), 0, 0, Math.cos(-0.2 * clamped)]);
    expect(state.glow).toBe(clamped);
  });

  it.each([
    ["a tall button sinks at most 0.012", 0.2, -0.012],
    ["a flat button sinks at least 0.002", 0.004, -0.002],
    ["a middle one by a quarter of its height", 0.02, -0.005],
  ])("%s", (_, height, sink) => {
    const state = partState(part("a_button", height), { buttons: buttons(0) });
    expect(state.offset[1]).toBeCloseTo(sink, 12);
    expect(state.glow).toBe(1);
    expect(partState(part("b_button", height), { buttons: buttons(0) }).glow).toBe(0);
  });

  it("moves a bumper along z instead of sinking it", () => {
    expect(partState(part("right_bumper"), { buttons: buttons(10) }).offset).toEqual([0, 0, 0.04]);
  });

  it("moves a touch point with its finger and hides it when the finger lifts", () => {
    const touchPart = { name: "touch_point2", height: 0.01, touchSize: [0.55, 0.28] as const };
    const finger = (active: boolean) => ({ touches: [[{ active: false, x: 0, y: 0 }, { active, x: 1, y: 0.25 }]] });
    const down = partState(touchPart, finger(true));
    expect(down.visible).toBe(true);
    close(down.offset, [0.5 * 0.55 * 0.9, 0, -0.25 * 0.28 * 0.9]);
    expect(down.glow).toBe(1);
    expect(partState(touchPart, finger(false)).visible).toBe(false);
    expect(partState({ ...touchPart, name: "touch_point1" }, finger(true)).visible).toBe(false);
    expect(partState(touchPart, {}).visible).toBe(false);
  });

  it("leaves shells at rest", () => {
    expect(partState(part("top_shell"), { buttons: buttons(0, 1, 2), axes: [1, 1, 1, 1, 1, 1] }).glow).toBe(0);
  });
});

describe("easing", () => {
  it("blends with a 35 ms time constant, clamped to 8..32 ms, or jumps with reduced motion", () => {
    expect(blendFactor(16, false)).toBeCloseTo(1 - Math.exp(-16 / 35), 12);
    expect(blendFactor(2, false)).toBeCloseTo(1 - Math.exp(-8 / 35), 12);
    expect(blendFactor(500, false)).toBeCloseTo(1 - Math.exp(-32 / 35), 12);
    expect(blendFactor(16, true)).toBe(1);
  });

  it("converges and snaps within 0.001 rad, or lands at once with reduced motion", () => {
    const target: Quat = [0, S, 0, S];
    let pose: Quat = [0, 0, 0, 1];
    let frames = 0;
    for (let settled = false; !settled; frames++) ({ pose, settled } = easePose(pose, target, 16, false));
    expect(pose).toEqual(target);
    expect(frames).toBeGreaterThan(5);
    expect(frames).toBeLessThan(60);
    const reduced = easePose([0, 0, 0, 1], target, 16, true);
    expect(reduced.settled).toBe(true);
    expect(quatAngle(reduced.pose, target)).toBeLessThan(1e-6);
  });
});

describe("camera distance", () => {
  it("uses the vertical half angle for a wide box", () => {
    const wide = cameraPlacement(1.2, 1000, 100)!;
    expect(wide.distance).toBeCloseTo((1.2 / Math.sin((21 * Math.PI) / 180)) * 1.09, 9);
    expect(wide.position[1]).toBeCloseTo(wide.distance * Math.sin(1.03), 9);
    expect(wide.position[2]).toBeCloseTo(wide.distance * Math.cos(1.03), 9);
  });

  it("uses the horizontal half angle for a tall box", () => {
    const half = Math.atan(Math.tan((21 * Math.PI) / 180) * 0.1);
    expect(cameraPlacement(1.2, 100, 1000)!.distance).toBeCloseTo((1.2 / Math.sin(half)) * 1.09, 9);
  });

  it("is skipped for an empty element", () => {
    expect(cameraPlacement(1, 0, 100)).toBeUndefined();
    expect(cameraPlacement(1, 100, 0)).toBeUndefined();
  });
});
