// What the workbench shows, as pure functions of the shell's state: whether live input is shown,
// the controller's state line, the pressed buttons and the profile's output and gyro mode.
import type { EngineStatus, InputDevice, Profile } from "../bridge/types";
import { gyroPassThrough, smoothingSummary } from "../editor/gyro-summary";
import { type Layout, layoutLabel, pressedControls } from "../controller/vocabulary";

const LIVE_STATES = new Set(["running", "observing", "navigating", "calibrating", "capturing", "capture_release"]);
export const MAX_PRESSED = 8;

export function usableDevice(device: InputDevice | undefined): boolean {
  return device !== undefined && device.gamepad && device.origin !== "virtual" && !device.open_error;
}

export function liveInput(device: InputDevice | undefined, status: EngineStatus | undefined): boolean {
  return usableDevice(device) && status !== undefined && LIVE_STATES.has(status.state) && status.device?.path === device?.path;
}

export function deviceStateText(device: InputDevice, live: boolean, status: EngineStatus | undefined): string {
  if (device.open_error) return "接口不可用";
  if (device.origin === "virtual") return "虚拟设备";
  if (live && status?.state === "navigating") return "手柄操作中";
  if (live) return "输入监测中";
  return "输入未开始";
}

/** The pressed controls by label: at most eight, then "+" and the number of further ones. */
export function pressedLabels(status: Pick<EngineStatus, "buttons" | "axes"> | undefined, layout: Layout): string[] {
  const labels = [...pressedControls(status)].map((name) => layoutLabel(name, layout));
  if (labels.length <= MAX_PRESSED) return labels;
  return [...labels.slice(0, MAX_PRESSED), `+${labels.length - MAX_PRESSED}`];
}

export const OUTPUT_NAMES: Readonly<Record<string, string>> = {
  dualsense: "DualSense",
  dualshock_4: "DualShock 4",
  xbox_360: "Xbox 360",
  none: "键盘与鼠标",
};

export function outputName(profile: Profile): string {
  return OUTPUT_NAMES[profile.virtual_gamepad ?? "none"] ?? "键盘与鼠标";
}

export function gyroModeText(profile: Profile): string {
  const gyro = profile.gyro;
  if (!gyro?.enabled) return "关闭";
  if (gyroPassThrough(gyro)) return gyro.output === "ds4_imu" ? "DS4 传感器直通" : "DualSense 传感器直通";
  const mode = (gyro.motion as { mode?: string } | undefined)?.mode;
  if (mode === "steering") return "姿态控制摇杆";
  if (mode === "stick_rotation") return "体感旋转摇杆方向";
  if (gyro.output === "right_stick") return "右摇杆瞄准";
  return "鼠标瞄准";
}

export interface Tuning {
  sensitivity?: string;
  smoothing: string;
}

export function tuningSummary(profile: Profile): Tuning | undefined {
  const gyro = profile.gyro;
  if (!gyro?.enabled) return undefined;
  const ms = smoothingSummary(gyro);
  const smoothing = ms === 0 ? "关闭" : `${ms} ms`;
  if (gyroPassThrough(gyro)) return { smoothing };
  const sensitivity = typeof gyro.sensitivity === "number" ? gyro.sensitivity : 1;
  const ratio = typeof gyro.vertical_ratio === "number" ? gyro.vertical_ratio : 1;
  return { sensitivity: `${sensitivity.toFixed(1)} / ${(sensitivity * ratio).toFixed(1)}`, smoothing };
}
