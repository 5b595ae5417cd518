// The overlay and sensor panels' values: the overlay record with its defaults and choices, and
// the sensor calibration with its mounting angles.
import type { ControllerOverlaySettings, MotionCalibration, Vec3 } from "../bridge/types";

export const OVERLAY_DEFAULTS: ControllerOverlaySettings = {
  enabled: false,
  obs_enabled: false,
  content: "key_mouse",
  width: 320,
  opacity: 100,
  position: "bottom_left",
  monitor: null,
  follow_motion: true,
};

/** The stored record, or the defaults; a stored record without content shows the controller. */
export function overlaySettings(stored: Partial<ControllerOverlaySettings> | null | undefined): ControllerOverlaySettings {
  if (!stored) return { ...OVERLAY_DEFAULTS };
  return { ...OVERLAY_DEFAULTS, ...stored, content: stored.content ?? "controller" };
}

export type DisplayMode = "off" | "desktop" | "obs" | "both";

export const displayModes: readonly { value: DisplayMode; label: string }[] = [
  { value: "off", label: "关闭" },
  { value: "desktop", label: "仅桌面" },
  { value: "obs", label: "仅 OBS" },
  { value: "both", label: "桌面和 OBS" },
];

export function displayMode(s: ControllerOverlaySettings): DisplayMode {
  if (s.enabled && s.obs_enabled) return "both";
  if (s.enabled) return "desktop";
  if (s.obs_enabled) return "obs";
  return "off";
}

export function withDisplayMode(s: ControllerOverlaySettings, mode: DisplayMode): ControllerOverlaySettings {
  return { ...s, enabled: mode === "desktop" || mode === "both", obs_enabled: mode === "obs" || mode === "both" };
}

const withStored = (choices: number[], stored: number) =>
  Number.isFinite(stored) && !choices.includes(stored) ? [...choices, stored] : choices;

export function sizeChoices(stored: number): number[] {
  return withStored([160, 240, 320, 400, 480, 640], stored).sort((a, b) => a - b);
}

export function opacityChoices(stored: number): number[] {
  return withStored([20, 40, 60, 80, 100], stored).sort((a, b) => b - a);
}

export const DEFAULT_CALIBRATION: MotionCalibration = {
  accel_offset: [0, 0, 0],
  accel_scale: [1, 1, 1],
  gyro_sign: [1, 1, 1],
  accel_sign: [1, 1, 1],
  mounting: [
    [1, 0, 0],
    [0, 1, 0],
    [0, 0, 1],
  ],
  gyro_noise_dps: 0,
  accel_noise_g: 0,
  accel_faces: [
    [null, null],
    [null, null],
    [null, null],
  ],
};

export const defaultCalibration = (): MotionCalibration => structuredClone(DEFAULT_CALIBRATION);

const DEG = 180 / Math.PI;

/** Roll, pitch and yaw in degrees of a mounting matrix (row by row). */
export function mountingAngles(m: MotionCalibration["mounting"]): Vec3 {
  const at = (r: number, c: number) => m[r]?.[c] ?? 0;
  // `|| 0` turns −0 into 0, so an untouched matrix never shows "−0".
  return [
    Math.atan2(at(2, 1), at(2, 2)) * DEG || 0,
    Math.asin(Math.min(1, Math.max(-1, -at(2, 0)))) * DEG || 0,
    Math.atan2(at(1, 0), at(0, 0)) * DEG || 0,
  ];
}

/** Rz(yaw) · Ry(pitch) · Rx(roll), tiny rounding noise cleared to exact zeros. */
export function mountingMatrix([roll, pitch, yaw]: Vec3): MotionCalibration["mounting"] {
  const [cx, sx] = [Math.cos(roll / DEG), Math.sin(roll / DEG)];
  const [cy, sy] = [Math.cos(pitch / DEG), Math.sin(pitch / DEG)];
  const [cz, sz] = [Math.cos(yaw / DEG), Math.sin(yaw / DEG)];
  const clean = (v: number) => (Math.abs(v) < 1e-12 ? 0 : v);
  const row = (...values: number[]) => values.map(clean) as Vec3;
  return [
    row(cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx),
    row(sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx),
    row(-sy, cy * sx, cy * cx),
  ];
}
