// Controller input names with their labels, and the labels of input and output chords.
import { translateText } from "../i18n/translate";
import { keyByName } from "./keys";

export const padButtonNames = [
  "south", "east", "west", "north", "back", "guide", "start", "left_stick_click",
  "right_stick_click", "left_shoulder", "right_shoulder", "dpad_up", "dpad_down", "dpad_left",
  "dpad_right", "misc1", "right_paddle1", "left_paddle1", "right_paddle2", "left_paddle2",
  "touchpad", "misc2", "misc3", "misc4", "misc5", "misc6",
] as const;

export const touchSwipeInputs = ["touch_swipe_up", "touch_swipe_down", "touch_swipe_left", "touch_swipe_right"] as const;
export const triggerStageInputs = ["left_trigger_soft", "left_trigger_full", "right_trigger_soft", "right_trigger_full"] as const;
export const outerRingDirections = [
  "left_stick_outer_up", "left_stick_outer_down", "left_stick_outer_left", "left_stick_outer_right",
  "right_stick_outer_up", "right_stick_outer_down", "right_stick_outer_left", "right_stick_outer_right",
] as const;
export const stickDirectionInputs = [
  "left_stick_up", "left_stick_down", "left_stick_left", "left_stick_right",
  "right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right",
] as const;

export const controllerInputNames: readonly string[] = [
  ...touchSwipeInputs,
  "touch1", "touch2",
  "left_stick_outer", "left_stick_inner", "right_stick_outer", "right_stick_inner",
  ...outerRingDirections,
  ...padButtonNames,
  "left_trigger", "right_trigger",
  ...triggerStageInputs,
  ...stickDirectionInputs,
];

export const inputLabels: Readonly<Record<string, string>> = {
  south: "A / 南键", east: "B / 东键", west: "X / 西键", north: "Y / 北键",
  back: "View / 返回", guide: "主菜单", start: "Menu / 开始",
  left_stick_click: "左摇杆按下", right_stick_click: "右摇杆按下",
  left_shoulder: "LB / 左肩键", right_shoulder: "RB / 右肩键",
  left_trigger: "LT / 左扳机", right_trigger: "RT / 右扳机",
  dpad_up: "方向键 ↑", dpad_down: "方向键 ↓", dpad_left: "方向键 ←", dpad_right: "方向键 →",
  left_stick_up: "左摇杆 ↑", left_stick_down: "左摇杆 ↓", left_stick_left: "左摇杆 ←", left_stick_right: "左摇杆 →",
  right_stick_up: "右摇杆 ↑", right_stick_down: "右摇杆 ↓", right_stick_left: "右摇杆 ←", right_stick_right: "右摇杆 →",
  left_paddle1: "左扩展键 1", right_paddle1: "右扩展键 1", left_paddle2: "左扩展键 2", right_paddle2: "右扩展键 2",
  misc1: "扩展键 1", misc2: "扩展键 2", misc3: "扩展键 3", misc4: "扩展键 4", misc5: "扩展键 5", misc6: "扩展键 6",
  touchpad: "触摸板按下", touch1: "触摸接触 1", touch2: "触摸接触 2",
  left_stick_outer: "左摇杆外圈", left_stick_inner: "左摇杆内圈",
  right_stick_outer: "右摇杆外圈", right_stick_inner: "右摇杆内圈",
  left_stick_outer_up: "左摇杆外圈 ↑", left_stick_outer_down: "左摇杆外圈 ↓",
  left_stick_outer_left: "左摇杆外圈 ←", left_stick_outer_right: "左摇杆外圈 →",
  right_stick_outer_up: "右摇杆外圈 ↑", right_stick_outer_down: "右摇杆外圈 ↓",
  right_stick_outer_left: "右摇杆外圈 ←", right_stick_outer_right: "右摇杆外圈 →",
  left_trigger_soft: "LT 轻拉", left_trigger_full: "LT 全拉", right_trigger_soft: "RT 轻拉", right_trigger_full: "RT 全拉",
  touch_swipe_up: "触摸板上滑", touch_swipe_down: "触摸板下滑", touch_swipe_left: "触摸板左滑", touch_swipe_right: "触摸板右滑",
};

const outputLabels: Readonly<Record<string, string>> = {
  "key:SPACE": "空格", "key:ENTER": "回车", "key:ESC": "Esc",
  "mouse:left": "鼠标左键", "mouse:right": "鼠标右键", "mouse:middle": "鼠标中键",
  "mouse:x1": "鼠标侧键 1", "mouse:x2": "鼠标侧键 2",
  "wheel:up": "滚轮向上", "wheel:down": "滚轮向下", "wheel:left": "滚轮向左", "wheel:right": "滚轮向右",
};

export function splitChord(text: string): string[] {
  return text.split("+").map((part) => part.trim()).filter((part) => part !== "");
}

export function inputChordLabel(chord: string): string {
  return splitChord(chord).map((part) => translateText(inputLabels[part] ?? part)).join(" + ");
}

export function outputChordLabel(chord: string): string {
  return splitChord(chord)
    .map((part) => {
      const fixed = outputLabels[part];
      if (fixed !== undefined) return translateText(fixed);
      if (part.startsWith("key:")) {
        const name = part.slice(4);
        return translateText(keyByName(name)?.label ?? name);
      }
      return translateText(part);
    })
    .join(" + ");
}

export function signedCount(value: number): string {
  return value > 0 ? `+${value}` : String(value);
}
