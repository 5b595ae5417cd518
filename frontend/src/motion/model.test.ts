import { describe, expect, it } from "vitest";
import type { Gyro, Profile } from "../bridge/types";
import {
  accelerationBounds, accelerationMarkers, activationMode, aimAxes, applyPreset, presetOf, setActivationMode, setControlMode, setSpace, shownSpace, stabilityRequest,
} from "./model";

const profile = (gyro: Gyro): Profile => ({ name: "p", actions: [], gyro: structuredClone(gyro) });
const pointer = { enabled: true, output: "mouse", motion: { mode: "pointer" } };
const posture = { enabled: true, output: "right_stick", motion: { mode: "steering" } };

function edit(gyro: Gyro, change: (p: Profile) => void): Gyro {
  const p = profile(gyro);
  change(p);
  return p.gyro!;
}

describe("activation modes", () => {
  it.each([
    ["always", { activation: "left_trigger", activation_mode: "toggle" }, "always", { activation: "always", activation_mode: "hold" }],
    ["back to hold", { activation: "always", activation_mode: "hold" }, "hold", { activation: "left_trigger", activation_mode: "hold" }],
    ["back to hold with the trigger as pause", { activation: "always", pause_input: "left_trigger" }, "hold", { activation: "left_shoulder", activation_mode: "hold", pause_input: "left_trigger" }],
    ["toggle keeps a chosen input", { activation: "north", activation_mode: "hold" }, "toggle", { activation: "north", activation_mode: "toggle" }],
  ] as const)("%s", (_, gyro, mode, want) => {
    const result = edit(gyro, (p) => setActivationMode(p, mode));
    expect(result).toEqual(want);
    expect(activationMode(result)).toBe(mode);
  });
});

describe("smoothing presets", () => {
  it.each([
    ["balanced in pointer aiming", pointer, 16, { jsm_response: { smooth_time_ms: 16, smooth_threshold_dps: 60, decay_smoothing: false, one_euro: false } }],
    ["steadier outside pointer aiming", posture, 32, { smoothing_ms: 32, motion: { mode: "steering", smoothing: "ema" } }],
  ] as const)("%s", (_, gyro, preset, want) => {
    const result = edit({ ...gyro, smoothing_ms: 7 }, (p) => applyPreset(p, preset));
    expect(result).toMatchObject(want);
    expect(presetOf(result)).toBe(preset);
    if (gyro === pointer) expect(result.smoothing_ms).toBe(7);
  });

  it.each([
    ["linear in pointer aiming", pointer],
    ["linear outside it", posture],
  ] as const)("%s resets to and detects the linear state", (_, gyro) => {
    const noisy = { ...gyro, smoothing_ms: 20, noise_threshold: 1, acceleration: { fast_multiplier: 2, curve: "power" }, motion: { ...gyro.motion, angle_snap: 5, brake_strength: 0.5, smoothing: "decay" } };
    expect(presetOf(noisy)).toBeUndefined();
    expect(presetOf(edit(noisy, (p) => applyPreset(p, "linear")))).toBe("linear");
  });

  it.each([
    ["pointer window 16 threshold 60", { ...pointer, jsm_response: { smooth_time_ms: 16, smooth_threshold_dps: 60 } }, 16],
    ["pointer window 16 with one euro", { ...pointer, jsm_response: { smooth_time_ms: 16, smooth_threshold_dps: 60, one_euro: true } }, undefined],
    ["pointer from general smoothing", { ...pointer, smoothing_ms: 32, motion: { mode: "pointer", smoothing: "ema", decay_threshold: 60 } }, 32],
    ["posture ema 16", { ...posture, smoothing_ms: 16 }, 16],
    ["posture decay 16", { ...posture, smoothing_ms: 16, motion: { mode: "steering", smoothing: "decay" } }, undefined],
  ] as const)("detects %s", (_, gyro, want) => {
    expect(presetOf(gyro as Gyro)).toBe(want);
  });
});

describe("control modes", () => {
  it.each([
    ["steering", "steering", { output: "right_stick", motion: { mode: "steering", edge: { mode: "off" } } }],
    ["stick rotation", "stick_rotation", { output: "right_stick", motion: { mode: "stick_rotation", edge: { mode: "off" } } }],
    ["pointer keeps the output", "pointer", { output: "mouse", motion: { mode: "pointer", edge: { mode: "on" } } }],
  ] as const)("%s", (_, mode, want) => {
    expect(edit({ output: "mouse", motion: { mode: "pointer", edge: { mode: "on" } } }, (p) => setControlMode(p, mode))).toEqual(want);
  });
});

describe("coordinate spaces", () => {
  it.each([
    ["pointer: stored pitch_roll", pointer, "pitch_roll", true, "本地坐标"],
    ["pointer: world lean", pointer, "world_lean", true, "世界空间（侧倾）"],
    ["posture: player lean", posture, "player_lean", false, "玩家坐标"],
    ["posture: world lean", posture, "world_lean", false, "世界坐标"],
    ["posture: yaw plus roll", posture, "yaw_plus_roll", false, "本地：俯仰与偏航"],
    ["posture: pitch roll", posture, "pitch_roll", false, "本地：俯仰与横滚"],
  ] as const)("%s shows as its name", (_, gyro, space, isPointer, name) => {
    expect(shownSpace({ ...gyro, motion: { ...gyro.motion, space } }, isPointer)[1]).toBe(name);
  });

  it.each([
    ["leaving pitch_roll without axes stores mouse_x_axes 4", { ...pointer, motion: { mode: "pointer", space: "pitch_roll" } }, 4],
    ["leaving pitch_roll keeps chosen axes", { ...pointer, motion: { mode: "pointer", space: "pitch_roll" }, jsm_response: { mouse_x_axes: 2 } }, 2],
    ["from another space nothing is stored", { ...pointer, motion: { mode: "pointer", space: "world" } }, undefined],
    ["outside pointer aiming nothing is stored", { ...posture, motion: { mode: "steering", space: "pitch_roll" } }, undefined],
  ] as const)("%s", (_, gyro, want) => {
    const result = edit(gyro as Gyro, (p) => setSpace(p, "pitch_yaw"));
    expect((result.jsm_response as { mouse_x_axes?: number } | undefined)?.mouse_x_axes).toBe(want);
    expect((result.motion as { space: string }).space).toBe("pitch_yaw");
  });

  it("aims with Z for pitch_roll and Y otherwise unless stored", () => {
    expect(aimAxes({ motion: { space: "pitch_roll" } })).toEqual({ x: 4, y: 1 });
    expect(aimAxes({ motion: { space: "pitch_yaw" } })).toEqual({ x: 2, y: 1 });
    expect(aimAxes({ jsm_response: { mouse_x_axes: 7, mouse_y_axes: 0 } })).toEqual({ x: 7, y: 0 });
  });
});

describe("acceleration bounds", () => {
  it.each([
    [30, 200, { start: { min: 0, max: 199 }, full: { min: 31, max: 2000 } }],
    [30.5, 200.5, { start: { min: 0, max: 200 }, full: { min: 31, max: 2000 } }],
    [0, 1500, { start: { min: 0, max: 1000 }, full: { min: 1, max: 2000 } }],
    [999, 1000, { start: { min: 0, max: 999 }, full: { min: 1000, max: 2000 } }],
  ])("start %d, full %d", (start, full, want) => {
    const bounds = accelerationBounds(start, full);
    expect(bounds).toEqual(want);
    // Whatever is chosen inside the bounds, the start stays below the full speed.
    expect(bounds.start.max).toBeLessThan(full);
    expect(bounds.full.min).toBeGreaterThan(start);
  });
});

describe("stability request", () => {
  it("changes its JSON only when a field it depends on changes", () => {
    const base = { ...pointer, sensitivity: 1, jsm_response: { smooth_time_ms: 16 } };
    const key = (g: Gyro, noise?: number) => JSON.stringify(stabilityRequest(g, noise));
    expect(key({ ...base, sensitivity: 3 })).toBe(key(base));
    expect(key({ ...base, counts_per_degree: 40, acceleration: { curve: "power" } })).toBe(key(base));
    expect(key({ ...base, jsm_response: { smooth_time_ms: 32 } })).not.toBe(key(base));
    expect(key({ ...base, motion: { mode: "pointer", brake_strength: 0.5 } })).not.toBe(key(base));
    expect(key(base, 0.2)).not.toBe(key(base));
    expect(stabilityRequest(base, undefined).sensorNoise).toBeNull();
  });
});

describe("acceleration chart markers", () => {
  const accel = (curve: string, fast: number, mode = "steering") => ({ motion: { mode }, acceleration: { curve, fast_multiplier: fast, start_dps: 40, full_dps: 180 } });
  it.each([
    ["linear", accel("linear", 2), { start: 40, full: 180 }],
    ["a custom curve shown as linear in pointer aiming", accel("custom", 2, "pointer"), { start: 40, full: 180 }],
    ["quadratic", accel("quadratic", 2), { start: 40, full: 180 }],
    ["quadratic in pointer aiming, full speed above the start", accel("quadratic", 2, "pointer"), { start: 40, full: 220 }],
    ["jump in pointer aiming", accel("jump", 3, "pointer"), { start: 40, full: 220 }],
    ["the S curve, shaped without the full speed", accel("sigmoid", 2), { start: 40 }],
    ["natural", accel("natural", 2, "pointer"), { start: 40 }],
    ["power", accel("power", 2), { start: 40 }],
    ["1×, flat", accel("linear", 1), {}],
    ["nothing set", {}, {}],
  ])("%s", (_, gyro, want) => {
    expect(accelerationMarkers(gyro as Gyro)).toEqual(want);
  });
});
