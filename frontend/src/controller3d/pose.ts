// The pure side of the 3D controller: orientation from the engine, the model's pose, how each
// input part moves and glows, easing and camera distance. The view only applies these.
import type { Finger } from "../bridge/types";
import { padButtonNames } from "../vocab/inputs";

/** A quaternion [x, y, z, w]. */
export type Quat = readonly [number, number, number, number];
export type Vec3 = readonly [number, number, number];

export const IDENTITY: Quat = [0, 0, 0, 1];

export function quatMultiply(a: Quat, b: Quat): Quat {
  const [ax, ay, az, aw] = a;
  const [bx, by, bz, bw] = b;
  return [
    aw * bx + ax * bw + ay * bz - az * by,
    aw * by - ax * bz + ay * bw + az * bx,
    aw * bz + ax * by - ay * bx + az * bw,
    aw * bw - ax * bx - ay * by - az * bz,
  ];
}

export function quatConjugate([x, y, z, w]: Quat): Quat {
  return [-x, -y, -z, w];
}

export function axisAngle(axis: "x" | "y" | "z", angle: number): Quat {
  const s = Math.sin(angle / 2);
  const c = Math.cos(angle / 2);
  return axis === "x" ? [s, 0, 0, c] : axis === "y" ? [0, s, 0, c] : [0, 0, s, c];
}

export function rotateVector(q: Quat, [vx, vy, vz]: Vec3): Vec3 {
  const [x, y, z, w] = quatMultiply(quatMultiply(q, [vx, vy, vz, 0]), quatConjugate(q));
  void w;
  return [x, y, z];
}

/** The status's sensor orientation as a unit quaternion, or none when it is unusable. */
export function orientationFromStatus(status: unknown): Quat | undefined {
  const motion = (status as { motion?: { orientation_quat?: unknown } } | null | undefined)?.motion;
  const q = motion?.orientation_quat;
  if (!Array.isArray(q) || q.length !== 4) return undefined;
  if (!q.every((v) => typeof v === "number" && Number.isFinite(v))) return undefined;
  const [x, y, z, w] = q as number[] as [number, number, number, number];
  const squared = x * x + y * y + z * z + w * w;
  if (squared <= 0.01) return undefined;
  const n = Math.sqrt(squared);
  return [x / n, y / n, z / n, w / n];
}

/** The orientation relative to the reference, with the sensor's axes carried to the model's. */
export function relativeModelPose(orientation: Quat, reference?: Quat): Quat {
  const t = reference ? quatMultiply(quatConjugate(reference), orientation) : orientation;
  return [-t[1], t[2], -t[0], t[3]];
}

/** Heading, pitch and roll in degrees of a model pose, each shown as 0 below 0.05°. */
export function poseAngles(pose: Quat): { heading: number; pitch: number; roll: number } {
  const forward = rotateVector(pose, [0, 0, -1]);
  const right = rotateVector(pose, [1, 0, 0]);
  const degrees = (rad: number) => {
    const d = (rad * 180) / Math.PI;
    return Math.abs(d) < 0.05 ? 0 : d;
  };
  return {
    heading: degrees(Math.atan2(forward[0], -forward[2])),
    pitch: degrees(Math.atan2(forward[1], Math.hypot(forward[0], forward[2]))),
    roll: degrees(Math.asin(Math.min(1, Math.max(-1, -right[1])))),
  };
}

/** Which pad button presses each part (touch points and sticks are handled on their own). */
export const partButtons: Readonly<Record<string, string>> = {
  a_button: "south",
  b_button: "east",
  x_button: "west",
  y_button: "north",
  dpad_up: "dpad_up",
  dpad_down: "dpad_down",
  dpad_left: "dpad_left",
  dpad_right: "dpad_right",
  start_button: "start",
  back_button: "back",
  guide_button: "guide",
  misc: "misc1",
  left_bumper: "left_shoulder",
  right_bumper: "right_shoulder",
  touchpad: "touchpad",
};

export interface PartInfo {
  name: string;
  /** The y extent of the part's bounding box. */
  height: number;
  /** The touch area [x, z] of a touch point. */
  touchSize?: readonly [number, number];
}

export interface PartState {
  /** Applied after the rest rotation. */
  rotation: Quat;
  /** Added to the rest position. */
  offset: Vec3;
  visible: boolean;
  glow: number;
}

export interface InputState {
  axes?: readonly number[] | null;
  buttons?: readonly boolean[] | null;
  touches?: readonly (readonly Finger[])[] | null;
}

const STICK_TILT = 0.35;
const STICK_CLICK_DROP = 0.035;
const TRIGGER_TURN = 0.4;
const BUMPER_TRAVEL = 0.04;
const TOUCH_SPAN = 0.9;

const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const REST: PartState = { rotation: IDENTITY, offset: [0, 0, 0], visible: true, glow: 0 };

export function partState(part: PartInfo, input: InputState | null | undefined): PartState {
  const axes = input?.axes ?? [];
  const axis = (i: number) => finite(axes[i]);
  const pressed = (button: string) => input?.buttons?.[padButtonNames.indexOf(button as (typeof padButtonNames)[number])] === true;
  const stick = /^(left|right)_(stick|ring|cap)$/.exec(part.name);
  if (stick) {
    const left = stick[1] === "left";
    const x = axis(left ? 0 : 2);
    const y = axis(left ? 1 : 3);
    const clicked = pressed(left ? "left_stick_click" : "right_stick_click");
    const rotation = quatMultiply(axisAngle("x", y * STICK_TILT), axisAngle("z", -x * STICK_TILT));
    const glow = stick[2] === "cap" ? (clicked ? 1 : 0) : Math.min(1, Math.hypot(x, y));
    return { rotation, offset: [0, clicked ? -STICK_CLICK_DROP : 0, 0], visible: true, glow };
  }
  if (part.name === "left_trigger" || part.name === "right_trigger") {
    const value = clamp(axis(part.name === "left_trigger" ? 4 : 5), 0, 1);
    return { rotation: axisAngle("x", -TRIGGER_TURN * value), offset: [0, 0, 0], visible: true, glow: value };
  }
  const touch = /^touch_point([12])$/.exec(part.name);
  if (touch) {
    const finger = input?.touches?.[0]?.[Number(touch[1]) - 1];
    if (finger?.active !== true) return { ...REST, visible: false };
    const [sx, sz] = part.touchSize ?? [0, 0];
    const fx = clamp(finite(finger.x), 0, 1);
    const fy = clamp(finite(finger.y), 0, 1);
    return { rotation: IDENTITY, offset: [(fx - 0.5) * sx * TOUCH_SPAN, 0, (fy - 0.5) * sz * TOUCH_SPAN], visible: true, glow: 1 };
  }
  const button = partButtons[part.name];
  if (button !== undefined && pressed(button)) {
    if (part.name === "left_bumper" || part.name === "right_bumper") {
      return { rotation: IDENTITY, offset: [0, 0, BUMPER_TRAVEL], visible: true, glow: 1 };
    }
    const sink = clamp(part.height * 0.25, 0.002, 0.012);
    return { rotation: IDENTITY, offset: [0, -sink, 0], visible: true, glow: 1 };
  }
  return REST;
}

/** How far the pivot moves towards the target pose in one frame of `deltaMs`. */
export function blendFactor(deltaMs: number, reducedMotion: boolean): number {
  if (reducedMotion) return 1;
  const delta = clamp(Number.isFinite(deltaMs) ? deltaMs : 16, 8, 32);
  return 1 - Math.exp(-delta / 35);
}

export function quatAngle(a: Quat, b: Quat): number {
  const dot = Math.abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
  return 2 * Math.acos(Math.min(1, dot));
}

export function slerp(a: Quat, b: Quat, t: number): Quat {
  let [bx, by, bz, bw] = b;
  let dot = a[0] * bx + a[1] * by + a[2] * bz + a[3] * bw;
  if (dot < 0) {
    [bx, by, bz, bw] = [-bx, -by, -bz, -bw];
    dot = -dot;
  }
  if (dot > 0.9995) {
    const q: Quat = [a[0] + (bx - a[0]) * t, a[1] + (by - a[1]) * t, a[2] + (bz - a[2]) * t, a[3] + (bw - a[3]) * t];
    const n = Math.hypot(...q);
    return [q[0] / n, q[1] / n, q[2] / n, q[3] / n];
  }
  const theta = Math.acos(dot);
  const s = Math.sin(theta);
  const wa = Math.sin((1 - t) * theta) / s;
  const wb = Math.sin(t * theta) / s;
  return [a[0] * wa + bx * wb, a[1] * wa + by * wb, a[2] * wa + bz * wb, a[3] * wa + bw * wb];
}

const SNAP = 0.001;

/** One easing step of the pivot; it snaps to the target once within 0.001 rad. */
export function easePose(current: Quat, target: Quat, deltaMs: number, reducedMotion: boolean): { pose: Quat; settled: boolean } {
  const next = slerp(current, target, blendFactor(deltaMs, reducedMotion));
  if (quatAngle(next, target) <= SNAP) return { pose: target, settled: true };
  return { pose: next, settled: false };
}

export const FIELD_OF_VIEW = 42;
const ELEVATION = 1.03;

/** The camera's position for a model of `radius` in an element of the given size. */
export function cameraPlacement(radius: number, width: number, height: number): { distance: number; position: Vec3 } | undefined {
  if (!(width > 0) || !(height > 0)) return undefined;
  const aspect = width / height;
  const half = ((FIELD_OF_VIEW / 2) * Math.PI) / 180;
  const limiting = Math.min(half, Math.atan(Math.tan(half) * aspect));
  const distance = (radius / Math.sin(limiting)) * 1.09;
  return { distance, position: [0, distance * Math.sin(ELEVATION), distance * Math.cos(ELEVATION)] };
}

/** The model file of each controller model. */
export const modelFiles = {
  xboxOne: "xbox-one",
  xbox360: "xbox-360",
  dualSense: "dualsense",
  dualShock4: "dualshock-4",
  switchPro: "switch-pro",
} as const;
