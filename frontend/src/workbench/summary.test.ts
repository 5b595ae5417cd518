import { describe, expect, it } from "vitest";
import type { EngineStatus, Gyro, InputDevice, Profile } from "../bridge/types";
import { device, status } from "../../e2e/fake/fixtures";
import { pointerSmoothing, smoothingSummary } from "../editor/gyro-summary";
import { deviceStateText, gyroModeText, liveInput, pressedLabels, tuningSummary } from "./summary";

const profile = (gyro: Gyro, virtual_gamepad = "none"): Profile => ({ name: "p", actions: [], gyro, virtual_gamepad });

describe("workbench", () => {
  it("shows nine pressed buttons as eight labels and +1", () => {
    const buttons = new Array<boolean>(26).fill(false);
    for (let i = 0; i < 9; i++) buttons[i] = true;
    const labels = pressedLabels({ buttons, axes: [0, 0, 0, 0, 0, 0] }, "xbox");
    expect(labels).toHaveLength(9);
    expect(labels[0]).toBe("A / 南键");
    expect(labels[8]).toBe("+1");
    expect(pressedLabels({ buttons: buttons.map((_, i) => i < 8), axes: [0, 0, 0, 0, 0, 0] }, "xbox")).not.toContain("+0");
  });

  it.each<[string, Partial<InputDevice>, Partial<EngineStatus>, boolean, string]>([
    ["a live physical controller", {}, { state: "observing" }, true, "输入监测中"],
    ["gamepad mode", {}, { state: "navigating" }, true, "手柄操作中"],
    ["an idle engine", {}, { state: "idle" }, false, "输入未开始"],
    ["a virtual device", { origin: "virtual" }, { state: "running" }, false, "虚拟设备"],
    ["an open error", { open_error: "busy" }, { state: "running" }, false, "接口不可用"],
    ["another device in the status", {}, { state: "running", device: device({ path: "other" }) }, false, "输入未开始"],
  ])("%s", (_, deviceChanges, statusChanges, live, text) => {
    const d = device(deviceChanges);
    const s = status({ device: d, ...statusChanges });
    expect(liveInput(d, s)).toBe(live);
    expect(deviceStateText(d, liveInput(d, s), s)).toBe(text);
  });

  it.each<[string, Gyro, string, string | undefined, string]>([
    ["off", { enabled: false }, "none", "关闭", ""],
    ["DS4 pass-through", { enabled: true, output: "ds4_imu", ds4_imu_filter: { smoothing_ms: 8 } }, "dualshock_4", "DS4 传感器直通", "8 ms"],
    ["steering", { enabled: true, output: "right_stick", motion: { mode: "steering" }, smoothing_ms: 0 }, "xbox_360", "姿态控制摇杆", "关闭"],
    ["right stick", { enabled: true, output: "right_stick", sensitivity: 2, vertical_ratio: 0.75, smoothing_ms: 16 }, "xbox_360", "右摇杆瞄准", "16 ms"],
    [
      "pointer aiming with a threshold",
      { enabled: true, output: "mouse", motion: { mode: "pointer" }, jsm_response: { smooth_time_ms: 32, smooth_threshold_dps: 60 } },
      "none",
      "鼠标瞄准",
      "32 ms",
    ],
    ["pointer aiming without a threshold", { enabled: true, output: "mouse", motion: { mode: "pointer" }, smoothing_ms: 0 }, "none", "鼠标瞄准", "关闭"],
  ])("gyro %s", (_, gyro, target, mode, smoothing) => {
    const p = profile(gyro, target);
    expect(gyroModeText(p)).toBe(mode);
    expect(tuningSummary(p)?.smoothing ?? "").toBe(smoothing);
  });

  it("prints the two sensitivities with one decimal", () => {
    expect(tuningSummary(profile({ enabled: true, sensitivity: 2, vertical_ratio: 0.75 }))?.sensitivity).toBe("2.0 / 1.5");
    expect(tuningSummary(profile({ enabled: true, output: "dualsense_imu" }))?.sensitivity).toBeUndefined();
  });
});

describe("pointer smoothing", () => {
  it.each<[string, Gyro, ReturnType<typeof pointerSmoothing>]>([
    ["its own fields", { jsm_response: { smooth_time_ms: 40, smooth_threshold_dps: 30, decay_smoothing: true, one_euro: false } }, { window: 40, threshold: 30, decay: true, oneEuro: false }],
    ["the general smoothing", { smoothing_ms: 20, motion: { smoothing: "decay", decay_threshold: 90 } }, { window: 20, threshold: 90, decay: true, oneEuro: false }],
    ["one euro instead", { smoothing_ms: 20, motion: { smoothing: "one_euro", decay_threshold: 90 } }, { window: 125, threshold: 0, decay: false, oneEuro: true }],
    ["nothing set", {}, { window: 125, threshold: 0, decay: false, oneEuro: false }],
  ])("from %s", (_, gyro, expected) => {
    expect(pointerSmoothing(gyro)).toEqual(expected);
  });

  it("in pass-through the summary is the pass-through filter's", () => {
    expect(smoothingSummary({ output: "dualsense_imu", smoothing_ms: 30, ds4_imu_filter: { smoothing_ms: 5 } })).toBe(5);
  });
});
