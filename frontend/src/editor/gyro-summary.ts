// Summaries of a profile's gyro settings that several views show: whether the gyro passes sensor
// data through, whether it aims by angular speed, and the smoothing that pointer aiming applies.
import type { Gyro } from "../bridge/types";

type Obj = Record<string, unknown>;
const obj = (value: unknown): Obj => (value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Obj) : {});
const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const bool = (value: unknown): boolean | undefined => (typeof value === "boolean" ? value : undefined);

export function gyroPassThrough(gyro: Gyro | undefined): boolean {
  return gyro?.output === "ds4_imu" || gyro?.output === "dualsense_imu";
}

export function pointerAiming(gyro: Gyro | undefined): boolean {
  return !gyroPassThrough(gyro) && obj(gyro?.motion).mode === "pointer";
}

export interface PointerSmoothing {
  window: number;
  threshold: number;
  decay: boolean;
  oneEuro: boolean;
}

/** The smoothing of pointer aiming: its own fields, else what the general smoothing implies. */
export function pointerSmoothing(gyro: Gyro | undefined): PointerSmoothing {
  const jsm = obj(gyro?.jsm_response);
  const motion = obj(gyro?.motion);
  const smoothingMs = num(gyro?.smoothing_ms) ?? 0;
  const general = smoothingMs > 0 && motion.smoothing !== "one_euro";
  return {
    window: num(jsm.smooth_time_ms) ?? (general ? smoothingMs : 125),
    threshold: num(jsm.smooth_threshold_dps) ?? (general ? (num(motion.decay_threshold) ?? 0) : 0),
    decay: bool(jsm.decay_smoothing) ?? motion.smoothing === "decay",
    oneEuro: bool(jsm.one_euro) ?? motion.smoothing === "one_euro",
  };
}

/** The smoothing time the workbench shows, in ms (0 is off). */
export function smoothingSummary(gyro: Gyro | undefined): number {
  if (gyroPassThrough(gyro)) return num(obj(gyro?.ds4_imu_filter).smoothing_ms) ?? 0;
  if (pointerAiming(gyro)) {
    const smoothing = pointerSmoothing(gyro);
    return smoothing.threshold > 0 ? smoothing.window : 0;
  }
  return num(gyro?.smoothing_ms) ?? 0;
}
