// The sticks, triggers, touch and feedback rules as pure edits of the profile: ranges and
// defaults, effective deadzones, flick modes, the enable and pause inputs, radial factors, the
// soft-pull threshold, touch pass-through, the virtual pad's touch points and native feedback.
import type { Profile } from "../bridge/types";
import { num, obj, sub } from "../motion/model";
import { type Range, range as r } from "../motion/ranges";

type Obj = Record<string, unknown>;

export type { Range };

export const DEFAULT_OVERLAP = Number(((90 - (2 * Math.atan(0.5) * 180) / Math.PI)).toFixed(2));

export const STICK_RANGES = {
  deadzone: r(0, 94, 1, 8, "%"),
  stick_rebound_ms: r(10, 150, 5, 40, "ms"),
  overlap_degrees: r(0, 90, 0.01, DEFAULT_OVERLAP, "°"),
  zone_outer: r(0.1, 1, 0.01, 0.85),
  zone_hysteresis: r(0, 0.09, 0.01, 0.05),
  center: r(-1, 1, 0.001, 0),
  "flick.deadzone": r(0.05, 1, 0.01, 0.9),
  "flick.forward_deadzone": r(0, 180, 1, 0, "°"),
  "flick.snap_strength": r(0, 100, 1, 100, "%"),
  "flick.smooth_ms": r(0, 2000, 1, 100, "ms"),
  "flick.time_exponent": r(0, 2, 0.05, 0),
  "flick.rotate_smooth_override": r(-1, 3.14, 0.01, -1, "rad"),
  "flick.aim_sensitivity": r(0.01, 100, 0.01, 1, "×"),
  "flick.max_dps": r(1, 4000, 1, 360, "°/s"),
  "flick.vertical_ratio": r(0.01, 10, 0.01, 1, "×"),
  "stick_mouse.speed": r(100, 10000, 100, 2000),
  "stick_mouse.exponent": r(1, 4, 0.1, 1),
  soft_threshold: r(0, 0.99, 0.01, 0.25),
  skip_delay_ms: r(0, 5000, 1, 150, "ms"),
  trig_raw: r(0, 1, 0.01, 0),
  digital_threshold: r(0, 1, 0.01, 0.1),
  trig_hysteresis: r(0, 0.5, 0.01, 0.02),
  trig_debounce_ms: r(4, 5000, 1, 4, "ms"),
  touch_speed: r(0.1, 5, 0.05, 1, "×"),
  gain: r(0, 2, 0.05, 1, "×"),
} as const satisfies Record<string, Range>;

export const RADIAL_COUNT = 72;
export const RADIAL_MIN = 0.05;
export const RADIAL_MAX = 20;
export const RADIAL_MESSAGE = "圆周校准需要 72 个 0.05–20 的有限倍率。";

/** What the editor assumes for fields missing from `input`. */
export function inputDefaults(): Obj {
  return {
    lstick_directions: "axis_threshold",
    rstick_directions: "axis_threshold",
    lstick_center: [0, 0],
    rstick_center: [0, 0],
    lstick_radial: new Array<number>(RADIAL_COUNT).fill(1),
    rstick_radial: new Array<number>(RADIAL_COUNT).fill(1),
    ltrig_min: 0,
    ltrig_max: 1,
    rtrig_min: 0,
    rtrig_max: 1,
    digital_triggers: false,
    ltrig_digital_threshold: 0.1,
    rtrig_digital_threshold: 0.1,
    trig_hysteresis: 0.02,
    trig_debounce_ms: 4,
  };
}

export const STICK_ZONES_DEFAULT = { left_outer: 0.85, right_outer: 0.85, hysteresis: 0.05 };
export const TRIGGER_STAGES_DEFAULT = { left_mode: "no_skip", right_mode: "no_skip", soft_threshold: 0.25, skip_delay_ms: 150 };
export const TOUCHPAD_DEFAULT = { enabled: false, pointer_speed: 1, scroll_speed: 1, natural_scroll: true };
export const FEEDBACK_DEFAULT = { rumble_enabled: true, rumble_gain: 1, lightbar_enabled: true, audio_haptics_enabled: false, audio_haptics_gain: 1 };

export const TRIGGER_MODES: readonly [string, string][] = [
  ["no_full", "仅轻拉"],
  ["no_skip", "全拉时保留轻拉"],
  ["no_skip_exclusive", "全拉时替换轻拉"],
  ["may_skip", "快速全拉跳过轻拉，慢拉可叠加"],
  ["must_skip", "仅快速拉到底触发全拉"],
  ["may_skip_r", "轻拉立即响应，快速全拉时替换"],
  ["must_skip_r", "轻拉立即响应，仅快拉可切换"],
];

export const SKIP_MODES = new Set(["may_skip", "may_skip_r", "must_skip", "must_skip_r"]);

/** The input record with the defaults filled in, as every input edit writes it. */
export function fullInput(profile: Profile): Obj {
  return { ...inputDefaults(), ...obj(profile.input) };
}

// ---- deadzones ----------------------------------------------------------------------------------

export type Side = "left" | "right";

export function stickMouse(profile: Profile): Obj {
  return obj(profile.stick_mouse);
}

export function effectiveDeadzone(profile: Profile, side: Side): number {
  const own = obj(profile.input)[`deadzone_${side}`];
  if (typeof own === "number") return own;
  const mouse = stickMouse(profile);
  if (mouse.enabled === true && (mouse.stick ?? "right") === side && typeof mouse.deadzone === "number") return mouse.deadzone;
  return num(profile.stick_deadzone, 0);
}

/** Writes the full input record with both effective deadzones, before a deadzone or stick-mouse edit. */
export function pinDeadzones(profile: Profile): void {
  const left = effectiveDeadzone(profile, "left");
  const right = effectiveDeadzone(profile, "right");
  profile.input = { ...fullInput(profile), deadzone_left: left, deadzone_right: right };
}

export function setDeadzone(profile: Profile, side: Side, value: number): void {
  pinDeadzones(profile);
  (profile.input as Obj)[`deadzone_${side}`] = value;
  const mouse = stickMouse(profile);
  if (mouse.enabled === true && (mouse.stick ?? "right") === side) (profile.stick_mouse as Obj).deadzone = value;
}

export function setStickMouse(profile: Profile, changes: { enabled?: boolean; stick?: Side }): void {
  pinDeadzones(profile);
  Object.assign(sub(profile as Obj, "stick_mouse"), changes);
}

// ---- flick -----------------------------------------------------------------------------------------

export type FlickMode = "off" | "flick" | "flick_only" | "rotate_only" | "aim";

export const FLICK_MODES: readonly [FlickMode, string][] = [
  ["off", "关闭"],
  ["flick", "拨动／转动"],
  ["flick_only", "仅拨动"],
  ["rotate_only", "仅转动"],
  ["aim", "连续摇杆瞄准"],
];

export function flickMode(flick: Obj): FlickMode {
  if (flick.enabled === true) return flick.rotate_only === true ? "rotate_only" : flick.only === true ? "flick_only" : "flick";
  return flick.stick_aim === true ? "aim" : "off";
}

export function setFlickMode(flick: Obj, mode: FlickMode): void {
  flick.enabled = mode === "flick" || mode === "flick_only" || mode === "rotate_only";
  flick.only = mode === "flick_only";
  flick.rotate_only = mode === "rotate_only";
  flick.stick_aim = mode === "aim";
}

/** Enable and pause inputs exclude each other: setting one clears the other. */
export function setFlickInput(flick: Obj, which: "enable_input" | "pause_input", value: string): void {
  flick[which] = value === "" ? null : value;
  if (value !== "") flick[which === "enable_input" ? "pause_input" : "enable_input"] = null;
}

/** "预计转角释放时间" for 45°, 90° and 180°, to one decimal. */
export function releaseEstimate(smoothMs: number, exponent: number): [string, string, string] {
  const f = (v: number) => v.toFixed(1);
  return [f(smoothMs * 0.25 ** exponent), f(smoothMs * 0.5 ** exponent), f(smoothMs)];
}

/** Chart width of the release preview: 1.5 × the release time, within 100 to 2000 ms. */
export const releaseChartWidth = (smoothMs: number) => Math.min(2000, Math.max(100, 1.5 * smoothMs));

// ---- radial factors --------------------------------------------------------------------------------

/** The 72 factors of a pasted JSON array, or undefined. */
export function parseRadial(text: string): number[] | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!Array.isArray(value) || value.length !== RADIAL_COUNT) return undefined;
  return value.every((v) => typeof v === "number" && Number.isFinite(v) && v >= RADIAL_MIN && v <= RADIAL_MAX) ? (value as number[]) : undefined;
}

export const radialCustom = (factors: unknown) => Array.isArray(factors) && factors.some((v) => v !== 1);

// ---- triggers ------------------------------------------------------------------------------------

export function triggerStages(profile: Profile): Obj {
  return { ...TRIGGER_STAGES_DEFAULT, ...obj(profile.trigger_stages) };
}

/** Merges `changes` into the stored trigger stages (or the defaults). */
export function setTriggerStages(profile: Profile, changes: Obj): void {
  profile.trigger_stages = { ...triggerStages(profile), ...changes };
}

/** "随扳机移动触发轻拉": −1 while on; switching off restores 0.25. */
export function setSoftFollows(profile: Profile, on: boolean): void {
  setTriggerStages(profile, { soft_threshold: on ? -1 : TRIGGER_STAGES_DEFAULT.soft_threshold });
}

export function setInputField(profile: Profile, key: string, value: unknown): void {
  profile.input = { ...fullInput(profile), [key]: value };
}

// ---- touch -----------------------------------------------------------------------------------------

export function setTouchPassthrough(profile: Profile, on: boolean): void {
  const touchpad = sub(profile as Obj, "touchpad");
  touchpad.passthrough = on;
  if (on) touchpad.enabled = false;
}

/** A virtual-pad touch axis value (signed 16-bit) on the 1920 × 1080 pad surface. */
export function padTouchPoint(x: number, y: number): { x: number; y: number; fx: number; fy: number } {
  const unit = (v: number) => (v < 0 ? v / 32768 : v / 32767);
  const fx = Math.min(1, Math.max(0, unit(x)));
  const fy = Math.min(1, Math.max(0, unit(y)));
  return { x: Math.round(fx * 1919), y: Math.round(fy * 1079), fx, fy };
}

// ---- feedback --------------------------------------------------------------------------------------

export const NATIVE_KEYS = ["dualsense_bt_haptics", "dualsense_triggers", "dualsense_speaker"] as const;

export function feedback(profile: Profile): Obj {
  return { ...FEEDBACK_DEFAULT, ...obj(profile.feedback) };
}

export const nativeOn = (fb: Obj) => NATIVE_KEYS.some((key) => fb[key] === true);

/** Native DualSense feedback on or off, on the base; the layers lose their overrides of it. */
export function setNativeFeedback(base: Profile, on: boolean): void {
  const fb = sub(base as Obj, "feedback");
  for (const key of NATIVE_KEYS) fb[key] = on;
  fb.rumble_enabled = false;
  if (on) fb.audio_haptics_enabled = false;
  const dropped: string[] = [...NATIVE_KEYS, ...(on ? ["rumble_enabled", "audio_haptics_enabled"] : [])];
  for (const layer of base.layers ?? []) {
    const settings = obj(layer.settings);
    const overrides = settings.feedback;
    if (overrides === null || typeof overrides !== "object" || Array.isArray(overrides)) continue;
    for (const key of dropped) delete (overrides as Obj)[key];
    if (Object.keys(overrides).length === 0) delete settings.feedback;
  }
}

/** The experimental voice-coil haptics, on the base: on also switches rumble on and native feedback off. */
export function setAudioHaptics(base: Profile, on: boolean): void {
  const fb = sub(base as Obj, "feedback");
  fb.audio_haptics_enabled = on;
  if (on) {
    fb.rumble_enabled = true;
    for (const key of NATIVE_KEYS) fb[key] = false;
  }
}

export const HAPTICS_STATES: Readonly<Record<string, string>> = {
  error: "音圈输出异常",
  streaming: "音圈输出已建立",
  starting: "正在检查音圈接口",
  paused: "音圈输出已暂停",
};
export const HAPTICS_STOPPED = "音圈输出已停止";

/** Every 16th [x, y] sample of the exponent curve, and the last. */
export function sampledResponse(rows: readonly number[][]): number[][] {
  const picked = rows.filter((_, i) => i % 16 === 0).map((r) => [r[0]!, r[1]!]);
  const last = rows[rows.length - 1];
  if (last && rows.length > 1 && (rows.length - 1) % 16 !== 0) picked.push([last[0]!, last[1]!]);
  return picked;
}
