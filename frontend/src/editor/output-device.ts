// The output device of the header: which targets the select offers and what choosing one does to
// the profile. The device always comes from the base profile; a pass-through gyro output follows
// the device in the base and in every layer.
import type { Profile } from "../bridge/types";

export const OUTPUT_CHOICES: readonly [string, string][] = [
  ["none", "键盘与鼠标"],
  ["xbox_360", "虚拟 Xbox 360"],
  ["dualshock_4", "虚拟 DualShock 4（PS4）"],
  ["dualsense", "虚拟 DualSense（PS5）"],
];

export const PASS_THROUGH_TITLE = "当前配置使用传感器直通，可切换到支持六轴输出的虚拟手柄。";

const isPassOutput = (value: unknown) => value === "ds4_imu" || value === "dualsense_imu";
type Obj = Record<string, unknown>;
const gyroOfSettings = (settings: unknown): Obj | undefined => {
  const gyro = (settings as Obj | undefined)?.gyro;
  return gyro !== null && typeof gyro === "object" ? (gyro as Obj) : undefined;
};

/** The base or any layer passes sensor data through. */
export function usesPassThrough(profile: Profile): boolean {
  return isPassOutput(profile.gyro?.output) || (profile.layers ?? []).some((layer) => isPassOutput(gyroOfSettings(layer.settings)?.output));
}

/** Targets the select disables. */
export function disabledOutputs(profile: Profile, vigemServes: boolean): Set<string> {
  if (!usesPassThrough(profile)) return new Set();
  const off = new Set(["none", "xbox_360"]);
  if (!vigemServes) off.add("dualshock_4");
  return off;
}

/** Whether the ViGEm backend serves virtual gamepads under these settings. */
export function vigemServes(settings: { output_backend?: string; gamepad_backend?: string } | undefined): boolean {
  return settings?.output_backend === "legacy" || (settings?.gamepad_backend ?? "vigem") === "vigem";
}

export function changeOutputDevice(profile: Profile, target: string): Profile {
  const next = structuredClone(profile);
  next.virtual_gamepad = target;
  if (target !== "none") next.gamepad_bindings ??= [];
  const pass = target === "dualshock_4" ? "ds4_imu" : target === "dualsense" ? "dualsense_imu" : undefined;
  if (pass) {
    if (next.gyro && isPassOutput(next.gyro.output)) next.gyro.output = pass;
    for (const layer of next.layers ?? []) {
      const gyro = gyroOfSettings(layer.settings);
      if (gyro && isPassOutput(gyro.output)) gyro.output = pass;
    }
  }
  return next;
}
