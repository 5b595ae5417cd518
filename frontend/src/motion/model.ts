// The motion tab's rules as pure edits of the gyro record: activation modes, smoothing presets,
// control modes, coordinate spaces and aiming axes, acceleration bounds, and the stability
// preview request. Every edit works on the profile the editor's update function hands over.
import type { Gyro, Profile } from "../bridge/types";
import { gyroPassThrough, pointerAiming, pointerSmoothing } from "../editor/gyro-summary";
import { MOTION_RANGES } from "./ranges";

type Obj = Record<string, unknown>;

export const obj = (value: unknown): Obj => (value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Obj) : {});
export const num = (value: unknown, fallback: number): number => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

/** The gyro record of a profile, created when missing, with the named sub-record. */
export function gyroOf(profile: Profile): Gyro {
  profile.gyro ??= {};
  return profile.gyro;
}

export function sub(record: Obj, key: string): Obj {
  const existing = record[key];
  if (existing !== null && typeof existing === "object" && !Array.isArray(existing)) return existing as Obj;
  const created: Obj = {};
  record[key] = created;
  return created;
}

/** Sets a dotted path below `gyro`, creating records on the way. */
export function setGyroPath(profile: Profile, path: string, value: unknown): void {
  const parts = path.split(".");
  let at = gyroOf(profile) as Obj;
  for (const part of parts.slice(0, -1)) at = sub(at, part);
  at[parts[parts.length - 1]!] = value;
}

export function gyroPath(gyro: Gyro | undefined, path: string): unknown {
  let at: unknown = gyro;
  for (const part of path.split(".")) at = obj(at)[part];
  return at;
}

// ---- activation ---------------------------------------------------------------------------------

export type ActivationMode = "always" | "hold" | "toggle";

export const ACTIVATION_MODES: readonly [ActivationMode, string][] = [
  ["always", "始终开启"],
  ["hold", "按住开启"],
  ["toggle", "按一下切换开关"],
];

export function activationMode(gyro: Gyro | undefined): ActivationMode {
  if (gyro?.activation === "always") return "always";
  return gyro?.activation_mode === "toggle" ? "toggle" : "hold";
}

export function setActivationMode(profile: Profile, mode: ActivationMode): void {
  const gyro = gyroOf(profile);
  if (mode === "always") {
    gyro.activation_mode = "hold";
    gyro.activation = "always";
    return;
  }
  gyro.activation_mode = mode;
  if (gyro.activation === "always") gyro.activation = gyro.pause_input === "left_trigger" ? "left_shoulder" : "left_trigger";
}

// ---- smoothing presets --------------------------------------------------------------------------

export type Preset = "linear" | 16 | 32;

export const PRESETS: readonly [Preset, string][] = [
  ["linear", "线性"],
  [16, "均衡"],
  [32, "更稳"],
];

export function isLinear(gyro: Gyro | undefined): boolean {
  const motion = obj(gyro?.motion);
  const jsm = obj(gyro?.jsm_response);
  const accel = obj(gyro?.acceleration);
  const accelLinear = num(accel.fast_multiplier, 1) === 1 && (accel.curve ?? "linear") === "linear";
  if (pointerAiming(gyro)) {
    const s = pointerSmoothing(gyro);
    return (
      s.threshold === 0 && !s.decay && !s.oneEuro && num(motion.cutoff_dps, 0) === 0 && num(jsm.cutoff_recovery_dps, 0) === 0 &&
      accelLinear && num(motion.angle_snap, 0) === 0 && num(motion.brake_strength, 0) === 0
    );
  }
  return (
    (motion.smoothing ?? "ema") === "ema" && num(gyro?.smoothing_ms, 0) === 0 && num(gyro?.noise_threshold, 0) === 0 && accelLinear &&
    ["noise_gate", "cutoff_dps", "recovery_ms", "angle_snap", "brake_strength"].every((key) => num(motion[key], 0) === 0)
  );
}

/** The preset the gyro matches, if any. */
export function presetOf(gyro: Gyro | undefined): Preset | undefined {
  if (isLinear(gyro)) return "linear";
  for (const n of [16, 32] as const) {
    if (pointerAiming(gyro)) {
      const s = pointerSmoothing(gyro);
      if (s.window === n && s.threshold === 60 && !s.decay && !s.oneEuro) return n;
    } else if ((obj(gyro?.motion).smoothing ?? "ema") === "ema" && num(gyro?.smoothing_ms, 0) === n) return n;
  }
  return undefined;
}

export function applyPreset(profile: Profile, preset: Preset): void {
  const gyro = gyroOf(profile);
  const pointer = pointerAiming(gyro);
  const motion = sub(gyro, "motion");
  if (preset === "linear") {
    gyro.smoothing_ms = 0;
    gyro.noise_threshold = 0;
    Object.assign(sub(gyro, "acceleration"), { fast_multiplier: 1, curve: "linear" });
    Object.assign(motion, { smoothing: "ema", noise_gate: 0, cutoff_dps: 0, recovery_ms: 0, angle_snap: 0, angle_snap_ease: false, brake_strength: 0 });
    if (pointer) {
      Object.assign(sub(gyro, "jsm_response"), { smooth_time_ms: 125, smooth_threshold_dps: 0, decay_smoothing: false, one_euro: false, cutoff_recovery_dps: 0 });
    }
    return;
  }
  if (pointer) {
    Object.assign(sub(gyro, "jsm_response"), { smooth_time_ms: preset, smooth_threshold_dps: 60, decay_smoothing: false, one_euro: false });
  } else {
    motion.smoothing = "ema";
    gyro.smoothing_ms = preset;
  }
}

// ---- control mode ---------------------------------------------------------------------------------

export const CONTROL_MODES: readonly [string, string][] = [
  ["pointer", "角速度瞄准"],
  ["steering", "姿态控制摇杆"],
  ["stick_rotation", "体感旋转摇杆方向"],
];

export function setControlMode(profile: Profile, mode: string): void {
  const gyro = gyroOf(profile);
  const motion = sub(gyro, "motion");
  motion.mode = mode;
  if (mode !== "pointer") {
    gyro.output = "right_stick";
    sub(motion, "edge").mode = "off";
  }
}

// ---- coordinate space and aiming axes -------------------------------------------------------------

export const POINTER_SPACES: readonly [string, string][] = [
  ["pitch_yaw", "本地坐标"],
  ["yaw_plus_roll", "偏航与横滚合成"],
  ["player", "玩家空间（转动）"],
  ["player_lean", "玩家空间（侧倾）"],
  ["world", "世界空间（转动）"],
  ["world_lean", "世界空间（侧倾）"],
];

export const POSTURE_SPACES: readonly [string, string][] = [
  ["pitch_yaw", "本地：俯仰与偏航"],
  ["pitch_roll", "本地：俯仰与横滚"],
  ["player", "玩家坐标"],
  ["world", "世界坐标"],
];

const POINTER_SHOWN: Readonly<Record<string, string>> = { pitch_roll: "pitch_yaw" };
const POSTURE_SHOWN: Readonly<Record<string, string>> = { player_lean: "player", world_lean: "world", yaw_plus_roll: "pitch_yaw" };

export function storedSpace(gyro: Gyro | undefined): string {
  const space = obj(gyro?.motion).space;
  return typeof space === "string" ? space : "pitch_yaw";
}

/** The entry a stored space shows as, with its name. */
export function shownSpace(gyro: Gyro | undefined, pointer: boolean): [string, string] {
  const stored = storedSpace(gyro);
  const shown = (pointer ? POINTER_SHOWN : POSTURE_SHOWN)[stored] ?? stored;
  const list = pointer ? POINTER_SPACES : POSTURE_SPACES;
  return list.find(([value]) => value === shown) ?? list[0]!;
}

export function setSpace(profile: Profile, space: string): void {
  const gyro = gyroOf(profile);
  const pointer = pointerAiming(gyro);
  const jsm = obj(gyro.jsm_response);
  // A stored pitch_roll aimed horizontally with the Z axis; keep that when leaving it.
  if (pointer && storedSpace(gyro) === "pitch_roll" && space !== "pitch_roll" && typeof jsm.mouse_x_axes !== "number") {
    sub(gyro, "jsm_response").mouse_x_axes = 4;
  }
  sub(gyro, "motion").space = space;
}

export const AXIS_SETS: readonly [number, string][] = [
  [0, "关闭"],
  [1, "X"],
  [2, "Y"],
  [4, "Z"],
  [3, "X + Y"],
  [5, "X + Z"],
  [6, "Y + Z"],
  [7, "X + Y + Z"],
];

export function aimAxes(gyro: Gyro | undefined): { x: number; y: number } {
  const jsm = obj(gyro?.jsm_response);
  return {
    x: num(jsm.mouse_x_axes, storedSpace(gyro) === "pitch_roll" ? 4 : 2),
    y: num(jsm.mouse_y_axes, 1),
  };
}

export const isLocalSpace = (space: string) => space === "pitch_yaw" || space === "pitch_roll" || space === "yaw_plus_roll";

// ---- acceleration ------------------------------------------------------------------------------------

/** The start speed stays below the full speed and the full speed above the start: they never meet. */
export function accelerationBounds(startDps: number, fullDps: number) {
  const start = MOTION_RANGES["acceleration.start_dps"];
  const full = MOTION_RANGES["acceleration.full_dps"];
  return {
    start: { min: start.min, max: Math.min(start.max, Math.ceil(fullDps) - 1) },
    full: { min: Math.floor(startDps) + 1, max: full.max },
  };
}

/**
 * Where the engine's shaped acceleration curve has the chart's two speeds, as x positions on the
 * chart; a speed the curve does not depend on has none. Every shaped curve leaves 1× at the start
 * speed. Only the linear, quadratic and jump curves reach the top multiplier at the full speed: the
 * natural, power and S curves are shaped by their own parameters alone. In pointer aiming the
 * quadratic and jump curves count the full speed above the start speed. At 1× the curve is flat
 * and neither speed applies.
 */
export function accelerationMarkers(gyro: Gyro | undefined): { start?: number; full?: number } {
  const a = obj(gyro?.acceleration);
  if (num(a.fast_multiplier, 1) <= 1) return {};
  const start = num(a.start_dps, MOTION_RANGES["acceleration.start_dps"].default);
  const full = num(a.full_dps, MOTION_RANGES["acceleration.full_dps"].default);
  const curve = shownCurve(gyro);
  if (curve === "linear") return { start, full };
  if (curve === "quadratic" || curve === "jump") return { start, full: pointerAiming(gyro) ? start + full : full };
  return { start };
}

export const ACCELERATION_CURVES: readonly [string, string][] = [
  ["linear", "线性"],
  ["natural", "自然"],
  ["power", "幂函数"],
  ["quadratic", "二次"],
  ["sigmoid", "S 曲线"],
  ["jump", "跳变"],
  ["custom", "自定义控制点"],
  ["bezier", "贝塞尔曲线"],
];

/** The curve the select shows: a stored custom curve shows as linear in pointer aiming. */
export function shownCurve(gyro: Gyro | undefined): string {
  const curve = String(obj(gyro?.acceleration).curve ?? "linear");
  return curve === "custom" && pointerAiming(gyro) ? "linear" : curve;
}

// ---- stability preview -----------------------------------------------------------------------------

const JSM_KEYS = ["cutoff_recovery_dps", "smooth_time_ms", "smooth_threshold_dps", "decay_smoothing", "one_euro"] as const;
const MOTION_KEYS = [
  "mode", "smoothing", "decay_threshold", "one_euro_cutoff", "one_euro_beta", "noise_gate", "cutoff_dps", "recovery_ms",
  "angle_snap", "angle_snap_ease", "brake_strength", "brake_threshold", "drift_correction",
] as const;

const pick = (record: Obj, keys: readonly string[]) => Object.fromEntries(keys.filter((k) => record[k] !== undefined).map((k) => [k, record[k]]));

/** The arguments of `preview_motion_stability`: only the fields the stability curves depend on. */
export function stabilityRequest(gyro: Gyro | undefined, sensorNoise: number | undefined) {
  return {
    gyro: {
      output: gyro?.output ?? "mouse",
      jsm_response: pick(obj(gyro?.jsm_response), JSM_KEYS),
      smoothing_ms: gyro?.smoothing_ms ?? 0,
      noise_threshold: gyro?.noise_threshold ?? 0,
      motion: pick(obj(gyro?.motion), MOTION_KEYS),
    },
    sensorNoise: sensorNoise ?? null,
  };
}

export { gyroPassThrough, pointerAiming, pointerSmoothing };
