// Naming and grouping of controller inputs, the model and button layout of a device, and the
// pure geometry choices of the flat controller drawing.
import type { InputDevice } from "../bridge/types";
import { translateText } from "../i18n/translate";
import { controllerInputNames, inputLabels, padButtonNames, touchSwipeInputs } from "../vocab/inputs";

export type InputCategory = "buttons" | "dpad" | "triggers" | "sticks" | "motion" | "touchpad";
export type ControllerModel = "dualSense" | "dualShock4" | "switchPro" | "xbox360" | "xboxOne";
export type Layout = "xbox" | "ps";

export const inputCategories: readonly { id: InputCategory; label: string }[] = [
  { id: "buttons", label: "按键" },
  { id: "dpad", label: "十字键" },
  { id: "triggers", label: "扳机键" },
  { id: "sticks", label: "摇杆" },
  { id: "motion", label: "陀螺仪" },
  { id: "touchpad", label: "触摸板" },
];

export const motionInputs: readonly { input: string; label: string; range: number }[] = [
  ["imu_tilt_left", "向左倾斜", 45],
  ["imu_tilt_right", "向右倾斜", 45],
  ["imu_tilt_up", "抬高手柄前端", 45],
  ["imu_tilt_down", "压低手柄前端", 45],
  ["imu_tilt_pitch", "俯仰角（双向）", 45],
  ["imu_tilt_roll", "横滚角（双向）", 45],
  ["imu_gyro_pitch", "俯仰转速（双向）", 360],
  ["imu_gyro_pitch_up", "向上转动", 360],
  ["imu_gyro_pitch_down", "向下转动", 360],
  ["imu_gyro_yaw", "水平转速（双向）", 360],
  ["imu_gyro_yaw_left", "向左转动", 360],
  ["imu_gyro_yaw_right", "向右转动", 360],
  ["imu_gyro_roll", "横滚转速（双向）", 360],
  ["imu_gyro_roll_left", "向左横滚", 360],
  ["imu_gyro_roll_right", "向右横滚", 360],
  ["imu_accel_ud", "上下加速度（双向）", 1],
  ["imu_accel_up", "向上加速", 1],
  ["imu_accel_down", "向下加速", 1],
  ["imu_accel_lr", "左右加速度（双向）", 1],
  ["imu_accel_left", "向左加速", 1],
  ["imu_accel_right", "向右加速", 1],
  ["imu_accel_fb", "前后加速度（双向）", 1],
  ["imu_accel_forward", "向前加速", 1],
  ["imu_accel_backward", "向后加速", 1],
].map(([input, label, range]) => ({ input: input as string, label: label as string, range: range as number }));

export const stickAxisLabels: Readonly<Record<string, string>> = {
  left_stick_x: "左摇杆水平",
  left_stick_y: "左摇杆垂直",
  right_stick_x: "右摇杆水平",
  right_stick_y: "右摇杆垂直",
};

/** Virtual-pad controls a motion binding may drive ("pad:" + key), with the input shown for each. */
export const virtualPadOutputs: Readonly<Record<string, string>> = {
  left_stick_x: "left_stick_x",
  left_stick_y: "left_stick_y",
  right_stick_x: "right_stick_x",
  right_stick_y: "right_stick_y",
  left_trigger: "left_trigger",
  right_trigger: "right_trigger",
  btn_east: "east",
  btn_north: "north",
  btn_start: "start",
  btn_back: "back",
  btn_ls: "left_stick_click",
  btn_rs: "right_stick_click",
  btn_south: "south",
  btn_west: "west",
  btn_lb: "left_shoulder",
  btn_rb: "right_shoulder",
  btn_guide: "guide",
  dpad_up: "dpad_up",
  dpad_down: "dpad_down",
  dpad_left: "dpad_left",
  dpad_right: "dpad_right",
};

export const playStationLabels: Readonly<Record<string, string>> = {
  south: "×",
  east: "○",
  west: "□",
  north: "△",
  start: "Options",
  guide: "PS",
  left_shoulder: "L1",
  right_shoulder: "R1",
  left_trigger: "L2",
  right_trigger: "R2",
  left_stick_click: "L3",
  right_stick_click: "R3",
};

export const extensionButtons: readonly { name: string; short: string }[] = [
  ["left_paddle1", "L P1"],
  ["left_paddle2", "L P2"],
  ["right_paddle1", "R P1"],
  ["right_paddle2", "R P2"],
  ["misc1", "M1"],
  ["misc2", "M2"],
  ["misc3", "M3"],
  ["misc4", "M4"],
  ["misc5", "M5"],
  ["misc6", "M6"],
].map(([name, short]) => ({ name: name as string, short: short as string }));

const stickInputs = (side: string) =>
  ["", "_click", "_up", "_down", "_left", "_right", "_inner", "_outer", "_outer_up", "_outer_down", "_outer_left", "_outer_right"].map(
    (suffix) => `${side}_stick${suffix}`,
  );

export const inputOrder: readonly string[] = [
  ...new Set([
    ...padButtonNames,
    "left_trigger", "left_trigger_soft", "left_trigger_full",
    "right_trigger", "right_trigger_soft", "right_trigger_full",
    ...stickInputs("left"),
    ...stickInputs("right"),
    "touchpad", "touch1", "touch2",
    ...touchSwipeInputs,
    ...motionInputs.map((m) => m.input),
    ...controllerInputNames,
  ]),
];
const orderIndex = new Map(inputOrder.map((name, i) => [name, i]));

export function inputCategory(name: string, split = false): InputCategory {
  if (name.startsWith("imu_")) return "motion";
  if (name.startsWith("touch") || (split && name === "misc2")) return "touchpad";
  if (name.startsWith("dpad_")) return "dpad";
  if (name.startsWith("left_trigger") || name.startsWith("right_trigger")) return "triggers";
  if (name.startsWith("left_stick") || name.startsWith("right_stick")) return "sticks";
  return "buttons";
}

export interface InputGroup {
  id: InputCategory;
  label: string;
  names: string[];
}

export function groupInputs(names: readonly string[], split = false): InputGroup[] {
  const byIndex = (name: string) => orderIndex.get(name) ?? Number.POSITIVE_INFINITY;
  return inputCategories
    .map(({ id, label }) => {
      const members = names
        .map((name, given) => ({ name, given }))
        .filter(({ name }) => inputCategory(name, split) === id)
        .sort((a, b) => byIndex(a.name) - byIndex(b.name) || a.given - b.given)
        .map(({ name }) => name);
      return { id, label, names: members };
    })
    .filter((group) => group.names.length > 0);
}

const motionLabels = new Map(motionInputs.map((m) => [m.input, m.label]));

/** The Chinese label of an input (translation happens where it is shown). */
export function inputLabel(name: string, split = false): string {
  if (split && name === "touchpad") return "触摸板 1 按下";
  if (split && name === "misc2") return "触摸板 2 按下";
  if (name === "left_stick") return "左摇杆";
  if (name === "right_stick") return "右摇杆";
  return stickAxisLabels[name] ?? motionLabels.get(name) ?? inputLabels[name] ?? name;
}

export function layoutLabel(name: string, layout: Layout, split = false): string {
  const label = translateText(inputLabel(name, split));
  if (layout !== "ps") return label;
  if (name === "back") return "Share / Create";
  const fixed = playStationLabels[name];
  if (fixed !== undefined) return fixed;
  return label.replace(/^LT(?=\s|$)/, "L2").replace(/^RT(?=\s|$)/, "R2");
}

const SONY = 0x054c;

export function controllerModel(device: Pick<InputDevice, "vendor" | "product" | "name"> | null | undefined): ControllerModel {
  const vendor = device?.vendor;
  const product = device?.product;
  const name = (device?.name ?? "").toLowerCase();
  if ((vendor === SONY && (product === 0x0ce6 || product === 0x0df2)) || name.includes("dualsense")) return "dualSense";
  if ((vendor === SONY && (product === 0x05c4 || product === 0x09cc || product === 0x0ba0)) || /dualshock\s*4/.test(name)) {
    return "dualShock4";
  }
  if ((vendor === 0x057e && product === 0x2009) || /switch\s+pro/.test(name)) return "switchPro";
  if ((vendor === 0x045e && (product === 0x028e || product === 0x0719)) || /xbox\s*360/.test(name)) return "xbox360";
  return "xboxOne";
}

export function deviceLayout(device: Pick<InputDevice, "vendor" | "product" | "name"> | null | undefined): Layout {
  const model = controllerModel(device);
  return model === "dualSense" || model === "dualShock4" ? "ps" : "xbox";
}

/** A trigger counts as pressed above this travel. */
export const TRIGGER_PRESSED = 0.2;

/** Controls shown pressed: the flagged pad buttons and the triggers beyond their threshold. */
export function pressedControls(status: { buttons?: readonly boolean[]; axes?: readonly number[] } | null | undefined): Set<string> {
  const pressed = new Set<string>();
  padButtonNames.forEach((name, i) => {
    if (status?.buttons?.[i] === true) pressed.add(name);
  });
  if ((status?.axes?.[4] ?? 0) > TRIGGER_PRESSED) pressed.add("left_trigger");
  if ((status?.axes?.[5] ?? 0) > TRIGGER_PRESSED) pressed.add("right_trigger");
  return pressed;
}

export function badgeWidth(count: number): number {
  return Math.max(49, 21 * String(count).length + 20);
}

export interface ControlPick {
  bound: boolean;
  selected: boolean;
  pickable: boolean;
}

export function controlPick(
  control: string,
  options: { bindingCounts?: Readonly<Record<string, number>>; selectedControl?: string; canPick: boolean; showAllControls: boolean },
): ControlPick {
  const bound = options.bindingCounts !== undefined && Object.hasOwn(options.bindingCounts, control);
  return {
    bound,
    selected: options.selectedControl === control,
    pickable: options.canPick && (options.showAllControls || bound),
  };
}

/** The extension buttons in the row under the drawing (none while every control is shown). */
export function extensionRow(options: {
  reported: readonly string[];
  pressed: ReadonlySet<string>;
  bindingCounts?: Readonly<Record<string, number>>;
  selectedControl?: string;
  showAllControls: boolean;
}): string[] {
  if (options.showAllControls) return [];
  return extensionButtons
    .map((b) => b.name)
    .filter(
      (name) =>
        options.reported.includes(name) ||
        options.pressed.has(name) ||
        (options.bindingCounts !== undefined && Object.hasOwn(options.bindingCounts, name)) ||
        options.selectedControl === name,
    );
}

export function showsTouchpad(options: {
  layout: Layout;
  showAllControls: boolean;
  reported: readonly string[];
  pick: ControlPick;
  pressed: boolean;
}): boolean {
  return (
    options.layout === "ps" ||
    options.showAllControls ||
    options.reported.includes("touchpad") ||
    options.pressed ||
    options.pick.bound ||
    options.pick.selected
  );
}
